// Whether this process may open a file for reading, told from the file's
// status where the system's answer is certain, so that a backup need not
// open every file once to check and once more to read it.
//
// Certain are: the file's owner, who reads what the owner's bits allow (no
// access list changes them); and the superuser holding the right to read
// any file, in the system's own user namespace, on a local file system.
// Everything else (another owner, groups, access lists, network and
// user-space file systems, a superuser without that right) only an open tells.
#pragma once

#include <sys/stat.h>

namespace backup {

// True when st's file can certainly be opened for reading; false when only
// an open can tell. The file is name in folder dirFd (AT_FDCWD: name is a
// path), whose file system decides whether the bits have the last word.
bool CertainlyReadable(const struct stat& st, int dirFd, const char* name);

}  // namespace backup
