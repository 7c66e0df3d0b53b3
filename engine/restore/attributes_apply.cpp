/*
 * Gives a restored tree its owners, modes, times and extended attributes, and makes its folders,
 * FIFOs and links, working on descriptors of parent folders and a last name rather than on whole
 * paths. Finish hands records and restored files to Run, whose steps find a target, open its
 * folder through OpenParent or CachedParent, and end in SetOwnerModeTimes or in the rename of a
 * temporary name. They share the warnings list, the folders held open, the links made so far and
 * the map of folder targets. Links come after everything that needs a path through the tree, and
 * folder attributes last, since new entries change a folder's time.
 */
#include "restore/attributes_apply.h"

#include "platform/exceptions.h"
#include "platform/file_attributes.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "restore/restore_names.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <linux/openat2.h>
#include <map>
#include <pwd.h>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <unordered_map>

namespace backup {

namespace {

// openat2 beneath a folder with no link followed; the component walk with
// O_NOFOLLOW where the system has no openat2.
int OpenBeneath(int root, const std::string& rel, int flags)
{
    // Shared by the whole process and atomic, since callers may be on different threads: once the
    // system answers ENOSYS, later calls go straight to the walk.
    static std::atomic<bool> noOpenat2{false};
    // An empty path means root itself. A duplicate is given, so that the caller can close what it
    // gets in this case as in the others without closing root.
    if (rel.empty())
        return ::fcntl(root, F_DUPFD_CLOEXEC, 0);
    if (!noOpenat2.load()) {
        open_how how{};
        how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        const long fd = ::syscall(SYS_openat2, root, rel.c_str(), &how, sizeof how);
        // Only ENOSYS leads to the walk. Other failures go back with errno as it is, because
        // OpenParent makes missing folders on ENOENT and must not do so on a refused link.
        if (fd >= 0 || errno != ENOSYS)
            return static_cast<int>(fd);
        noOpenat2 = true;
    }
    TFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
    std::size_t at = 0;
    // For "a/b/c" the walk opens a, then b beneath it, both as bare folder handles, and at last c
    // with the caller's flags. O_NOFOLLOW guards just the last part of a path, which is why each
    // part is opened by itself.
    while (current.get() >= 0) {
        const std::size_t slash = rel.find('/', at);
        const std::string part = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
        // An empty part comes from a leading, doubled or trailing slash. It ends the walk like
        // "..", with EXDEV, the error openat2 gives for a path that leaves the folder.
        if (part.empty() || part == "..") {
            errno = EXDEV;
            return -1;
        }
        if (slash == std::string::npos)
            return ::openat(current.get(), part.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
        TFd next(::openat(current.get(), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0)
            return -1;
        // Release hands the descriptor over, so that next does not close it at the end of this
        // turn; Reset closes the folder above, no longer needed.
        current.Reset(next.Release());
        at = slash + 1;
    }
    // Reached only when root could not be duplicated.
    return -1;
}

std::string Why(const std::string& path, const std::string& what)
{
    return PrintableText(path) + ": " + what;
}

std::string WhyErrno(const std::string& path, const std::string& what, int err)
{
    return Why(path, what + ": " + SystemErrorText(err));
}

// The number of slashes: 0 for "a", 2 for "a/b/c". As a sort key it puts a folder before what lies
// below it.
std::size_t Depth(const std::string& path)
{
    return static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
}

}  // namespace

// The state of one run. The warnings list is the caller's and must outlive this object. The maps
// have no lock, so methods that look up owners or open folders belong on one thread; GiveFileWith
// stays outside the class and touches none of it.
class TAttributesApplier::TImpl {
public:
    // prefix_ is read from o_, not from the parameter o, which has been moved from by then. This
    // needs o_ to stay declared before prefix_.
    TImpl(TApplyOptions o, std::vector<std::string>& warnings)
        : o_(std::move(o)), warnings_(warnings), prefix_(o_.targetPath)
    {
    }

    void Run(const std::vector<TAttrRecord>* records, std::vector<TRestoredFile>& restored);
    // now: the file's status, when known, so that what is right already is
    // not set again.
    void SetOwnerModeTimes(int fd, const TAttrRecord& r, const std::string& shown, const struct stat* now);
    // Without root this is 0:0, which does not mean "unchanged" but is simply not to be used:
    // GiveFileWith looks at the owner only when asRoot is set.
    TFileOwner OwnerOf(const TAttrRecord& r) { return o_.asRoot ? TFileOwner{UidOf(r), GidOf(r)} : TFileOwner{}; }
    bool AsRoot() const { return o_.asRoot; }
    void XattrsRefused(const std::string& shown, int err);

private:
    // The folder that holds target, open, with the last name; made when
    // make. An fd < 0 after telling why.
    int OpenParent(const std::string& target, bool make, std::string& name);
    // The target of a stored name, or "" after telling why there is none.
    std::string TargetOf(const TAttrRecord& r);
    // The filter sees the stored name, not the target; with no filter set, every record is taken.
    bool Takes(const TAttrRecord& r) const { return !o_.takes || o_.takes(r.path); }
    // Whether a link or FIFO may take the place of what stands there.
    bool MayReplace(const TAttrRecord& r, int dir, const std::string& name, bool& present);
    std::string TempName();
    // The folder, open, where the link or FIFO of r goes and its last name,
    // when it may go there; an fd < 0 after telling why not.
    int OpenNewPlace(const TAttrRecord& r, std::string& target, std::string& name);

    void HardLinks(std::vector<TRestoredFile>& restored);
    void FileAttributes(TRestoredFile& file);
    void MakeFolder(const TAttrRecord& r);
    void MakeFifo(const TAttrRecord& r);
    void MakeLink(const TAttrRecord& r);
    void FolderAttributes(const TAttrRecord& r);

    uid_t UidOf(const TAttrRecord& r);
    gid_t GidOf(const TAttrRecord& r);
    // OpenParent, with the folder of the previous call kept open: files and
    // folders come folder by folder. The fd belongs to the applier.
    int CachedParent(const std::string& target, bool make, std::string& name);

    const TApplyOptions o_;
    std::vector<std::string>& warnings_;
    std::string prefix_;
    // Open only while there is a chosen folder, and not before Run opened it. Until then
    // OpenParent refuses targets if prefix_ is not empty.
    TFd root_;
    std::set<std::string> madeLinks_;  // paths this run made links at
    // Holds just the folders MakeFolder made or agreed to change, so a missing entry tells
    // FolderAttributes to leave a folder alone.
    std::unordered_map<std::string, std::string> folderTargets_;  // stored name -> target
    unsigned tempCount_ = 0;
    bool xattrWarned_ = false;
    // Names looked up once each: the system reads its user and group files
    // on every call.
    std::unordered_map<std::string, uid_t> uids_;
    std::unordered_map<std::string, gid_t> gids_;
    // Folders held open by their path, a bounded number of them.
    std::unordered_map<std::string, TFd> parents_;
};

// The order matters: extended attributes first, as an access list changes mode bits, then the
// owner, then the mode. xattrError is written only when the record has extended attributes, so the
// caller sets it to 0 beforehand.
void GiveFileWith(int fd, const TAttrRecord& r, const TFileOwner& owner, bool asRoot, const std::string& shown,
                  const struct stat* now, std::vector<std::string>& warnings, int& xattrError)
{
    if (!r.xattrs.empty()) {
        xattrError = WriteXattrs(fd, {}, r.xattrs);
        now = nullptr;  // an access list sets mode bits of its own
    }
    // Keeps the permission, set-ID and sticky bits and drops the file type: 0104755 becomes 04755.
    // Without root the set-ID bits go too, which leaves 0755.
    std::uint32_t mode = r.mode & 07777;
    // After an fchown that succeeded, the else-if is reached and drops the old status, so that the
    // mode is set again even if it looked right before. After one that failed, nothing changed and
    // the status still holds.
    if (asRoot) {
        // An owner change clears set-id bits, so the mode is set after it.
        if ((now == nullptr || now->st_uid != owner.uid || now->st_gid != owner.gid) &&
            ::fchown(fd, owner.uid, owner.gid) != 0)
            warnings.push_back(WhyErrno(shown, "cannot give it its owner", errno));
        else if (now != nullptr && (now->st_uid != owner.uid || now->st_gid != owner.gid))
            now = nullptr;
    } else {
        mode &= ~static_cast<std::uint32_t>(S_ISUID | S_ISGID);
    }
    if ((now == nullptr || (now->st_mode & 07777) != mode) && ::fchmod(fd, static_cast<mode_t>(mode)) != 0)
        warnings.push_back(WhyErrno(shown, "cannot set its mode", errno));
    // The first entry is the access time, which stays as it is; the second is the modification
    // time.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(r.mtimeSec), static_cast<long>(r.mtimeNsec)}};
    if (::futimens(fd, times) != 0)
        warnings.push_back(WhyErrno(shown, "cannot set its time", errno));
}

// Gives names such as ".bck-restore-4711-1": the process number keeps runs side by side apart, the
// counter the names within one run. The calls that create under such a name fail if it exists, so
// a clash ends in a warning and overwrites nothing.
std::string TAttributesApplier::TImpl::TempName()
{
    return ".bck-restore-" + std::to_string(::getpid()) + "-" + std::to_string(++tempCount_);
}

// A name that RestoreTargetName refuses by throwing costs only its own record: the reason becomes
// a warning, and the empty result tells the caller to skip it.
std::string TAttributesApplier::TImpl::TargetOf(const TAttrRecord& r)
{
    try {
        return RestoreTargetName(r.path, o_.targetPath, o_.fullPath);
    } catch (const std::exception& e) {
        warnings_.push_back(e.what());
        return {};
    }
}

// The caller owns the descriptor. It is opened with O_PATH, so it serves as the starting point of
// the ...at calls but cannot be read or changed itself.
int TAttributesApplier::TImpl::OpenParent(const std::string& target, bool make, std::string& name)
{
    name = ExtractFileName(target);
    const std::string parent = ExtractFileDir(target);
    // With "." or ".." as the last name, the caller's next call would act on the folder itself or
    // the one above it.
    if (name.empty() || name == "." || name == "..") {
        warnings_.push_back(Why(target, "no name to make"));
        return -1;
    }
    // Nothing goes through a link this run made.
    for (auto it = madeLinks_.begin(); it != madeLinks_.end(); ++it)
        if (target.size() > it->size() && target.compare(0, it->size(), *it) == 0 && target[it->size()] == '/') {
            // The slash test keeps the match to whole names: after a link at "/r/a", "/r/a/b" is
            // refused while "/r/ab" passes. "/r/a" itself passes as well, since the link can be
            // replaced without going through it.
            warnings_.push_back(Why(target, "it lies below a link the archive made; not made"));
            return -1;
        }
    if (prefix_.empty()) {
        // The stored places: their folders as the system finds them.
        int fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT && make && MakeFolders(parent) == 0)
            fd = ::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
            warnings_.push_back(WhyErrno(target, "cannot open its folder", errno));
        return fd;
    }
    // A closed root_ means Run could not open the chosen folder. It gets the same answer as a
    // target outside it, so nothing falls back to a plain path.
    if (root_.get() < 0 || target.compare(0, prefix_.size(), prefix_) != 0) {
        warnings_.push_back(Why(target, "it lies outside the target folder"));
        return -1;
    }
    // With the prefix "/r/", the parent "/r/a" gives "a". The parent "/r" is not longer than the
    // prefix and gives "", for which OpenBeneath returns a copy of root_.
    const std::string rel = parent.size() > prefix_.size() ? parent.substr(prefix_.size()) : std::string();
    int fd = OpenBeneath(root_.get(), rel, O_PATH | O_DIRECTORY);
    if (fd < 0 && errno == ENOENT && make) {
        // Made part by part, each beneath the one above and never through a link.
        TFd current(::fcntl(root_.get(), F_DUPFD_CLOEXEC, 0));
        std::size_t at = 0;
        while (current.get() >= 0 && at < rel.size()) {
            const std::size_t slash = rel.find('/', at);
            const std::string part = rel.substr(at, slash == std::string::npos ? std::string::npos : slash - at);
            if (!part.empty()) {
                // A part that exists already is no failure here: the open that follows decides
                // whether it is a real folder or a link or file, which it refuses.
                if (::mkdirat(current.get(), part.c_str(), 0777) != 0 && errno != EEXIST)
                    break;
                // The argument is worked out before Reset closes the old descriptor, so the folder
                // above is still open while the part is looked up beneath it.
                current.Reset(OpenBeneath(current.get(), part, O_PATH | O_DIRECTORY));
            }
            // For "a/b" this goes from 0 to 2 and then to 3, the length, which ends the loop.
            at = slash == std::string::npos ? rel.size() : slash + 1;
        }
        // A failed mkdirat leaves at short of the end, and a failed open leaves current closed.
        // Only when neither happened is current the wanted folder.
        fd = current.get() >= 0 && at >= rel.size() ? current.Release() : -1;
    }
    if (fd < 0)
        warnings_.push_back(WhyErrno(target, "cannot open its folder without following a link", errno));
    return fd;
}

// The name goes before the number, since numbers differ between systems: a record with user "web"
// and uid 1001 gives 33 where "web" is 33 here, and 1001 where there is no such user.
uid_t TAttributesApplier::TImpl::UidOf(const TAttrRecord& r)
{
    if (r.user.empty())
        return r.uid;
    const auto cached = uids_.find(r.user);
    if (cached != uids_.end())
        return cached->second == static_cast<uid_t>(-1) ? r.uid : cached->second;
    std::vector<char> buffer(4096);
    passwd pw{};
    passwd* found = nullptr;
    const uid_t uid =
        getpwnam_r(r.user.c_str(), &pw, buffer.data(), buffer.size(), &found) == 0 && found ? found->pw_uid
                                                                                          : static_cast<uid_t>(-1);
    // A name that was not found is kept too, as -1, so that it is not looked up again for each of
    // its files. The number from the record is put in on return, as records with the same name may
    // carry different ones.
    uids_.emplace(r.user, uid);
    return uid == static_cast<uid_t>(-1) ? r.uid : uid;
}

// Works as UidOf does, with the group's name and number.
gid_t TAttributesApplier::TImpl::GidOf(const TAttrRecord& r)
{
    if (r.group.empty())
        return r.gid;
    const auto cached = gids_.find(r.group);
    if (cached != gids_.end())
        return cached->second == static_cast<gid_t>(-1) ? r.gid : cached->second;
    // A group's entry carries the list of its members, so it can be much longer than a user's.
    std::vector<char> buffer(16384);
    group gr{};
    group* found = nullptr;
    const gid_t gid =
        getgrnam_r(r.group.c_str(), &gr, buffer.data(), buffer.size(), &found) == 0 && found ? found->gr_gid
                                                                                            : static_cast<gid_t>(-1);
    gids_.emplace(r.group, gid);
    return gid == static_cast<gid_t>(-1) ? r.gid : gid;
}

// The descriptor stays the map's: callers must not close it, and must not keep it past the next
// call here or a MakeLink, as both can empty the map. A hit skips OpenParent's test against
// madeLinks_, so the map must not outlive the making of a link.
int TAttributesApplier::TImpl::CachedParent(const std::string& target, bool make, std::string& name)
{
    constexpr std::size_t kHeldParents = 128;
    const std::string parent = ExtractFileDir(target);
    const auto held = parents_.find(parent);
    if (held != parents_.end()) {
        name = ExtractFileName(target);
        // An unusable last name goes on to OpenParent, which tells why and returns -1.
        if (!name.empty() && name != "." && name != "..")
            return held->second.get();
    }
    TFd fd(OpenParent(target, make, name));
    if (fd.get() < 0)
        return -1;
    // At 128 folders all are closed at once. Records come folder by folder, so the few still
    // needed are soon open again, and the process keeps clear of its limit on descriptors.
    if (parents_.size() >= kHeldParents)
        parents_.clear();
    return parents_.insert_or_assign(parent, std::move(fd)).first->second.get();
}

void TAttributesApplier::TImpl::XattrsRefused(const std::string& shown, int err)
{
    if (xattrWarned_)
        return;
    xattrWarned_ = true;
    warnings_.push_back(WhyErrno(shown, "extended attributes or ACLs not set (and perhaps on other files)", err));
}

// Adds what GiveFileWith leaves to its caller: the owner's lookup and the single warning for
// refused extended attributes.
void TAttributesApplier::TImpl::SetOwnerModeTimes(int fd, const TAttrRecord& r, const std::string& shown, const struct stat* now)
{
    const TFileOwner owner = o_.asRoot ? TFileOwner{UidOf(r), GidOf(r)} : TFileOwner{};
    int xattrError = 0;
    GiveFileWith(fd, r, owner, o_.asRoot, shown, now, warnings_, xattrError);
    if (xattrError != 0)
        XattrsRefused(shown, xattrError);
}

void TAttributesApplier::TImpl::FileAttributes(TRestoredFile& file)
{
    std::string name;
    const int dir = CachedParent(file.target, false, name);
    if (dir < 0)
        return;
    // The name may lead to something else by now: O_NONBLOCK keeps a FIFO from blocking the open,
    // and O_NOCTTY keeps a terminal from becoming the controlling one.
    TFd fd(::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    // Device and inode together name the file itself, so another one that was put under the same
    // name is told apart and left alone.
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != file.dev ||
        st.st_ino != file.ino) {
        warnings_.push_back(Why(file.target, "no longer the file restored; its attributes are not set"));
        return;
    }
    if (file.record != nullptr)
        SetOwnerModeTimes(fd.get(), *file.record, file.target, &st);
    else if (file.fallbackMode >= 0)
        (void)::fchmod(fd.get(), static_cast<mode_t>(file.fallbackMode));
}

// The first file of a group leads and each later one becomes a link to it: with group 7 at places
// 2, 5 and 9, the files at 5 and 9 are replaced by links to the one at 2. Group 0 means not
// linked.
void TAttributesApplier::TImpl::HardLinks(std::vector<TRestoredFile>& restored)
{
    std::map<std::uint32_t, std::size_t> leaders;  // group -> index in restored
    for (std::size_t i = 0; i < restored.size(); ++i) {
        const TAttrRecord* r = restored[i].record;
        if (r == nullptr || r->linkGroup == 0)
            continue;
        const auto [it, first] = leaders.emplace(r->linkGroup, i);
        if (first)
            continue;
        const TRestoredFile& leader = restored[it->second];
        TRestoredFile& member = restored[i];
        std::string leaderName, memberName;
        // These are descriptors of their own and not CachedParent's, whose second call could empty
        // the map and close the folder of the first.
        TFd leaderDir(OpenParent(leader.target, false, leaderName));
        TFd memberDir(OpenParent(member.target, false, memberName));
        if (leaderDir.get() < 0 || memberDir.get() < 0)
            continue;
        struct stat a {}, b {};
        // Both names must still hold the files this run wrote. Otherwise a stranger's file would
        // be linked, or one would be replaced.
        if (::fstatat(leaderDir.get(), leaderName.c_str(), &a, AT_SYMLINK_NOFOLLOW) != 0 || a.st_dev != leader.dev ||
            a.st_ino != leader.ino || ::fstatat(memberDir.get(), memberName.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0 ||
            b.st_dev != member.dev || b.st_ino != member.ino) {
            warnings_.push_back(Why(member.target, "not linked again: the files restored were changed"));
            continue;
        }
        // linkat cannot take a name in use. Linking under a temporary name and renaming over the
        // member leaves no moment, and no failure, in which the member's name is gone.
        const std::string temp = TempName();
        if (::linkat(leaderDir.get(), leaderName.c_str(), memberDir.get(), temp.c_str(), 0) != 0) {
            warnings_.push_back(WhyErrno(member.target, "cannot be linked again to " + PrintableText(leader.target), errno));
            continue;
        }
        if (::renameat(memberDir.get(), temp.c_str(), memberDir.get(), memberName.c_str()) != 0) {
            warnings_.push_back(WhyErrno(member.target, "cannot be linked again", errno));
            ::unlinkat(memberDir.get(), temp.c_str(), 0);
            continue;
        }
        // The name now leads to the leader's inode. Without this, FileAttributes would take the
        // member for a changed file and refuse it.
        member.dev = leader.dev;
        member.ino = leader.ino;
    }
}

// Decides by the restore mode, without a warning when the answer is no. A name whose status cannot
// be read counts as absent, and the modes for existing files alone then say no.
bool TAttributesApplier::TImpl::MayReplace(const TAttrRecord& r, int dir, const std::string& name, bool& present)
{
    struct stat st {};
    present = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (!present)
        return o_.mode != rmExisting && o_.mode != rmExistingNewer;
    // A folder is never given up for a link or FIFO, whatever the mode.
    if (S_ISDIR(st.st_mode))
        return false;
    switch (o_.mode) {
    case rmNoOverwrite: return false;
    case rmNewer:
    case rmExistingNewer:
        // Equal times are not newer: a record at 100 s and 5 ns replaces an entry at 100 s and 3
        // ns, but not one at 100 s and 5 ns.
        return r.mtimeSec > st.st_mtim.tv_sec ||
               (r.mtimeSec == st.st_mtim.tv_sec && r.mtimeNsec > static_cast<std::uint32_t>(st.st_mtim.tv_nsec));
    default: return true;
    }
}

// Makes the folder or accepts the one that stands there, and notes it in folderTargets_.
// Attributes wait for FolderAttributes, as FIFOs and links may still go into it.
void TAttributesApplier::TImpl::MakeFolder(const TAttrRecord& r)
{
    const std::string target = TargetOf(r);
    if (target.empty())
        return;
    std::string name;
    const int dir = CachedParent(target, o_.mode != rmExisting && o_.mode != rmExistingNewer, name);
    if (dir < 0)
        return;
    struct stat st {};
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            warnings_.push_back(Why(target, "something other than a folder stands there"));
            return;
        }
        const bool newer = r.mtimeSec > st.st_mtim.tv_sec;
        if (o_.mode == rmNoOverwrite || ((o_.mode == rmNewer || o_.mode == rmExistingNewer) && !newer))
            return;  // an existing folder is left as it is
    } else {
        if (o_.mode == rmExisting || o_.mode == rmExistingNewer)
            return;
        // Private until FolderAttributes gives the stored mode, yet open to its owner, so that
        // entries can be made in it even when the stored mode forbids writing.
        if (::mkdirat(dir, name.c_str(), 0700) != 0) {
            warnings_.push_back(WhyErrno(target, "cannot make the folder", errno));
            return;
        }
    }
    folderTargets_[r.path] = target;
}

void TAttributesApplier::TImpl::FolderAttributes(const TAttrRecord& r)
{
    const auto it = folderTargets_.find(r.path);
    if (it == folderTargets_.end())
        return;
    std::string name;
    const int dir = CachedParent(it->second, false, name);
    if (dir < 0)
        return;
    // Opened for reading and not with O_PATH, because fchmod and futimens refuse an O_PATH
    // descriptor.
    TFd fd(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) {
        warnings_.push_back(WhyErrno(it->second, "cannot open the folder", errno));
        return;
    }
    SetOwnerModeTimes(fd.get(), r, it->second, &st);
}

// The caller owns the descriptor returned. It does not come from CachedParent, as MakeLink empties
// that map. A refusal by the restore mode gives -1 with no warning.
int TAttributesApplier::TImpl::OpenNewPlace(const TAttrRecord& r, std::string& target, std::string& name)
{
    target = TargetOf(r);
    if (target.empty())
        return -1;
    TFd dir(OpenParent(target, true, name));
    bool present = false;
    if (dir.get() < 0 || !MayReplace(r, dir.get(), name, present))
        return -1;
    return dir.Release();
}

void TAttributesApplier::TImpl::MakeFifo(const TAttrRecord& r)
{
    std::string target;
    std::string name;
    TFd dir(OpenNewPlace(r, target, name));
    if (dir.get() < 0)
        return;
    const std::string temp = TempName();
    if (::mkfifoat(dir.get(), temp.c_str(), 0600) != 0) {
        warnings_.push_back(WhyErrno(target, "cannot make the FIFO", errno));
        return;
    }
    // Set while it has a fresh name no one else knows, then renamed.
    TFd fd(::openat(dir.get(), temp.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    // With no status passed, owner and mode are set without a comparison. O_NONBLOCK above lets
    // the open return at once, where a FIFO opened for reading would wait for a writer.
    if (fd.get() >= 0)
        SetOwnerModeTimes(fd.get(), r, target, nullptr);
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
        warnings_.push_back(WhyErrno(target, "cannot put the FIFO in place", errno));
        ::unlinkat(dir.get(), temp.c_str(), 0);
    }
}

void TAttributesApplier::TImpl::MakeLink(const TAttrRecord& r)
{
    std::string target;
    std::string name;
    TFd dir(OpenNewPlace(r, target, name));
    if (dir.get() < 0)
        return;
    // symlinkat cannot replace an existing name, so the link is finished under a temporary one and
    // the old entry stays until the rename.
    const std::string temp = TempName();
    if (::symlinkat(r.target.c_str(), dir.get(), temp.c_str()) != 0) {
        warnings_.push_back(WhyErrno(target, "cannot make the link", errno));
        return;
    }
    // Acts on the link itself and not on what it points to. Linux links have no mode of their own
    // to set, so owner and time are all there is.
    if (o_.asRoot && ::fchownat(dir.get(), temp.c_str(), UidOf(r), GidOf(r), AT_SYMLINK_NOFOLLOW) != 0)
        warnings_.push_back(WhyErrno(target, "cannot give the link its owner", errno));
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(r.mtimeSec), static_cast<long>(r.mtimeNsec)}};
    (void)::utimensat(dir.get(), temp.c_str(), times, AT_SYMLINK_NOFOLLOW);
    // A rename replaces the name itself: whatever stood there is never followed.
    if (::renameat(dir.get(), temp.c_str(), dir.get(), name.c_str()) != 0) {
        warnings_.push_back(WhyErrno(target, "cannot put the link in place", errno));
        ::unlinkat(dir.get(), temp.c_str(), 0);
        return;
    }
    // From here on OpenParent refuses targets below this one, later links of the same archive
    // included.
    madeLinks_.insert(target);
    // Nothing is reached through it, not even from a folder held open.
    parents_.clear();
}

// With records null no folder, FIFO or link is made, but the restored files still go through
// FileAttributes for their fallback mode.
void TAttributesApplier::TImpl::Run(const std::vector<TAttrRecord>* records, std::vector<TRestoredFile>& restored)
{
    if (!o_.targetPath.empty()) {
        // The chosen folder itself may be reached through a link; the ban on links starts below
        // it.
        root_.Reset(::open(prefix_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        // Nothing was restored into it, or it cannot be opened: made first.
        if (records != nullptr && root_.get() < 0 && MakeFolders(ExtractFileDir(o_.targetPath)) == 0)
            root_.Reset(::open(prefix_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    }
    // Folders are made only where the stored tree is kept.
    const bool folders = records != nullptr && (o_.targetPath.empty() || o_.fullPath);
    // Points into *records, which must not change while this pass runs.
    std::vector<const TAttrRecord*> folderRecords;
    if (folders)
        for (const TAttrRecord& r : *records)
            if (r.kind == TAttrKind::Folder && Takes(r))
                folderRecords.push_back(&r);
    // Parents come first so that each is made from its own record. If OpenParent made one on the
    // way to a child, its record would then meet an existing folder, which rmNoOverwrite leaves
    // without its attributes.
    std::stable_sort(folderRecords.begin(), folderRecords.end(),
                     [](const TAttrRecord* a, const TAttrRecord* b) { return Depth(a->path) < Depth(b->path); });
    for (const TAttrRecord* r : folderRecords)
        MakeFolder(*r);
    // Before the attributes, so that they are set on the inode the linked names end up sharing.
    HardLinks(restored);
    for (TRestoredFile& file : restored)
        if (!file.given)
            FileAttributes(file);
    // FIFOs go before links, since a link that stands already would bar the targets below it.
    if (records != nullptr) {
        for (const TAttrRecord& r : *records)
            if (r.kind == TAttrKind::Fifo && Takes(r))
                MakeFifo(r);
        for (const TAttrRecord& r : *records)
            if (r.kind == TAttrKind::Link && Takes(r))
                MakeLink(r);
    }
    // Deepest first: a parent given a mode without search permission would otherwise shut the way
    // to the folders below it.
    for (auto it = folderRecords.rbegin(); it != folderRecords.rend(); ++it)
        FolderAttributes(**it);
}

TApplyOptions ApplyOptionsOf(const TRestoreOptions& options, const std::string& targetPath)
{
    TApplyOptions apply;
    apply.targetPath = targetPath;
    apply.fullPath = options.fullPath;
    apply.mode = options.mode;
    apply.takes = options.takes;
    // The effective user counts, as that is the one the system checks when an owner is changed.
    apply.asRoot = ::geteuid() == 0;
    return apply;
}

TAttributesApplier::TAttributesApplier(TApplyOptions options, std::vector<std::string>& warnings)
    : impl_(std::make_unique<TImpl>(std::move(options), warnings))
{
}

// Defined here, where TImpl is complete; unique_ptr cannot delete it from the header.
TAttributesApplier::~TAttributesApplier() = default;

// Needs neither Finish nor an open root_, since it works on the caller's descriptor alone; shown
// serves only the warnings.
void TAttributesApplier::GiveFile(int fd, const TAttrRecord& record, const std::string& shown, const struct stat* now)
{
    impl_->SetOwnerModeTimes(fd, record, shown, now);
}

TFileOwner TAttributesApplier::OwnerOf(const TAttrRecord& record)
{
    return impl_->OwnerOf(record);
}

void TAttributesApplier::XattrsRefused(const std::string& shown, int err)
{
    impl_->XattrsRefused(shown, err);
}

bool TAttributesApplier::AsRoot() const
{
    return impl_->AsRoot();
}

void TAttributesApplier::Finish(const std::vector<TAttrRecord>* records, std::vector<TRestoredFile>& restored)
{
    impl_->Run(records, restored);
}

}  // namespace backup
