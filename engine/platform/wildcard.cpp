#include "platform/wildcard.h"

namespace backup {

namespace {

char FoldCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Length of the UTF-8 sequence that starts at text[i], so that "?" takes one
// whole character of a non-ASCII name; a stray byte counts as one.
std::size_t CharLength(std::string_view text, std::size_t i)
{
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return (static_cast<unsigned char>(text[i]) & 0x80) != 0 ? n : 1;
}

// Plain "*" and "?" matching. Linear backtracking to the last "*": no
// recursion, so no pattern can make it blow up. When "*" stops at "/", every
// "/" of the text must meet one of the pattern, so a "*" that would have to
// take one cannot grow, and an earlier "*" could not either.
bool Glob(std::string_view text, std::string_view pattern, const TGlobOptions& options)
{
    const auto same = [&options](char a, char b) {
        return options.ignoreCase ? FoldCase(a) == FoldCase(b) : a == b;
    };
    const auto takesAny = [&options](char c) { return options.starCrossesSlash || c != '/'; };
    std::size_t t = 0;
    std::size_t p = 0;
    std::size_t star = std::string_view::npos;
    std::size_t mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (p < pattern.size() && pattern[p] == '?' && takesAny(text[t])) {
            t += CharLength(text, t);
            ++p;
        } else if (p < pattern.size() && same(pattern[p], text[t])) {
            ++t;
            ++p;
        } else if (star != std::string_view::npos && takesAny(text[mark])) {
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

}  // namespace

bool MatchesGlob(std::string_view text, std::string_view pattern, const TGlobOptions& options)
{
    if (Glob(text, pattern, options))
        return true;
    if (options.dotStar == TDotStarRule::Plain || pattern.size() < 2 || pattern.substr(pattern.size() - 2) != ".*")
        return false;
    const std::string_view judged = options.dotStar == TDotStarRule::NoDotInLastPart ? StoredNameLastPart(text) : text;
    return judged.find('.') == std::string_view::npos && Glob(text, pattern.substr(0, pattern.size() - 2), options);
}

bool HasWildcards(std::string_view text)
{
    return text.find_first_of("*?") != std::string_view::npos;
}

std::string_view StoredNameLastPart(std::string_view name)
{
    const std::size_t slash = name.find_last_of(name.empty() || name[0] == '/' ? "/" : "/\\:");
    return slash == std::string_view::npos ? name : name.substr(slash + 1);
}

}  // namespace backup
