// Where a restored file goes: a name in a folder that is held open.
//
// Creating, renaming and looking at a file relative to its open folder, not
// by its path, keeps a link put in place of a folder on the way from
// changing where the file goes.
#pragma once

#include "platform/unique_fd.h"

#include <memory>
#include <string>
#include <sys/stat.h>

namespace backup {

struct TFilePlace {
    std::shared_ptr<const TFd> folder;  // kept open for as long as the place is used
    std::string name;                   // the file's name in it
    std::string path;                   // the file's path, as messages show it
    // Below the folder the user chose: the folder must still lie inside it
    // when a file is made or named in it.
    bool contained = false;
    // The folder was made by this run: no file stood at the place before it.
    bool madeByRun = false;

    int Dir() const { return folder->get(); }
};

// What stands at a place now, in one look (two for a link).
struct TPlaceStat {
    bool present = false;   // anything, a dangling link too
    struct stat entry {};   // the entry itself (a link not followed)
    bool resolves = false;  // what a link leads to exists (always, when no link)
    struct stat target {};  // the entry, a link followed
};
TPlaceStat StatPlace(const TFilePlace& place);

// A regular file (links followed) and its last-write time, as the restore
// modes see them.
bool IsRegularFile(const TPlaceStat& now);

}  // namespace backup
