#include "backup/file_selection.h"

#include "format/archive_volumes.h"
#include "format/side_files.h"

#include "platform/file_system.h"
#include "platform/wildcard.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace backup {

namespace {

// Why an item that is neither a file nor a folder is not taken, when it is
// something worth naming: a socket, a device, a pipe (not a link to a folder
// or a broken link).
bool SpecialKind(const std::string& path, TLeftOutKind& why)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0)
        return false;
    if (S_ISSOCK(st.st_mode))
        why = TLeftOutKind::Socket;
    else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
        why = TLeftOutKind::Device;
    else if (S_ISFIFO(st.st_mode))
        why = TLeftOutKind::Pipe;
    else
        return false;
    return true;
}

}  // namespace

void TFileSelection::BeginEntry()
{
    if (indexed_ || Empty())
        return;
    seen_.reserve(Size() + unchanged_.size());
    for (std::size_t i = 0; i < Size(); ++i)
        seen_.insert((*this)[i]);
    for (const TItem& item : unchanged_)
        seen_.insert(PathOf(item));
    indexed_ = true;
}

void TFileSelection::Add(const std::string& path, std::vector<TItem>& to)
{
    const std::size_t slash = path.rfind('/');
    const std::string_view folder(path.data(), slash == std::string::npos ? 0 : slash + 1);
    if (folders_.empty() || folders_.back() != folder)
        folders_.emplace_back(folder);
    to.push_back({static_cast<std::uint32_t>(folders_.size() - 1), static_cast<std::uint32_t>(path.size() - folder.size()),
                  names_.size()});
    names_.append(path, folder.size());
    if (indexed_)
        seen_.insert(path);
}

bool TFileSelection::Append(const std::string& path)
{
    if (Contains(path))
        return false;
    Add(path, items_);
    return true;
}

void TFileSelection::AppendUnchanged(const std::string& path)
{
    Add(path, unchanged_);
}

std::string TFileSelection::PathOf(const TItem& item) const
{
    return folders_[item.folder] + names_.substr(item.nameAt, item.length);
}

void TFileSelection::InsertFirst(std::string path)
{
    first_ = std::move(path);
    if (indexed_)
        seen_.insert(first_);
}

void TFileSelection::PathInto(std::size_t i, std::string& path) const
{
    if (!first_.empty()) {
        if (i == 0) {
            path = first_;
            return;
        }
        --i;
    }
    const TItem& item = items_[i];
    path.assign(folders_[item.folder]).append(names_, item.nameAt, item.length);
}

std::string TFileSelection::operator[](std::size_t i) const
{
    std::string path;
    PathInto(i, path);
    return path;
}

std::vector<std::string> TFileSelection::Paths() const
{
    std::vector<std::string> paths(Size());
    for (std::size_t i = 0; i < paths.size(); ++i)
        PathInto(i, paths[i]);
    return paths;
}

TParsedEntry ParseEntry(const std::string& entry)
{
    std::size_t end = entry.size();
    while (end > 0 && static_cast<unsigned char>(entry[end - 1]) <= ' ')
        --end;
    // The switch needs the blank before it: every absolute path holds "/s"
    // somewhere ("/srv", "/home/sam"), and "dir/s" may well name a file.
    if (end >= 3 && (entry[end - 1] == 's' || entry[end - 1] == 'S') && entry[end - 2] == '/' &&
        static_cast<unsigned char>(entry[end - 3]) <= ' ')
        return {Trim(entry.substr(0, end - 2)), true};
    return {entry, false};
}

TFileSelector::TFileSelector(TFileSelection& selection, const std::string& archiveName, TBackupMode mode,
                             const TFileIdSet& excluded)
    : selection_(selection), archiveVolumes_(excluded), mode_(mode)
{
    if (!archiveName.empty() && archiveName != kStreamArchiveName)
    {
        // Held in a name of its own: a range-for over a temporary's member
        // would read freed memory.
        const TFileIdSet volumes = ExistingVolumeIds(archiveName);
        for (const TFileId& id : volumes.Ids())
            archiveVolumes_.Add(id);
    }
}

std::size_t TFileSelector::ExpandEntry(const std::string& entry)
{
    matched_ = 0;
    selection_.BeginEntry();
    const TParsedEntry parsed = ParseEntry(entry);
    const std::string mask = ExtractFileName(parsed.pattern);
    if (mask.empty())
        return 0;  // empty, or names a folder: no file matches
    const std::string folder = ExtractFilePath(parsed.pattern);
    const std::string dir = IncludeTrailingPathDelimiter(ExpandFileName(folder.empty() ? "." : folder));
    // The folder a recursive walk starts in is one it enters too.
    if (onMet && parsed.recursive && dir.size() > 1 && DirectoryExists(dir))
        onMet(dir.substr(0, dir.size() - 1), TMet::Folder);
    ExpandFolder(dir, mask, parsed.recursive, true);
    return matched_;
}

void TFileSelector::ExpandFolder(const std::string& dir, const std::string& mask, bool recursive, bool top)
{
    if (stopped_ || (onFolder && !onFolder())) {
        stopped_ = true;
        return;
    }
    if (!recursive) {
        if (dir != cachedDir_ || cachedDir_.empty()) {
            cachedDir_.clear();
            if (!List(dir, cachedItems_))
                return;
            cachedDir_ = dir;
        }
        AddMatches(dir, cachedItems_, mask);
        return;
    }

    std::vector<TDirItem> items;
    if (List(dir, items)) {
        // A folder the entry names itself is taken whatever it holds: the
        // user asked for it.
        TLeftOutKind why{};
        if (!top && rules.LeavesListedFolderOut(dir, items, why)) {
            LeaveOut(why, dir);
            return;
        }
        // Subfolders first, each completely (its own subfolders included),
        // then the folder's own matches. Links to folders are not entered,
        // which keeps a link loop from running for ever.
        for (const TDirItem& item : items) {
            if (item.kind != TDirItemKind::Folder)
                continue;
            if (rules.LeavesFolderOut(dir, item.name, why)) {
                LeaveOut(why, dir + item.name + kPathDelim);
                continue;
            }
            if (onMet)
                onMet(dir + item.name, TMet::Folder);
            ExpandFolder(dir + item.name + kPathDelim, mask, true, false);
        }
        AddMatches(dir, items, mask);
    }
}

void TFileSelector::LeaveOut(TLeftOutKind why, std::string path)
{
    if (onLeftOut && leftOutSeen_.insert(path).second)
        onLeftOut(why, path);
}

void TFileSelector::ReadRecords(const std::string& dir, const std::vector<TDirItem>& items)
{
    if (store == nullptr || (recordsRead_ && dir == recordsDir_))
        return;
    recordsRead_ = false;
    try {
        store->FolderRecords(dir, records_);
    } catch (const EStateStoreError& e) {
        if (mode_ == bmIncremental)
            throw;
        storeFault = e.what();
        store = nullptr;
        records_.clear();
        return;
    }
    recordsDir_ = dir;
    recordsRead_ = true;
    if (!comparedDirs_.insert(dir).second)
        return;
    // A record whose file is no longer in the folder goes with the run.
    for (const TStoredFile& record : records_) {
        const auto it = std::lower_bound(items.begin(), items.end(), record.name,
                                         [](const TDirItem& item, const std::string& name) { return item.name < name; });
        if (it == items.end() || it->name != record.name || it->kind != TDirItemKind::File)
            gone.push_back(dir + record.name);
    }
}

bool TFileSelector::Unchanged(const std::string& path, const std::string& name)
{
    const auto it = std::lower_bound(records_.begin(), records_.end(), name,
                                     [](const TStoredFile& r, const std::string& n) { return r.name < n; });
    if (it == records_.end() || it->name != name)
        return false;  // never backed up here: no need to look at the file
    std::string_view inFolder;
    const int folder = recordFolders_.Folder(path, inFolder);
    struct stat st {};
    return ::fstatat(folder, inFolder.data(), &st, 0) == 0 && FileStateOfStat(st) == it->state;
}

bool TFileSelector::List(const std::string& dir, std::vector<TDirItem>& items)
{
    if (ListFolder(dir, items))
        return true;
    const int err = errno;
    // Gone (or never there, or no folder): nothing to take, nothing lost.
    if (err == ENOENT || err == ENOTDIR)
        return false;
    if (onUnlistable && !onUnlistable(dir, err))
        stopped_ = true;
    return false;
}

void TFileSelector::AddMatches(const std::string& dir, const std::vector<TDirItem>& items, const std::string& mask)
{
    // A plain name is a file of that very name: on this system "Report.txt"
    // and "report.txt" are two files.
    // Items come sorted by name, so it is found without a scan.
    ReadRecords(dir, items);
    if (!HasWildcards(mask)) {
        const auto it = std::lower_bound(items.begin(), items.end(), mask,
                                         [](const TDirItem& item, const std::string& name) { return item.name < name; });
        if (it != items.end() && it->name == mask && !Meet(dir, *it, true) && it->kind == TDirItemKind::File)
            Consider(dir, it->name, it->link);
        return;
    }
    TLeftOutKind why{};
    for (const TDirItem& item : items) {
        if (item.kind == TDirItemKind::Folder || !MatchesMask(item.name, mask) || IsSideFileName(item.name))
            continue;
        if (Meet(dir, item))
            continue;  // a link or a FIFO, recorded as such
        if (item.kind == TDirItemKind::File)
            Consider(dir, item.name, item.link);
        else if (item.kind == TDirItemKind::Other && onLeftOut && SpecialKind(dir + item.name, why))
            LeaveOut(why, dir + item.name);
    }
}

bool TFileSelector::Meet(const std::string& dir, const TDirItem& item, bool named)
{
    if (!onMet || item.kind == TDirItemKind::Folder)
        return false;
    if (item.link ? followLinks && item.kind == TDirItemKind::File : item.kind == TDirItemKind::File)
        return false;
    if (item.link && followLinks)
        return true;  // a link that leads to no file: passed over, as ever
    struct stat st {};
    const bool fifo = !item.link && ::lstat((dir + item.name).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    if (!item.link && !fifo)
        return named;  // a socket or a device: left out by the rules (named by itself: told as no file)
    ++matched_;
    onMet(dir + item.name, item.link ? TMet::Link : TMet::Special);
    return true;
}

bool TFileSelector::MayBeVolume(const std::string& dir, bool link)
{
    if (archiveVolumes_.Empty())
        return false;
    if (link)
        return true;
    if (dir != deviceOf_) {
        struct stat st {};
        deviceOf_ = dir;
        deviceHoldsVolume_ = ::stat(dir.empty() ? "." : dir.c_str(), &st) != 0 || archiveVolumes_.HasDevice(st.st_dev);
    }
    return deviceHoldsVolume_;
}

void TFileSelector::Consider(const std::string& dir, const std::string& name, bool link)
{
    ++matched_;
    std::string candidate = dir + name;
    if (selection_.Contains(candidate) || (MayBeVolume(dir, link) && archiveVolumes_.ContainsPath(candidate)))
        return;
    if (rules.ExcludesFile(dir, name)) {
        LeaveOut(TLeftOutKind::Excluded, std::move(candidate));
        return;
    }
    if (mode_ == bmIncremental && recordsRead_ && Unchanged(candidate, name)) {
        if (onMet)
            onMet(candidate, TMet::Unchanged);
        selection_.AppendUnchanged(candidate);
        return;
    }
    selection_.Append(std::move(candidate));
}

}  // namespace backup
