// Which stored names a run takes: restore --include and --exclude.
//
// A pattern with a "/" is matched against the whole stored name, one without
// against its last part (StoredNameLastPart). "*" matches any run of
// characters ("/" included in a whole-name pattern), "?" exactly one, and a
// pattern ending in ".*" also matches a name without that extension, as in
// entries; letter case counts.
#pragma once

#include <string>
#include <vector>

namespace backup {

class TNameFilter {
public:
    TNameFilter(std::vector<std::string> includes, std::vector<std::string> excludes)
        : includes_(std::move(includes)), excludes_(std::move(excludes))
    {
    }

    // Taken when it matches an include (or none is given) and no exclude.
    bool Takes(const std::string& storedName) const;

private:
    std::vector<std::string> includes_;
    std::vector<std::string> excludes_;
};

}  // namespace backup
