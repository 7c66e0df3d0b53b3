// What list, verify and compare say of the attributes entry's records.
#pragma once

#include "format/attributes_entry.h"

#include <nlohmann/json.hpp>
#include <string>

namespace bck {

// "0640  sam/staff  2024-05-01 12:34:56.120000000  link  NAME -> TARGET", escaped.
std::string AttributesLine(const backup::TAttrRecord& record);
// {"type": "attributes", "kind", "name", "mode", "uid", "gid", "user", "group",
//  "mtime_sec", "mtime_nsec", "target" (links), "link_group", "sha256"}.
nlohmann::json AttributesJson(const backup::TAttrRecord& record);
// How what stands at target differs from the record: "" when it agrees,
// "missing" when nothing is there, else what differs ("mode 0644, archive
// 0600; ..."). Unchanged records always agree.
std::string AttributeDifferences(const backup::TAttrRecord& record, const std::string& target);

}  // namespace bck
