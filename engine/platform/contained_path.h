// Keeping a restore into a folder inside that folder.
#pragma once

#include <string>

namespace backup {

// True when no folder of path below root is a symbolic link that leads out
// of root (the place root itself leads to). Parts that do not exist yet are
// fine: a restore makes them as real folders, and it never makes links, so
// an archive cannot change what it is checked against. path's last part is
// not looked at: a file is never written through a link. Otherwise false,
// with the offending folder in link.
bool StaysInside(const std::string& root, const std::string& path, std::string& link);

}  // namespace backup
