// How bck backup closes when asked for JSON.
#pragma once

#include "run/run_report.h"

#include <string>
#include <vector>

namespace bck {

// The run's counts, volumes, what was left out and the warnings, as one JSON
// object on one line; archive "" for standard output.
std::string BackupSummaryJson(const backup::TRunReport& report, const std::string& archive);

// "cache_folder", "trash", "excluded", "hidden", "socket", "device", "pipe".
const char* LeftOutKindKey(backup::TLeftOutKind kind);

}  // namespace bck
