// Telling files apart by what they are, not by how they are named.
//
// Two paths name the same file when device and inode agree: a symbolic link,
// a hard link, "./a" and "a" all lead to one identity. The engine compares
// identities wherever a mix-up would destroy data: a backup never takes in a
// volume of its own archive, and a restore never replaces a volume of the
// archive it reads.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace backup {

struct TFileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const TFileId& other) const { return dev == other.dev && ino == other.ino; }
};

// The identity of what path leads to (links followed); none when nothing is there.
std::optional<TFileId> FileIdOf(const std::string& path);
// The identity of an open file.
std::optional<TFileId> FileIdOfHandle(int fd);

// A small set of identities (the volumes of one archive).
class TFileIdSet {
public:
    void Add(const TFileId& id);
    void Add(const std::optional<TFileId>& id)
    {
        if (id)
            Add(*id);
    }
    bool Contains(const TFileId& id) const;
    // Whether a file of the set lies on device dev.
    bool HasDevice(dev_t dev) const;
    // True when path leads to a file of the set.
    bool ContainsPath(const std::string& path) const;
    bool Empty() const { return ids_.empty(); }
    const std::vector<TFileId>& Ids() const { return ids_; }

private:
    std::vector<TFileId> ids_;
};

}  // namespace backup
