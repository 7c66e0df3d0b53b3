// The one way bck speaks on standard error and counts things in words.
#pragma once

#include <cstdint>
#include <string>

namespace bck {

// "bck: message" on standard error, on a line of its own (a progress bar
// being drawn is cleared first).
void PrintError(const std::string& message);

// "1 file", "2 files", "0 files".
std::string Counted(std::int64_t n, const std::string& one, const std::string& many);

}  // namespace bck
