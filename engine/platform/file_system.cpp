/*
 * Cuts and normalises POSIX paths as plain text, and wraps the system calls that test, make,
 * resolve and remove files and folders. The text helpers work by finding the last delimiter, and
 * the link and temporary-file functions use them to build the paths they hand to the system.
 * MakeFolders hands back an errno and ForceDirectories reduces it to true or false, while the
 * temporary-file makers throw and pass an open descriptor to the caller on success.
 */
#include "platform/file_system.h"

#include "platform/exceptions.h"
#include "platform/fault_point.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace backup {

std::string ExtractFilePath(const std::string& path)
{
    const auto slash = path.rfind(kPathDelim);
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string ExtractFileDir(const std::string& path)
{
    const auto slash = path.rfind(kPathDelim);
    if (slash == std::string::npos)
        return {};
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::string ExtractFileName(const std::string& path)
{
    const auto slash = path.rfind(kPathDelim);
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ExtractFileExt(const std::string& path)
{
    const auto dot = path.rfind('.');
    const auto slash = path.rfind(kPathDelim);
    // A dot before the last delimiter belongs to a folder: in "/a.d/file" the dot is at 2 and the
    // slash at 4, so there is no extension. A name such as ".profile" counts as all extension.
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return {};
    return path.substr(dot);
}

std::string ChangeFileExt(const std::string& path, const std::string& ext)
{
    // Only the last extension goes: "a/b.tar.gz" with ".x" keeps 10 - 3 = 7 characters and becomes
    // "a/b.tar.x".
    return path.substr(0, path.size() - ExtractFileExt(path).size()) + ext;
}

std::string ExpandFileName(const std::string& path)
{
    std::string full = path;
    if (full.empty() || full[0] != kPathDelim) {
        std::vector<char> cwd(PATH_MAX);
        // Without a current folder the path comes back unchanged, so the result can still be
        // relative.
        if (getcwd(cwd.data(), cwd.size()) == nullptr)
            return path;
        full = IncludeTrailingPathDelimiter(cwd.data()) + path;
    }
    std::vector<std::string> parts;
    std::size_t start = 0;
    // Empty parts and "." are dropped and ".." takes back the part before it: "/a/./b/../c/"
    // leaves a and c, giving "/a/c/". A ".." at the root has nothing to take back and is ignored.
    while (start <= full.size()) {
        const auto end = full.find(kPathDelim, start);
        const std::string part = full.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    std::string result;
    for (const auto& part : parts)
        result += kPathDelim + part;
    if (result.empty())
        return "/";
    // A trailing "/" names a folder; keep it so that a pattern part stays empty.
    if (full.back() == kPathDelim)
        result += kPathDelim;
    return result;
}

std::string IncludeTrailingPathDelimiter(const std::string& path)
{
    if (path.empty() || path.back() == kPathDelim)
        return path;
    return path + kPathDelim;
}

std::string Trim(const std::string& s)
{
    std::size_t b = 0;
    std::size_t e = s.size();
    // The cast matters where char is signed: bytes above 127, as in UTF-8 names, would be negative
    // there and be trimmed as blanks.
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ')
        ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ')
        --e;
    return s.substr(b, e - b);
}

bool FileExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int MakeFolders(const std::string& dir, std::string* failed)
{
    std::string d = dir;
    while (d.size() > 1 && d.back() == kPathDelim)
        d.pop_back();
    if (d.empty() || DirectoryExists(d))
        return 0;
    // Find the deepest folder that exists, then make the rest from the top
    // down: a loop, not a recursion, however many parts the path has.
    std::size_t made = d.size();
    // With only "/a" present, "/a/b/c" moves made from 6 to 4 to 2. The loop below then starts at
    // 3 and makes "/a/b", then "/a/b/c".
    while (made != std::string::npos && made > 0) {
        const std::size_t slash = d.rfind(kPathDelim, made - 1);
        if (slash == std::string::npos || slash == 0 || DirectoryExists(d.substr(0, slash))) {
            made = slash;
            break;
        }
        made = slash;
    }
    std::size_t start = made == std::string::npos ? 0 : made + 1;
    for (;;) {
        const std::size_t end = d.find(kPathDelim, start);
        const std::string part = d.substr(0, end);
        // A folder that another process made in the meantime gives EEXIST and counts as success.
        if (!part.empty() && (InjectedFault(TFileOp::MakeFolder) || ::mkdir(part.c_str(), 0777) != 0) && !(errno == EEXIST && DirectoryExists(part))) {
            const int err = errno == EEXIST ? ENOTDIR : errno;
            if (failed != nullptr)
                *failed = part;
            return err;
        }
        if (end == std::string::npos)
            return 0;
        start = end + 1;
    }
}

bool ForceDirectories(const std::string& dir)
{
    if (dir.empty())
        throw EInOutError("Unable to create directory");
    return MakeFolders(dir) == 0;
}

unsigned NewFileMode()
{
    // umask can only be read by setting it: read once, before any thread
    // could create a file at the same time.
    static const unsigned mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        // A umask of 022 gives 0644. The value is kept, so a later change of the umask is not seen
        // here.
        return 0666u & ~static_cast<unsigned>(mask);
    }();
    return mode;
}

bool DeleteFile(const std::string& path)
{
    return unlink(path.c_str()) == 0;
}

std::string TempFolder()
{
    const char* tmp = std::getenv("TMPDIR");
    // An unset or empty TMPDIR, or one that names no folder, falls back to /tmp/.
    if (tmp != nullptr && *tmp != '\0' && DirectoryExists(tmp))
        return IncludeTrailingPathDelimiter(tmp);
    return "/tmp/";
}

bool IsProtectedLink(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return false;
    const std::string dir = ExtractFileDir(path);
    struct stat folder {};
    // A path without a delimiter has an empty folder part and lies in the current folder.
    if (::stat(dir.empty() ? "." : dir.c_str(), &folder) != 0)
        return false;
    // Both bits are needed: a folder of mode 1777 counts as shared, one of 0777 or 1755 does not.
    const bool shared = (folder.st_mode & S_ISVTX) != 0 && (folder.st_mode & S_IWOTH) != 0;
    return shared && st.st_uid != ::geteuid() && st.st_uid != folder.st_uid;
}

std::string FollowLinks(const std::string& name, std::string& refused)
{
    refused.clear();
    std::string path = name;
    // The bound ends a cycle of links; after 40 steps the path reached so far is returned with
    // refused left empty.
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        if (IsProtectedLink(path)) {
            refused = path;
            return path;
        }
        std::vector<char> buffer(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0)
            return path;
        // readlink writes no terminating NUL, so the length comes from n, which the check above
        // keeps at 1 or more.
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        // A relative link counts from the folder that holds it: "/a/l" leading to "b/c" becomes
        // "/a/b/c".
        path = link[0] == '/' ? link : ExtractFilePath(path) + link;
    }
    return path;
}

TTempFile CreateTempFile(const std::string& dir, const std::string& prefix)
{
    std::string pattern = IncludeTrailingPathDelimiter(dir) + prefix + "XXXXXX";
    // mkostemp writes the chosen characters over the X's, so it needs a writable buffer ending in
    // a NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    const int fd = InjectedFault(TFileOp::Open) ? -1 : mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        throw EFCreateError(pattern, errno);
    return {fd, std::string(name.data())};
}

}  // namespace backup

namespace backup {

TTempFileAt CreateTempFileAt(int dirFd, const std::string& shownDir, const std::string& prefix, unsigned mode)
{
    static constexpr char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per thread: a name that is taken (by chance or on purpose)
    // only costs another try, since the file is made exclusively.
    thread_local std::mt19937_64 random{std::random_device{}() ^ static_cast<std::uint64_t>(::getpid())};
    // Both ends are included and sizeof counts the NUL: 63 - 2 = 61 is the index of the last of 62
    // characters.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kLetters - 2);
    for (int attempt = 0;; ++attempt) {
        std::string name = prefix;
        for (int i = 0; i < 6; ++i)
            name += kLetters[pick(random)];
        const int fd = InjectedFault(TFileOp::Open)
                           ? -1
                           : ::openat(dirFd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (fd >= 0)
            return {fd, name};
        // Saved at once, because building the message could change errno.
        const int err = errno;
        // Only a taken name is worth another try; other errors throw at once, and so does the
        // 101st taken name.
        if (err != EEXIST || attempt == 100)
            throw EFCreateError(IncludeTrailingPathDelimiter(shownDir) + prefix + "XXXXXX", err);
    }
}

}  // namespace backup
