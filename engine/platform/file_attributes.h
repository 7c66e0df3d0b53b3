// A file's attributes as the attributes entry holds them: read from the
// system at a backup, set again at a restore.
#pragma once

#include "format/attributes_entry.h"

#include <map>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace backup {

// The names of owners and groups, looked up once each.
class TOwnerNames {
public:
    const std::string& User(uid_t uid);
    const std::string& Group(gid_t gid);

private:
    std::map<uid_t, std::string> users_;
    std::map<gid_t, std::string> groups_;
};

// Mode, owner (with names) and modification time from a status.
void FillFromStat(const struct stat& st, TAttrRecord& record, TOwnerNames& names);

// The extended attributes of an open file, or of a path not followed when
// fd < 0; the archive attribute's own record is left out. Empty where the
// file system has none.
std::vector<TXattr> ReadXattrs(int fd, const std::string& path);
// Sets them on an open file, or on a path not followed when fd < 0. The
// system's error number of the first one refused, else 0.
int WriteXattrs(int fd, const std::string& path, const std::vector<TXattr>& xattrs);

// The text of a symbolic link in folder dirFd; false with errno set.
bool ReadLinkAt(int dirFd, const std::string& name, std::string& target);

}  // namespace backup
