/*
 * Reads one folder through opendir and readdir, works out what each entry is, and returns the
 * entries sorted by name. The kind comes from the directory entry itself where it can, so a status
 * call is spent only on links and on entries of unknown type.
 */
#include "platform/dir_search.h"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>

namespace backup {

namespace {

struct TDirCloser {
    void operator()(DIR* d) const { closedir(d); }
};

TDirItemKind KindOfStat(const struct stat& st)
{
    if (S_ISREG(st.st_mode))
        return TDirItemKind::File;
    if (S_ISDIR(st.st_mode))
        return TDirItemKind::Folder;
    return TDirItemKind::Other;
}

// The kind of one entry. The entry's type usually says enough; links and file
// systems that do not report types need a look at the item itself.
TDirItemKind KindOf(int dirFd, const dirent& entry)
{
    switch (entry.d_type) {
    case DT_REG: return TDirItemKind::File;
    case DT_DIR: return TDirItemKind::Folder;
    case DT_LNK: {
        struct stat st {};
        if (fstatat(dirFd, entry.d_name, &st, 0) != 0)
            return TDirItemKind::Other;  // broken link
        return S_ISREG(st.st_mode) ? TDirItemKind::File : TDirItemKind::Other;
    }
    case DT_UNKNOWN: {
        struct stat st {};
        // The link itself must be looked at first: following it at once would report a link to a
        // folder as a real Folder.
        if (fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            return TDirItemKind::Other;
        if (S_ISLNK(st.st_mode)) {
            if (fstatat(dirFd, entry.d_name, &st, 0) != 0)
                return TDirItemKind::Other;
            return S_ISREG(st.st_mode) ? TDirItemKind::File : TDirItemKind::Other;
        }
        return KindOfStat(st);
    }
    default: return TDirItemKind::Other;
    }
}

}  // namespace

bool ListFolder(const std::string& dir, std::vector<TDirItem>& items)
{
    items.clear();
    std::unique_ptr<DIR, TDirCloser> d(opendir(dir.empty() ? "." : dir.c_str()));
    if (!d)
        return false;
    const int fd = dirfd(d.get());
    // readdir returns null both at the end and on an error, and only errno tells the two apart, so
    // it must be zero before each call.
    errno = 0;
    while (const dirent* entry = readdir(d.get())) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            bool link = entry->d_type == DT_LNK;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st {};
                link = fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
            }
            items.push_back({std::string(name), KindOf(fd, *entry), link});
        }
        // The status calls above may have left errno set, as a broken link does, and that would
        // pass for a read error at the end of the folder.
        errno = 0;
    }
    if (errno != 0) {
        const int err = errno;
        items.clear();
        errno = err;
        return false;
    }
    std::sort(items.begin(), items.end(), [](const TDirItem& a, const TDirItem& b) { return a.name < b.name; });
    return true;
}

}  // namespace backup
