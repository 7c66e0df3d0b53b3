/*
 * Builds the closing lines of a run from its report. Skipped entries and name clashes both go
 * through Listed, which caps the list and takes the wording of a line as a function.
 */
#include "run/run_summary.h"

namespace backup {

namespace {

template <class T, class F>
std::vector<std::string> Listed(const std::vector<T>& items, std::size_t listed, F line)
{
    std::vector<std::string> lines;
    for (std::size_t i = 0; i < items.size() && i < listed; ++i)
        lines.push_back(line(items[i]));
    // The count line comes on top of the limit: 12 items with listed at 10 give 11 lines, the last
    // "and 2 more".
    if (items.size() > listed)
        lines.push_back("and " + std::to_string(items.size() - listed) + " more");
    return lines;
}

}  // namespace

std::vector<std::string> NotDoneLines(const std::vector<TEntryFailure>& skipped, std::size_t listed)
{
    return Listed(skipped, listed, [](const TEntryFailure& f) { return f.message.empty() ? f.name : f.message; });
}

bool NothingChanged(const TRunReport& report)
{
    // A skipped entry rules this out, because then a fileCount of 0 does not mean that every file
    // was unchanged.
    return report.completed && report.counts.fileCount == 0 && report.skipped.empty();
}

std::vector<std::string> ClashLines(const std::vector<TNameClash>& clashes, std::size_t listed)
{
    return Listed(clashes, listed, [](const TNameClash& c) {
        const std::string both = c.target + ": \"" + c.first + "\" and \"" + c.second + "\" have the same name; ";
        if (!c.secondKept && !c.firstKept)
            return both + "neither copy was restored";
        // secondKept is looked at first, so it decides the name if both flags are set.
        return both + "the copy of \"" + (c.secondKept ? c.second : c.first) + "\" is kept";
    });
}

}  // namespace backup
