/*
 * Decides by glob patterns whether a stored name is taken; excludes are tested last, so they win
 * over a matching include.
 */
#include "run/name_filter.h"

#include "platform/wildcard.h"

#include <algorithm>

namespace backup {

namespace {

constexpr TGlobOptions kNameOptions{false, true, TDotStarRule::NoDotInLastPart};

}  // namespace

bool TNameFilter::Takes(const std::string& storedName) const
{
    const auto matches = [&storedName](const std::string& pattern) {
        const std::string_view text = pattern.find('/') != std::string::npos ? std::string_view(storedName)
                                                                             : StoredNameLastPart(storedName);
        return MatchesGlob(text, pattern, kNameOptions);
    };
    // none_of over an empty list is true, so without the empty() test a filter with no includes
    // would refuse every name.
    if (!includes_.empty() && std::none_of(includes_.begin(), includes_.end(), matches))
        return false;
    return std::none_of(excludes_.begin(), excludes_.end(), matches);
}

}  // namespace backup
