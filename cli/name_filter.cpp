#include "name_filter.h"

#include <algorithm>

namespace bck {

namespace {

// Length of the UTF-8 sequence at text[i], so that "?" takes one whole
// character, as in entries; a stray byte counts as one.
std::size_t CharLength(std::string_view text, std::size_t i)
{
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return (static_cast<unsigned char>(text[i]) & 0x80) != 0 ? n : 1;
}

bool Glob(std::string_view text, std::string_view pattern)
{
    // Backtracking to the last "*" only: no pattern can make it blow up.
    std::size_t t = 0, p = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == '?') {
            t += CharLength(text, t);
            ++p;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++t;
            ++p;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The last part of a stored name; names of a system with drive letters use "\".
std::string_view LastPart(std::string_view name)
{
    const std::size_t slash = name.find_last_of(name.empty() || name[0] == '/' ? "/" : "/\\:");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace

bool MatchesPattern(std::string_view text, std::string_view pattern)
{
    if (Glob(text, pattern))
        return true;
    // A trailing ".*" stands also for "no extension at all".
    const bool dotStarAtEnd = pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == ".*";
    return dotStarAtEnd && LastPart(text).find('.') == std::string_view::npos &&
           Glob(text, pattern.substr(0, pattern.size() - 2));
}

bool TNameFilter::Takes(const std::string& storedName) const
{
    const auto matches = [&storedName](const std::string& pattern) {
        return MatchesPattern(pattern.find('/') != std::string::npos ? std::string_view(storedName)
                                                                      : LastPart(storedName),
                              pattern);
    };
    if (!includes_.empty() && std::none_of(includes_.begin(), includes_.end(), matches))
        return false;
    return std::none_of(excludes_.begin(), excludes_.end(), matches);
}

}  // namespace bck
