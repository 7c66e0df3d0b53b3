// The archive attribute ("to be backed up"), which Linux file systems lack.
//
// A backup records, in the user extended attribute "user.backup.archived",
// the modification time and size the file had when its data were read into
// an archive. The file "has the archive attribute" while that record is
// missing or no longer matches the file, so any change to the file sets it
// again. Where the record cannot be written (a file system without extended
// attributes, a file the user may not change) the file keeps the attribute
// and the next incremental backup simply takes it again.
#pragma once

#include "platform/file_stamp.h"

#include <cstdint>
#include <optional>
#include <string>

namespace backup {

inline constexpr char kArchivedXattrName[] = "user.backup.archived";

// The stamp of an open file or of a path (links followed); nothing when the
// file cannot be examined.
std::optional<TFileStamp> FileStampOf(int fd);
std::optional<TFileStamp> FileStampOf(const std::string& path);

// True unless the file carries a record that matches it as it is now. A path
// that cannot be examined has the attribute too.
bool HasArchiveAttribute(const std::string& path);

// Records that the file's data were archived as they were at stamp. False
// when the record cannot be written; the file then keeps the attribute.
bool ClearArchiveAttribute(const std::string& path, const TFileStamp& archived);

// Removes the record, so the file is taken by the next incremental backup.
// True when the file no longer has a record.
bool SetArchiveAttribute(const std::string& path);

}  // namespace backup
