/*
 * Reads owner names, mode, modification time, extended attributes and link targets, and sets
 * extended attributes again. Attributes and link targets have no length known beforehand, so they
 * are read by retrying with larger buffers. Names that cannot be found come back empty and
 * attributes that cannot be read are left out, rather than stopping the caller.
 */
#include "platform/file_attributes.h"


#include <cerrno>
#include <grp.h>
#include <pwd.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace backup {

// Where earlier versions kept the archive attribute on each file: a mark of
// ours, not the user's, so never stored or restored.
constexpr char kArchivedXattrName[] = "user.backup.archived";

namespace {

std::string UserName(uid_t uid)
{
    std::vector<char> buffer(4096);
    passwd pw{};
    passwd* found = nullptr;
    // The strings of pw point into buffer, so the name must be copied before the function returns.
    // No entry, a failed lookup or an entry too large for buffer all give an empty name.
    if (getpwuid_r(uid, &pw, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || !found->pw_name)
        return {};
    return found->pw_name;
}

std::string GroupNameOf(gid_t gid)
{
    std::vector<char> buffer(16384);
    group gr{};
    group* found = nullptr;
    if (getgrgid_r(gid, &gr, buffer.data(), buffer.size(), &found) != 0 || found == nullptr || !found->gr_name)
        return {};
    return found->gr_name;
}

// A call that fills a buffer: tried first with room for what most files
// have (mostly nothing), then with a size asked first, retried while the
// size grows between the two calls.
template <class F>
bool Fill(F call, std::string& out)
{
    char first[1024];
    const ssize_t got = call(first, sizeof first);
    if (got >= 0) {
        out.assign(first, static_cast<std::size_t>(got));
        return true;
    }
    // ERANGE says only that the buffer was too small; any other error is final, and errno is left
    // for the caller.
    if (errno != ERANGE)
        return false;
    for (int tries = 0; tries < 4; ++tries) {
        const ssize_t size = call(nullptr, 0);
        if (size < 0)
            return false;
        out.assign(static_cast<std::size_t>(size), '\0');
        if (size == 0)
            return true;
        const ssize_t got = call(out.data(), out.size());
        if (got >= 0) {
            // The value may have shrunk since its size was asked.
            out.resize(static_cast<std::size_t>(got));
            return true;
        }
        if (errno != ERANGE)
            return false;
    }
    return false;
}

}  // namespace

const std::string& TOwnerNames::User(uid_t uid)
{
    auto it = users_.find(uid);
    // An empty name is stored too, so an id without an entry is not looked up again. The returned
    // reference stays valid as further ids are added, since map entries do not move.
    if (it == users_.end())
        it = users_.emplace(uid, UserName(uid)).first;
    return it->second;
}

const std::string& TOwnerNames::Group(gid_t gid)
{
    auto it = groups_.find(gid);
    if (it == groups_.end())
        it = groups_.emplace(gid, GroupNameOf(gid)).first;
    return it->second;
}

void FillFromStat(const struct stat& st, TAttrRecord& record, TOwnerNames& names)
{
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky.
    record.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
    record.uid = st.st_uid;
    record.gid = st.st_gid;
    record.user = names.User(st.st_uid);
    record.group = names.Group(st.st_gid);
    record.mtimeSec = static_cast<std::int64_t>(st.st_mtim.tv_sec);
    record.mtimeNsec = static_cast<std::uint32_t>(st.st_mtim.tv_nsec);
}

std::vector<TXattr> ReadXattrs(int fd, const std::string& path)
{
    std::vector<TXattr> result;
    std::string list;
    const bool listed = Fill(
        [&](char* buf, std::size_t size) {
            return fd >= 0 ? ::flistxattr(fd, buf, size) : ::llistxattr(path.c_str(), buf, size);
        },
        list);
    if (!listed)
        return result;
    // The list is a run of names, each ended by a zero byte: for "user.a" and "user.bc" the offset
    // goes 0, 7, 15.
    for (std::size_t at = 0; at < list.size();) {
        const std::string name = list.c_str() + at;
        at += name.size() + 1;
        if (name.empty() || name == kArchivedXattrName || name.size() > kMaxXattrName)
            continue;
        TXattr x{name, {}};
        const bool read = Fill(
            [&](char* buf, std::size_t size) {
                return fd >= 0 ? ::fgetxattr(fd, name.c_str(), buf, size)
                               : ::lgetxattr(path.c_str(), name.c_str(), buf, size);
            },
            x.value);
        // An attribute that vanished since the listing, is over the value limit or comes after the
        // count limit is passed over without an error.
        if (read && x.value.size() <= kMaxXattrValue && result.size() < kMaxXattrs)
            result.push_back(std::move(x));
    }
    return result;
}

int WriteXattrs(int fd, const std::string& path, const std::vector<TXattr>& xattrs)
{
    int refused = 0;
    for (const TXattr& x : xattrs) {
        if (x.name == kArchivedXattrName)
            continue;
        const int rc = fd >= 0 ? ::fsetxattr(fd, x.name.c_str(), x.value.data(), x.value.size(), 0)
                               : ::lsetxattr(path.c_str(), x.name.c_str(), x.value.data(), x.value.size(), 0);
        // One refusal does not stop the rest; the first error number is saved because later calls
        // may overwrite errno.
        if (rc != 0 && refused == 0)
            refused = errno;
    }
    return refused;
}

bool ReadLinkAt(int dirFd, const std::string& name, std::string& target)
{
    std::vector<char> buffer(256);
    for (;;) {
        const ssize_t n = ::readlinkat(dirFd, name.c_str(), buffer.data(), buffer.size());
        if (n < 0)
            return false;
        // readlinkat cuts a long target without an error, so a full buffer may hold only part of
        // it. A target of 256 bytes fills the first buffer exactly and is read again with 512.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (buffer.size() > kMaxAttrTarget * 2) {
            errno = ENAMETOOLONG;
            return false;
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace backup
