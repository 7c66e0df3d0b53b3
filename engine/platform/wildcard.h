// File-name patterns as the directory search understands them.
//
// "*" matches any run of characters (none included), "?" exactly one
// character; letters match without regard to case (A to Z only). A pattern
// that ends in ".*" also matches names without that extension, so "*.*"
// matches every name, also one without a dot, and "report.*" matches "report".
#pragma once

#include <string_view>

namespace backup {

bool MatchesMask(std::string_view name, std::string_view mask);

// True when the text holds "*" or "?".
bool HasWildcards(std::string_view text);

}  // namespace backup
