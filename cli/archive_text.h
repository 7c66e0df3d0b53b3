// How archive data appear on the command line: DOS time stamps, archive
// names given as arguments.
#pragma once

#include <cstdint>
#include <string>

namespace bck {

// "2020-06-15 12:00:00"; 19 blanks and a "-" for a time that names no date.
std::string FormatDosTime(std::int32_t dos);

// The archive file an argument names. The engine reads ":STREAM" from a host
// stream; on the command line it is an ordinary file name.
std::string ArchiveArgument(const std::string& argument);

}  // namespace bck
