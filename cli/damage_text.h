// How restore --salvage, verify and a plain restore tell the damage they met.
#pragma once

#include "run/damage_report.h"

#include <nlohmann/json.hpp>
#include <string>

namespace bck {

// Who tells the damage: verify, a salvage's dry run, or a salvage.
enum class TDamageLines { Verify, DryRun, Restore };

// One line per damaged file, lost file and damaged region, on standard output.
void PrintDamageLines(const backup::TDamageReport& damage, TDamageLines who);
// "N files found whole, N damaged files (N written as .damaged), N lost
// whole, N bytes of the archive unreadable (N damaged regions)"; verify says
// "whole" and "damaged" only, a dry run "would be written"; then how many
// files were held to their checksums, or that the attributes entry is
// damaged and none could be.
std::string DamageSummary(const backup::TDamageReport& damage, TDamageLines who);
// {"type": "damaged", "name", "lost": [{"offset", "length", "exact"}], "why",
//  "written_as", "checksum_fails"}, {"type": "lost", "name"}, {"type": "region", "volume",
//  "offset", "length", "what"}, printed a line each.
void PrintDamageJson(const backup::TDamageReport& damage);
// {"type": "damage", "files_whole", "damaged", "lost_whole" (named or not),
//  "unreadable_bytes", "regions", "checksums": "checked"|"damaged"|"none",
//  "checksummed"}.
nlohmann::json DamageSummaryJson(const backup::TDamageReport& damage);
// Where a plain restore stopped at damage: "the archive is damaged in VOLUME at
// offset N (entry NAME): WHAT".
std::string StopLine(const backup::TDamageReport& damage);

}  // namespace bck
