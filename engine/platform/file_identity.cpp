/*
 * Tells files apart by device and inode number instead of by path, so that two paths or hard links
 * to one file compare equal.
 */
#include "platform/file_identity.h"

#include <algorithm>
#include <sys/stat.h>

namespace backup {

std::optional<TFileId> FileIdOf(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a symbolic link has the identity of its target.
    if (path.empty() || ::stat(path.c_str(), &st) != 0)
        return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

std::optional<TFileId> FileIdOfHandle(int fd)
{
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0)
        return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

void TFileIdSet::Add(const TFileId& id)
{
    if (!Contains(id))
        ids_.push_back(id);
}

bool TFileIdSet::Contains(const TFileId& id) const
{
    return std::find(ids_.begin(), ids_.end(), id) != ids_.end();
}

bool TFileIdSet::HasDevice(dev_t dev) const
{
    for (const TFileId& id : ids_)
        if (id.dev == dev)
            return true;
    return false;
}

bool TFileIdSet::ContainsPath(const std::string& path) const
{
    // An empty set answers without a system call. Below, a path that cannot be examined counts as
    // not contained.
    if (ids_.empty())
        return false;
    const std::optional<TFileId> id = FileIdOf(path);
    return id && Contains(*id);
}

}  // namespace backup
