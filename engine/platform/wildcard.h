// Wildcard patterns: one matcher for the directory search's masks and for
// the names a run takes or leaves out.
//
// "*" matches any run of characters (none included), "?" exactly one
// character (a whole UTF-8 sequence; a stray byte counts as one). What else
// holds is chosen by the caller's options.
#pragma once

#include <string_view>

namespace backup {

// What a ".*" at the end of a pattern also stands for: "no extension at all",
// so that "*.*" matches every name and "report.*" matches "report".
enum class TDotStarRule {
    Plain,            // only a dot and any run
    NoDotInText,      // also the text without its ".*", when the text has no dot
    NoDotInLastPart,  // the same, when StoredNameLastPart of the text has none
};

struct TGlobOptions {
    bool ignoreCase = false;        // A to Z match a to z (no other letters)
    bool starCrossesSlash = true;   // "*" and "?" may take a "/"
    TDotStarRule dotStar = TDotStarRule::Plain;
};

bool MatchesGlob(std::string_view text, std::string_view pattern, const TGlobOptions& options);

// The directory search's masks: letter case ignored, and a trailing ".*" also
// matches a name without a dot.
inline constexpr TGlobOptions kMaskOptions{true, true, TDotStarRule::NoDotInText};

inline bool MatchesMask(std::string_view name, std::string_view mask)
{
    return MatchesGlob(name, mask, kMaskOptions);
}

// True when the text holds "*" or "?".
bool HasWildcards(std::string_view text);

// The last part of a stored name: what follows the last "/" of a name that
// begins with "/", or the last "/", "\" or ":" of any other (a name from a
// system with drive letters).
std::string_view StoredNameLastPart(std::string_view name);

}  // namespace backup
