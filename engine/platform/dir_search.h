// Directory search: the items of one folder, in a fixed order.
//
// Items come sorted by name (byte order), so that the same tree always gives
// the same archive. "." and ".." are left out. Symbolic links are looked
// through once: a link to a regular file is a file, while a link to a folder
// is never treated as a folder, so a search that descends cannot loop.
#pragma once

#include <string>
#include <vector>

namespace backup {

enum class TDirItemKind : unsigned char {
    File,    // a regular file, or a symbolic link to one
    Folder,  // a real folder (not a link)
    Other,   // FIFOs, sockets, devices, links to folders, broken links
};

struct TDirItem {
    std::string name;
    TDirItemKind kind = TDirItemKind::Other;
    bool link = false;  // a symbolic link (kind: what it leads to)
};

// A name that begins with "." is hidden.
inline bool IsHiddenName(const std::string& name)
{
    return !name.empty() && name[0] == '.';
}

// Lists folder dir into items (replacing their contents). False, with no
// items and errno set, when the folder cannot be opened or read.
bool ListFolder(const std::string& dir, std::vector<TDirItem>& items);

}  // namespace backup
