#include "platform/archive_attribute.h"
#include "platform/fault_point.h"

#include <cerrno>
#include <string_view>
#include <sys/stat.h>
#include <sys/xattr.h>

namespace backup {

namespace {

// The record's text: "1 <mtime seconds> <nanoseconds> <size>"; the leading
// 1 leaves room for another form later.
std::string RecordText(const TFileStamp& s)
{
    return "1 " + std::to_string(s.mtimeSec) + ' ' + std::to_string(s.mtimeNsec) + ' ' + std::to_string(s.size);
}

}  // namespace

std::optional<TFileStamp> FileStampOf(int fd)
{
    struct stat st {};
    if (fstat(fd, &st) != 0)
        return std::nullopt;
    return StampOfStat(st);
}

std::optional<TFileStamp> FileStampOf(const std::string& path)
{
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return StampOfStat(st);
}

bool HasArchiveAttribute(const std::string& path)
{
    const std::optional<TFileStamp> now = FileStampOf(path);
    if (!now)
        return true;
    // A record of ours is short; anything that does not fit is not one.
    char value[96];
    const ssize_t n = getxattr(path.c_str(), kArchivedXattrName, value, sizeof value);
    if (n <= 0)
        return true;
    return std::string_view(value, static_cast<std::size_t>(n)) != RecordText(*now);
}

bool ClearArchiveAttribute(const std::string& path, const TFileStamp& archived)
{
    const std::string text = RecordText(archived);
    return !InjectedFault(TFileOp::SetAttribute) && setxattr(path.c_str(), kArchivedXattrName, text.data(), text.size(), 0) == 0;
}

bool SetArchiveAttribute(const std::string& path)
{
    if (InjectedFault(TFileOp::SetAttribute))
        return false;
    return removexattr(path.c_str(), kArchivedXattrName) == 0 || errno == ENODATA;
}

}  // namespace backup
