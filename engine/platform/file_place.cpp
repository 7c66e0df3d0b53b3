/*
 * Looks at a name relative to its open folder, and looks a second time, through the link, only
 * when the entry is one.
 */
#include "platform/file_place.h"

#include <fcntl.h>

namespace backup {

TPlaceStat StatPlace(const TFilePlace& place)
{
    TPlaceStat now;
    if (::fstatat(place.Dir(), place.name.c_str(), &now.entry, AT_SYMLINK_NOFOLLOW) != 0)
        return now;
    now.present = true;
    if (!S_ISLNK(now.entry.st_mode)) {
        now.resolves = true;
        now.target = now.entry;
        return now;
    }
    // Failure here means a dangling link: present stays true, resolves false.
    now.resolves = ::fstatat(place.Dir(), place.name.c_str(), &now.target, 0) == 0;
    return now;
}

bool IsRegularFile(const TPlaceStat& now)
{
    return now.resolves && S_ISREG(now.target.st_mode);
}

}  // namespace backup
