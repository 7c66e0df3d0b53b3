/*
 * Builds the attributes entry record by record in a spool file. The constructor reserves the head
 * with a count of 0; walked items and stored files then each fill the one shared record, which is
 * encoded and appended behind it. Taking the result rewrites the head with the real count and
 * gives the spool file away, so it must be the last call.
 */
#include "backup/attributes_collector.h"

#include "platform/file_system.h"
#include "restore/restore_names.h"

#include <cerrno>
#include <fcntl.h>
#include <cstring>
#include <sys/stat.h>

namespace backup {

TAttributesCollector::TAttributesCollector() : encoded_(std::make_unique<TSpoolFile>())
{
    BeginAttributes(recordBytes_, 0);
    encoded_->Append(recordBytes_);
}

void TAttributesCollector::Append()
{
    // Without this, the bytes of the head or of the previous record would be stored again.
    recordBytes_.clear();
    AppendAttrRecord(recordBytes_, record_);
    encoded_->Append(recordBytes_);
    ++count_;
}

std::unique_ptr<TSpoolFile> TAttributesCollector::Take()
{
    std::string head;
    BeginAttributes(head, count_);
    // Overwriting in place relies on the head having the same length for every count; a longer one
    // would run into the first record.
    encoded_->Overwrite(0, head.data(), head.size());
    encoded_->SetPosition(0);
    return std::move(encoded_);
}

void TAttributesCollector::Met(const std::string& path, TFileSelector::TMet what, std::vector<std::string>& warnings)
{
    // The selection meets an unchanged file once: only what a walk may meet
    // again (the folder two entries name) is looked up.
    if (what != TFileSelector::TMet::Unchanged && !met_.insert(path).second)
        return;
    TAttrRecord& record = record_;
    record = TAttrRecord{};
    record.path = path;
    if (what == TFileSelector::TMet::Unchanged) {
        record.kind = TAttrKind::Unchanged;
        Append();
        return;
    }
    // The path is already in met_ here, so an item dropped below is not tried again, and a socket
    // or device met twice warns once.
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return;  // gone since it was listed
    if (what == TFileSelector::TMet::Folder && !S_ISDIR(st.st_mode))
        return;  // the folder an entry names may be reached through a link
    if (S_ISDIR(st.st_mode)) {
        record.kind = TAttrKind::Folder;
    } else if (S_ISLNK(st.st_mode)) {
        record.kind = TAttrKind::Link;
        // A link whose target cannot be read, or is empty, is left out without a warning.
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
    Append();
}

void TAttributesCollector::StoredFile(const std::string& path, const struct stat& st, std::string checksum,
                                      std::vector<TXattr> xattrs)
{
    TAttrRecord& record = record_;
    record.kind = TAttrKind::File;
    record.path = path;
    // The record still holds the previous item, perhaps a link, whose target must not pass to this
    // file.
    record.target.clear();
    FillFromStat(st, record, names_);
    record.linkGroup = 0;
    if (st.st_nlink > 1) {
        const auto key = std::make_pair(st.st_dev, st.st_ino);
        auto it = linkGroups_.find(key);
        // Groups count from 1 in order of first sight; 0 means a single name. With an empty map
        // the first inode gets 0 + 1 = 1, the next new one 2, and another name of the first finds
        // 1 again.
        if (it == linkGroups_.end())
            it = linkGroups_.emplace(key, static_cast<std::uint32_t>(linkGroups_.size() + 1)).first;
        record.linkGroup = it->second;
    }
    record.checksum = std::move(checksum);
    record.xattrs = std::move(xattrs);
    Append();
}

}  // namespace backup
