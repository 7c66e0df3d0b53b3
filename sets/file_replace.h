// Writing a whole small file (a set file) so that its old contents are never
// lost: a failure at any point leaves the file as it was.
#pragma once

#include <string>
#include <string_view>

namespace backup {

// Gives path the contents text in one rename: the text goes to a new hidden
// file beside it, is flushed to the disk, takes the old file's permission bits
// (and owner, where allowed; a new file gets 0666 less the umask) and then the
// old file's name. A symbolic link is followed: the file it names is replaced
// and the link stays. A file with other hard links is rewritten in place
// (RewriteFileInPlace), since a rename would part it from them.
// Throws EFCreateError or EWriteError naming path; the old file is untouched
// then and no temporary file is left behind.
void ReplaceFileContents(const std::string& path, std::string_view text);

// Overwrites the existing regular file path with text and cuts it to the new
// length, for a file whose folder does not allow ReplaceFileContents. When a
// write fails, the old bytes are written back before the error is thrown.
// Throws EFOpenError, EWriteError naming path.
void RewriteFileInPlace(const std::string& path, std::string_view text);

// Whether ReplaceFileContents can put a file there: the folder that holds path
// (the folder of the file a symbolic link names) is writable and searchable.
bool CanReplaceFile(const std::string& path);

}  // namespace backup
