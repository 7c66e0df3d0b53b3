// The JSON that list and verify print: one object per file, then a summary,
// each on a line of its own, so that a script can read them as they come.
#pragma once

#include "read/archive_check.h"

#include <nlohmann/json.hpp>

namespace bck {

// {"type": "file", "name", "dos_time", "size"} (and "name_base64", see SetText)
nlohmann::json EntryJson(const backup::TCheckedEntry& entry);
// {"type": "summary", "complete", "files", "bytes", "total_size", "volumes",
//  "chunks", "stored_chunks", "fault"}; fault is null for a complete archive.
nlohmann::json SummaryJson(const backup::TArchiveCheck& report);
// One line; names are the file system's bytes, so bytes that are no UTF-8 become U+FFFD.
void PrintJsonLine(const nlohmann::json& value);
// Sets object[key] to text, readable; text that is no valid UTF-8 (a name is
// the file system's bytes) also gets key + "_base64", the bytes as they are
// in standard base64 (RFC 4648), since the readable form shows U+FFFD for
// what it cannot show and two names could print the same.
void SetText(nlohmann::json& object, const std::string& key, const std::string& text);

}  // namespace bck
