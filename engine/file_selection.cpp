#include "file_selection.h"

#include "platform/archive_attribute.h"
#include "platform/file_system.h"
#include "platform/wildcard.h"

namespace backup {

bool TFileSelection::Append(std::string path)
{
    if (Contains(path))
        return false;
    items_.push_back(std::move(path));
    seen_.insert(items_.back());
    return true;
}

void TFileSelection::InsertFirst(std::string path)
{
    items_.push_front(std::move(path));
    seen_.insert(items_.front());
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

TFileSelector::TFileSelector(TFileSelection& selection, std::string archiveName, TBackupMode mode)
    : selection_(selection), archiveName_(std::move(archiveName)), mode_(mode)
{
}

void TFileSelector::ExpandEntry(const std::string& entry)
{
    const TParsedEntry parsed = ParseEntry(entry);
    const std::string mask = ExtractFileName(parsed.pattern);
    if (mask.empty())
        return;  // empty, or names a folder: no file matches
    const std::string folder = ExtractFilePath(parsed.pattern);
    const std::string dir = IncludeTrailingPathDelimiter(ExpandFileName(folder.empty() ? "." : folder));
    ExpandFolder(dir, mask, parsed.recursive);
}

void TFileSelector::ExpandFolder(const std::string& dir, const std::string& mask, bool recursive)
{
    if (!recursive) {
        if (dir != cachedDir_ || cachedDir_.empty()) {
            cachedDir_.clear();
            if (!ListFolder(dir, cachedItems_))
                return;
            cachedDir_ = dir;
        }
        AddMatches(dir, cachedItems_, mask);
        return;
    }

    std::vector<TDirItem> items;
    if (!ListFolder(dir, items))
        return;
    // Subfolders first, each completely (its own subfolders included), then
    // the folder's own matches. Hidden folders and links to folders are not
    // entered: the second keeps a link loop from running for ever.
    for (const TDirItem& item : items)
        if (item.kind == TDirItemKind::Folder && !IsHiddenName(item.name))
            ExpandFolder(dir + item.name + kPathDelim, mask, true);
    AddMatches(dir, items, mask);
}

void TFileSelector::AddMatches(const std::string& dir, const std::vector<TDirItem>& items, const std::string& mask)
{
    for (const TDirItem& item : items)
        if (item.kind == TDirItemKind::File && MatchesMask(item.name, mask))
            Consider(dir + item.name);
}

void TFileSelector::Consider(std::string candidate)
{
    if (selection_.Contains(candidate) || candidate == archiveName_)
        return;
    if (mode_ == bmIncremental && !HasArchiveAttribute(candidate))
        return;
    selection_.Append(std::move(candidate));
}

}  // namespace backup
