// Paths and file-system operations in the form the engine uses them.
//
// Paths are POSIX paths: "/" separates folders, names keep their case.
#pragma once

#include <cstdint>
#include <string>

namespace backup {

constexpr char kPathDelim = '/';

// Folder part including the trailing "/" ("" when there is none).
std::string ExtractFilePath(const std::string& path);
// Folder part without the trailing "/", except for the root itself.
std::string ExtractFileDir(const std::string& path);
// The name after the last "/".
std::string ExtractFileName(const std::string& path);
// The extension of the name part, dot included ("" when there is none).
std::string ExtractFileExt(const std::string& path);
// Replaces the extension of the name part (appends when there is none).
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// Absolute, with "." and ".." parts resolved lexically (symbolic links kept).
std::string ExpandFileName(const std::string& path);
// Appends "/" unless the path is empty or already ends with one.
std::string IncludeTrailingPathDelimiter(const std::string& path);

// Removes leading and trailing blanks and control characters (codes 0 to 32).
std::string Trim(const std::string& s);

bool FileExists(const std::string& path);       // a regular file (links followed)
bool DirectoryExists(const std::string& path);  // a folder (links followed)
// Creates the folder with every missing parent, without recursion. Returns 0,
// or the errno of the first folder that could not be made (ENOTDIR where
// something else stands in its place), naming it in failed.
int MakeFolders(const std::string& dir, std::string* failed = nullptr);
// Creates the folder with every missing parent; throws EInOutError for an empty path.
// Returns false when a folder could not be made.
bool ForceDirectories(const std::string& dir);
bool DeleteFile(const std::string& path);
// The permission bits a file created with 0666 gets under the umask.
unsigned NewFileMode();

// The system's temporary folder with a trailing "/" ($TMPDIR, else /tmp/).
std::string TempFolder();

// A new, empty file named from prefix in folder dir, made so that no other
// file or link can take its place. The caller owns the descriptor.
// Whether path is a link the system would refuse to follow when asked to:
// a link in a sticky folder that anyone may write, owned neither by the
// folder's owner nor by this user (another user's plant in a shared folder
// such as the temporary one).
bool IsProtectedLink(const std::string& path);

// The path a name leads to through its links (a dangling one too, to the
// name it gives). A link IsProtectedLink refuses is not followed: refused
// then names it, and the path up to it is returned.
std::string FollowLinks(const std::string& path, std::string& refused);

struct TTempFile {
    int fd = -1;
    std::string path;
};
TTempFile CreateTempFile(const std::string& dir, const std::string& prefix);

// The same in the open folder dirFd (shownDir names it in messages), with
// the permissions mode less the umask; name is the file's name in the folder.
struct TTempFileAt {
    int fd = -1;
    std::string name;
};
TTempFileAt CreateTempFileAt(int dirFd, const std::string& shownDir, const std::string& prefix, unsigned mode);

}  // namespace backup
