// The wildcard matcher: a name and a mask, separated by the first NUL, tried
// under every option. Plain matching is held to a reference matcher of its
// own (a table over every pair of positions) while the input is small, and
// each option may only widen what the plain matcher takes.
#include "fuzz_support.h"

#include "platform/wildcard.h"
#include "run/name_filter.h"

#include <string>
#include <vector>

using namespace backup;

namespace {

// What "?" takes at text[i]: a UTF-8 sequence, a stray byte alone.
std::size_t SequenceLength(std::string_view text, std::size_t i)
{
    if ((static_cast<unsigned char>(text[i]) & 0x80) == 0)
        return 1;
    std::size_t n = 1;
    while (i + n < text.size() && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
        ++n;
    return n;
}

char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// matches[i][j]: text from i matches pattern from j.
bool ReferenceGlob(std::string_view text, std::string_view pattern, bool ignoreCase, bool starCrossesSlash)
{
    const std::size_t columns = pattern.size() + 1;
    std::vector<char> matches((text.size() + 1) * columns, 0);
    const auto at = [&](std::size_t i, std::size_t j) -> char& { return matches[i * columns + j]; };
    at(text.size(), pattern.size()) = 1;
    for (std::size_t j = pattern.size(); j-- > 0;) {
        for (std::size_t i = text.size() + 1; i-- > 0;) {
            const bool more = i < text.size();
            const bool any = more && (starCrossesSlash || text[i] != '/');
            if (pattern[j] == '*')
                at(i, j) = at(i, j + 1) || (any && at(i + 1, j));
            else if (pattern[j] == '?')
                at(i, j) = any && at(i + SequenceLength(text, i), j + 1);
            else
                at(i, j) = more && (ignoreCase ? Lower(pattern[j]) == Lower(text[i]) : pattern[j] == text[i]) &&
                           at(i + 1, j + 1);
        }
    }
    return at(0, 0) != 0;
}

constexpr std::size_t kMaxReferenceCells = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const auto [name, mask] = fuzzing::SplitAt(std::string_view(reinterpret_cast<const char*>(data), size), '\0');
    const bool small = (name.size() + 1) * (mask.size() + 1) <= kMaxReferenceCells;
    for (const bool ignoreCase : {false, true}) {
        for (const bool crosses : {false, true}) {
            const bool plain = MatchesGlob(name, mask, {ignoreCase, crosses, TDotStarRule::Plain});
            if (small && plain != ReferenceGlob(name, mask, ignoreCase, crosses))
                fuzzing::Finding("the matcher and the reference disagree");
            for (const TDotStarRule rule : {TDotStarRule::NoDotInText, TDotStarRule::NoDotInLastPart})
                if (plain && !MatchesGlob(name, mask, {ignoreCase, crosses, rule}))
                    fuzzing::Finding("the \".*\" rule narrowed a match");
            if (plain && (!MatchesGlob(name, mask, {true, crosses, TDotStarRule::Plain}) ||
                          !MatchesGlob(name, mask, {ignoreCase, true, TDotStarRule::Plain})))
                fuzzing::Finding("ignoring case or letting \"*\" cross \"/\" narrowed a match");
            if (!HasWildcards(name) && !MatchesGlob(name, name, {ignoreCase, crosses, TDotStarRule::Plain}))
                fuzzing::Finding("a name without wildcards does not match itself");
        }
    }
    if (!MatchesMask(name, "*") || !MatchesMask(name, "*.*"))
        fuzzing::Finding("\"*\" or \"*.*\" refused a name");
    (void)TNameFilter({std::string(mask)}, {}).Takes(std::string(name));
    return 0;
}
