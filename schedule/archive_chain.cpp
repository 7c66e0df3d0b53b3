/*
 * Keeps the history of a scheduled set entirely in its file names: nothing else records which
 * archives exist, which are full and which are damaged. Names are built from stem, local time and
 * kind, then parsed back when the destination folder is listed. The sorted listing is what the two
 * decisions work on, namely whether the next run is full and which archives pruning may delete.
 * Both read position in the list as age, so they need it oldest first.
 */
#include "archive_chain.h"

#include "schedule_clock.h"
#include "scheduled_set.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace backup {

namespace {

constexpr char kFullSuffix[] = "-full";
constexpr char kIncrementalSuffix[] = "-incr";
constexpr char kDamagedMark[] = ".damaged";
constexpr char kArchiveExtension[] = ".bck";
constexpr std::size_t kStampLength = 15;  // YYYYMMDD-HHMMSS

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// Tests the shape only, eight digits, a dash and six digits; it does not ask whether they form a
// real date.
bool IsStamp(const std::string& s)
{
    if (s.size() != kStampLength || s[8] != '-')
        return false;
    for (std::size_t i = 0; i < s.size(); ++i)
        if (i != 8 && !std::isdigit(static_cast<unsigned char>(s[i])))
            return false;
    return true;
}

}  // namespace

const char* ArchiveKindName(TArchiveKind kind)
{
    return kind == TArchiveKind::Full ? "full" : "incremental";
}

std::string ChainArchiveName(const std::string& stem, std::time_t when, TArchiveKind kind)
{
    return stem + "-" + FormatLocalTime(when, "%Y%m%d-%H%M%S") +
           (kind == TArchiveKind::Full ? kFullSuffix : kIncrementalSuffix) + kArchiveExtension;
}

// The mark goes before the extension, so the renamed file still ends in ".bck" and is still listed
// as part of the chain. A name without the extension gets both appended.
std::string DamagedArchiveName(const std::string& fileName)
{
    std::string base = fileName;
    if (EndsWith(base, kArchiveExtension))
        base.resize(base.size() - std::string(kArchiveExtension).size());
    return base + kDamagedMark + kArchiveExtension;
}

std::optional<TChainArchive> ParseChainArchiveName(const std::string& stem, const std::string& fileName)
{
    const std::string prefix = stem + "-";
    if (fileName.compare(0, prefix.size(), prefix) != 0 || !EndsWith(fileName, kArchiveExtension))
        return std::nullopt;
    // The 4 is the length of ".bck". The subtraction cannot wrap: the prefix ends in "-", which
    // ".bck" does not contain, so the two matches never overlap.
    std::string rest = fileName.substr(prefix.size(), fileName.size() - prefix.size() - 4);
    TChainArchive a;
    a.fileName = fileName;
    // Suffixes come off from the right: "20240102-030405-full.damaged" loses ".damaged", then
    // "-full", and leaves the stamp.
    if (EndsWith(rest, kDamagedMark)) {
        a.damaged = true;
        rest.resize(rest.size() - std::string(kDamagedMark).size());
    }
    if (EndsWith(rest, kFullSuffix))
        a.kind = TArchiveKind::Full;
    else if (EndsWith(rest, kIncrementalSuffix))
        a.kind = TArchiveKind::Incremental;
    else
        return std::nullopt;
    // Both kind suffixes are five characters long, so one cut serves either; a new suffix of
    // another length would break it.
    rest.resize(rest.size() - 5);
    // This also keeps sets apart: for stem "docs", a file of the set "docs-old" leaves
    // "old-20240102-030405", which is no stamp.
    if (!IsStamp(rest))
        return std::nullopt;
    a.stamp = rest;
    return a;
}

std::vector<TChainArchive> ListChainArchives(const std::string& folder, const std::string& stem)
{
    std::vector<TChainArchive> archives;
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec)
        throw EScheduleError(WithReason("cannot read the destination folder " + folder, ec.message()));
    for (const auto& item : it) {
        // An entry whose type cannot be read is skipped rather than ending the listing.
        std::error_code typeError;
        if (!item.is_regular_file(typeError))
            continue;
        if (auto a = ParseChainArchiveName(stem, item.path().filename().string()))
            archives.push_back(std::move(*a));
    }
    // Stamps have a fixed width with the largest unit first, so text order is time order; the file
    // name settles equal stamps.
    std::sort(archives.begin(), archives.end(), [](const TChainArchive& a, const TChainArchive& b) {
        return a.stamp != b.stamp ? a.stamp < b.stamp : a.fileName < b.fileName;
    });
    return archives;
}

TArchiveKind NextArchiveKind(const std::vector<TChainArchive>& archives, int fullEvery)
{
    const auto newestFull = std::find_if(archives.rbegin(), archives.rend(), [](const TChainArchive& a) {
        return a.kind == TArchiveKind::Full && !a.damaged;
    });
    if (newestFull == archives.rend())
        return TArchiveKind::Full;
    int incrementals = 0;
    // Walks from the newest archive back to the newest sound full one. A damaged archive met on
    // the way breaks the chain and forces a full run.
    for (auto it = archives.rbegin(); it != newestFull; ++it) {
        if (it->damaged)
            return TArchiveKind::Full;
        ++incrementals;
    }
    // The run about to start counts too: with fullEvery 7, six incrementals give 6 + 1 >= 7 and
    // the next is full. A value of 1 or less makes every run full.
    return incrementals + 1 >= fullEvery ? TArchiveKind::Full : TArchiveKind::Incremental;
}

std::vector<TChainArchive> ArchivesToPrune(const std::vector<TChainArchive>& archives, int keep)
{
    std::vector<std::size_t> fulls;
    for (std::size_t i = 0; i < archives.size(); ++i)
        if (archives[i].kind == TArchiveKind::Full && !archives[i].damaged)
            fulls.push_back(i);
    // A keep below 1 prunes nothing; testing it first also keeps a negative number out of the
    // unsigned cast.
    if (keep < 1 || fulls.size() <= static_cast<std::size_t>(keep))
        return {};
    // With sound fulls at 0, 3 and 6 and keep 2, the oldest kept is fulls[1] = 3, so archives 0 to
    // 2 are returned.
    const std::size_t oldestKept = fulls[fulls.size() - static_cast<std::size_t>(keep)];
    return {archives.begin(), archives.begin() + static_cast<std::ptrdiff_t>(oldestKept)};
}

}  // namespace backup
