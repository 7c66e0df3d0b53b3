#include "platform/read_access.h"

#include <fcntl.h>
#include <fstream>
#include <linux/magic.h>
#include <mutex>
#include <string>
#include <sys/statfs.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <unordered_map>

namespace backup {

namespace {

constexpr int kCapDacOverride = 1;
constexpr int kCapDacReadSearch = 2;

// The superuser of the system's own user namespace, with the right to read
// any file: a container's root over files it does not map, or a root that
// dropped the right, is judged by opens.
bool SuperuserReadsAll()
{
    static const bool reads = [] {
        if (geteuid() != 0)
            return false;
        std::ifstream map("/proc/self/uid_map");
        unsigned long inside = 1, outside = 1, count = 0;
        if (!(map >> inside >> outside >> count) || inside != 0 || outside != 0 || count != 4294967295UL)
            return false;
        std::ifstream status("/proc/self/status");
        std::string line;
        while (std::getline(status, line)) {
            if (line.rfind("CapEff:", 0) != 0)
                continue;
            const unsigned long long caps = std::stoull(line.substr(7), nullptr, 16);
            return (caps & (1ULL << kCapDacOverride)) != 0 || (caps & (1ULL << kCapDacReadSearch)) != 0;
        }
        return false;
    }();
    return reads;
}

// Disk file systems on which the permission bits and the superuser's right
// decide, as the system checks them. Elsewhere (network and user-space file
// systems, where a server decides; the kernel's own, where a file may refuse
// its reader whatever its bits say) an open tells.
bool BitsDecide(unsigned long type)
{
    switch (type) {
    case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4
    case XFS_SUPER_MAGIC:
    case BTRFS_SUPER_MAGIC:
    case TMPFS_MAGIC:
    case F2FS_SUPER_MAGIC:
    case 0x2FC12FC1UL:  // ZFS
    case 0xCA451A4EUL:  // bcachefs
    case 0x3153464AUL:  // JFS
    case REISERFS_SUPER_MAGIC:
    case OVERLAYFS_SUPER_MAGIC:
    case MSDOS_SUPER_MAGIC:
    case EXFAT_SUPER_MAGIC:
    case 0x7366746EUL:  // NTFS
        return true;
    default:
        return false;
    }
}

// Whether this system's permission check has the last word on the file
// system of st's file, asked once per device.
bool LocalFileSystem(const struct stat& st, int dirFd, const char* name)
{
    const dev_t dev = st.st_dev;
    static std::mutex mutex;
    static std::unordered_map<dev_t, bool> known;
    const std::lock_guard lock(mutex);
    if (const auto it = known.find(dev); it != known.end())
        return it->second;
    struct statfs fs {};
    const bool local = (dirFd == AT_FDCWD ? ::statfs(name, &fs) : ::fstatfs(dirFd, &fs)) == 0 &&
                       BitsDecide(static_cast<unsigned long>(fs.f_type));
    known.emplace(dev, local);
    return local;
}

}  // namespace

bool CertainlyReadable(const struct stat& st, int dirFd, const char* name)
{
    static const uid_t self = geteuid();
    const bool byBits = st.st_uid == self && (st.st_mode & S_IRUSR) != 0;
    return (byBits || SuperuserReadsAll()) && LocalFileSystem(st, dirFd, name);
}

}  // namespace backup
