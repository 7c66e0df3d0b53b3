// Looking at what a restore left on disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testutil {

// Every file below root (temporary files included), as sorted relative paths;
// empty when root does not exist.
std::vector<std::string> FilesBelow(const std::string& root);

// Gives a file the local time stamp that a DOS date-time names.
void SetDosTime(const std::string& path, std::int32_t dos);

// A DOS date-time from its fields.
std::int32_t Dos(int year, int month, int day, int hour, int minute, int second);

}  // namespace testutil
