#include "backup/attributes_collector.h"

#include "platform/file_system.h"
#include "restore/restore_names.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>

namespace backup {

void TAttributesCollector::Met(const std::string& path, TFileSelector::TMet what, std::vector<std::string>& warnings)
{
    if (!met_.insert(path).second)
        return;
    TAttrRecord record;
    record.path = path;
    if (what == TFileSelector::TMet::Unchanged) {
        record.kind = TAttrKind::Unchanged;
        records_.push_back(std::move(record));
        return;
    }
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;  // gone since it was listed
    if (what == TFileSelector::TMet::Folder && !S_ISDIR(st.st_mode))
        return;  // the folder an entry names may be reached through a link
    if (S_ISDIR(st.st_mode)) {
        record.kind = TAttrKind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        record.kind = TAttrKind::Link;
        if (!ReadLinkAt(AT_FDCWD, path, record.target) || record.target.empty())
            return;
    } else if (S_ISFIFO(st.st_mode)) {
        record.kind = TAttrKind::Fifo;
    } else if (S_ISREG(st.st_mode)) {
        return;  // became a file since: taken, if at all, as one
    } else {
        warnings.push_back(PrintableText(path) + ": " + (S_ISSOCK(st.st_mode) ? "a socket" : "a device") +
                           ", not stored");
        return;
    }
    FillFromStat(st, record, names_);
    record.xattrs = ReadXattrs(-1, path);
    records_.push_back(std::move(record));
}

void TAttributesCollector::StoredFile(const std::string& path, int fd, const struct stat& st, std::string checksum)
{
    TAttrRecord record;
    record.kind = TAttrKind::File;
    record.path = path;
    FillFromStat(st, record, names_);
    if (st.st_nlink > 1) {
        const auto key = std::make_pair(st.st_dev, st.st_ino);
        auto it = linkGroups_.find(key);
        if (it == linkGroups_.end())
            it = linkGroups_.emplace(key, static_cast<std::uint32_t>(linkGroups_.size() + 1)).first;
        record.linkGroup = it->second;
    }
    record.checksum = std::move(checksum);
    record.xattrs = ReadXattrs(fd, path);
    records_.push_back(std::move(record));
}

}  // namespace backup
