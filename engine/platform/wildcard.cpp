#include "platform/wildcard.h"

namespace backup {

namespace {

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the UTF-8 sequence that starts at name[i], so that "?" takes one
// whole character of a non-ASCII name; a stray byte counts as one.
std::size_t CharLength(std::string_view name, std::size_t i)
{
    std::size_t n = 1;
    while (i + n < name.size() && (static_cast<unsigned char>(name[i + n]) & 0xC0) == 0x80)
        ++n;
    return (static_cast<unsigned char>(name[i]) & 0x80) != 0 ? n : 1;
}

// Plain "*" and "?" matching. Linear backtracking to the last "*": no
// recursion, so no pattern can make it blow up.
bool Glob(std::string_view name, std::string_view mask)
{
    std::size_t n = 0;
    std::size_t m = 0;
    std::size_t starMask = std::string_view::npos;
    std::size_t starName = 0;
    while (n < name.size()) {
        if (m < mask.size() && mask[m] == '*') {
            starMask = m++;
            starName = n;
        } else if (m < mask.size() && mask[m] == '?') {
            n += CharLength(name, n);
            ++m;
        } else if (m < mask.size() && FoldCase(mask[m]) == FoldCase(name[n])) {
            ++n;
            ++m;
        } else if (starMask != std::string_view::npos) {
            m = starMask + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    while (m < mask.size() && mask[m] == '*')
        ++m;
    return m == mask.size();
}

}  // namespace

bool MatchesMask(std::string_view name, std::string_view mask)
{
    if (Glob(name, mask))
        return true;
    // A trailing ".*" stands also for "no extension at all".
    const bool dotStarAtEnd = mask.size() >= 2 && mask.substr(mask.size() - 2) == ".*";
    return dotStarAtEnd && name.find('.') == std::string_view::npos &&
           Glob(name, mask.substr(0, mask.size() - 2));
}

bool HasWildcards(std::string_view text)
{
    return text.find_first_of("*?") != std::string_view::npos;
}

}  // namespace backup
