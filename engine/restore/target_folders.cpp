#include "restore/target_folders.h"

#include "platform/fault_point.h"
#include "platform/file_system.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

// Folders held open along the last path; deeper ones are opened for each
// file, so a name of thousands of parts cannot use up the descriptors.
constexpr std::size_t kHeldLevels = 64;
// A folder is never this deep below the system's root.
constexpr int kMaxClimb = PATH_MAX;

constexpr int kFolderFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::atomic<bool> gPathsFromProc{true};

std::shared_ptr<const TFd> Held(int fd)
{
    return std::make_shared<const TFd>(fd);
}

int OpenFolderAt(int parent, const char* name, int flags)
{
    return InjectedFault(TFileOp::Open) ? -1 : ::openat(parent, name, flags);
}

// Where the system says an open file is now, read in procFds (the
// process's /proc/self/fd, held open); false when it cannot tell.
bool CurrentPath(int procFds, int fd, std::string& path)
{
    if (procFds < 0 || !gPathsFromProc.load(std::memory_order_relaxed))
        return false;
    char buffer[PATH_MAX];
    const ssize_t n = ::readlinkat(procFds, std::to_string(fd).c_str(), buffer, sizeof buffer);
    if (n <= 0 || static_cast<std::size_t>(n) >= sizeof buffer || buffer[0] != '/')
        return false;
    path.assign(buffer, static_cast<std::size_t>(n));
    return true;
}

std::string RealPath(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string result(real);
    std::free(real);
    return result;
}

bool IsInside(const std::string& real, const std::string& realRoot)
{
    if (realRoot == "/")
        return true;
    return real == realRoot || (real.size() > realRoot.size() && real.compare(0, realRoot.size(), realRoot) == 0 &&
                                real[realRoot.size()] == '/');
}

std::optional<TFileId> IdOf(int fd)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return TFileId{st.st_dev, st.st_ino};
}

// Without /proc: climbs from the folder fd through ".." until it meets the
// root (inside) or the top of the tree (outside).
bool ClimbsTo(int fd, const TFileId& root)
{
    std::optional<TFileId> id = IdOf(fd);
    std::unique_ptr<TFd> held;
    int current = fd;
    for (int step = 0; id && step < kMaxClimb; ++step) {
        if (*id == root)
            return true;
        auto up = std::make_unique<TFd>(::openat(current, "..", kFolderFlags));
        if (up->get() < 0)
            return false;
        const std::optional<TFileId> upId = IdOf(up->get());
        if (!upId || *upId == *id)
            return false;  // the top, and the root was not on the way
        id = upId;
        held = std::move(up);
        current = held->get();
    }
    return false;
}

}  // namespace

void SetFolderPathsFromProc(bool use)
{
    gPathsFromProc.store(use, std::memory_order_relaxed);
}

TTargetFolders::TTargetFolders(const std::string& root) : root_(root)
{
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    prefix_ = root_.empty() || root_ == "/" ? root_ : root_ + "/";
}

bool TTargetFolders::PartsBelowRoot(const std::string& path, std::vector<std::string_view>& parts) const
{
    parts.clear();
    if (root_.empty() || path.size() <= prefix_.size() || path.compare(0, prefix_.size(), prefix_) != 0)
        return false;
    const std::string_view rest(path);
    std::size_t start = prefix_.size();
    for (;;) {
        const std::size_t end = rest.find('/', start);
        const std::string_view part = rest.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // A name the host made up may step about: it is then taken as a
        // path like any other, not as a place below the folder.
        if (part.empty() || part == "." || part == "..") {
            parts.clear();
            return false;
        }
        parts.push_back(part);
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

TTargetFolders::TResult TTargetFolders::Place(const std::string& path, bool make)
{
    return PartsBelowRoot(path, parts_) ? Contained(path, parts_, make) : Elsewhere(path, make);
}

bool TTargetFolders::OpenRoot(bool make, TResult& result)
{
    if (rootFd_ != nullptr)
        return true;
    // The chosen folder is the user's own path: links in it are followed,
    // once; from here on it is held open.
    if (make) {
        std::string failed;
        if (const int err = MakeFolders(root_, &failed); err != 0) {
            result.state = TState::Failed;
            result.where = failed;
            result.error = err;
            result.rootFailed = true;
            return false;
        }
    }
    const int fd = OpenFolderAt(AT_FDCWD, root_.c_str(), kFolderFlags);
    if (fd < 0) {
        result.state = make ? TState::Failed : TState::Missing;
        result.where = root_;
        result.error = errno;
        result.rootFailed = true;
        return false;
    }
    rootFd_ = Held(fd);
    procFds_.Reset(::open("/proc/self/fd", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!CurrentPath(procFds_.get(), fd, realRoot_))
        realRoot_ = RealPath(root_);
    if (const std::optional<TFileId> id = IdOf(fd))
        rootId_ = *id;
    return true;
}

TTargetFolders::TResult TTargetFolders::Contained(const std::string& path,
                                                  const std::vector<std::string_view>& parts, bool make)
{
    TResult result;
    if (!OpenRoot(make, result))
        return result;
    const std::size_t folders = parts.size() - 1;
    std::size_t kept = 0;
    while (kept < chain_.size() && kept < folders && chain_[kept].name == parts[kept])
        ++kept;
    chain_.erase(chain_.begin() + static_cast<std::ptrdiff_t>(kept), chain_.end());

    std::shared_ptr<const TFd> folder = kept == 0 ? rootFd_ : chain_[kept - 1].fd;
    bool made = kept != 0 && chain_[kept - 1].made;
    if (kept < folders) {
        // What is shown of the folders, only where one is opened.
        std::string shown = prefix_;
        for (std::size_t i = 0; i < kept; ++i)
            shown.append(parts[i]).append("/");
        // Nothing is made in a held folder that was moved out since.
        if (make && kept != 0 && !Inside(folder->get())) {
            result.state = TState::MovedOut;
            result.where = shown;
            return result;
        }
        for (std::size_t i = kept; i < folders; ++i) {
            const std::string name(parts[i]);
            shown += name;
            std::shared_ptr<const TFd> next = OpenPart(folder->get(), name, shown, make, made, result);
            if (next == nullptr)
                return result;
            folder = std::move(next);
            if (i != 0 && i <= chain_.size() && chain_[i - 1].made)
                chain_[i - 1].taken.insert(name);
            if (chain_.size() == i && chain_.size() < kHeldLevels)
                chain_.push_back({name, folder, made, {}});
            shown += "/";
        }
    }
    result.state = TState::Open;
    result.place = {folder, std::string(parts.back()), path, true, made};
    return result;
}

std::shared_ptr<const TFd> TTargetFolders::OpenPart(int parent, const std::string& name, const std::string& shown,
                                                    bool make, bool& made, TResult& result)
{
    made = false;
    const auto fail = [&](int err) {
        result.state = make ? TState::Failed : TState::Missing;
        result.where = shown;
        result.error = err;
        return nullptr;
    };
    // Made first when making: the lookup before found it missing, mostly.
    if (make) {
        if (!InjectedFault(TFileOp::MakeFolder) && ::mkdirat(parent, name.c_str(), 0777) == 0)
            made = true;
        else if (errno != EEXIST)
            return fail(errno);
    }
    // Not through a link: a link is looked at below before it is followed.
    const int fd = OpenFolderAt(parent, name.c_str(), kFolderFlags | O_NOFOLLOW);
    if (fd >= 0)
        return Held(fd);
    const int err = errno;
    if (err != ENOTDIR && err != ELOOP)
        return fail(err);
    struct stat st {};
    if (::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(st.st_mode))
        return fail(ENOTDIR);  // a file in the way

    // A link: followed only to what lies inside, judged on what was opened.
    const int target = OpenFolderAt(parent, name.c_str(), O_PATH | O_CLOEXEC);
    if (target < 0 || !Inside(target)) {
        if (target >= 0)
            ::close(target);
        result.state = TState::LinkOut;
        result.where = shown;
        return nullptr;
    }
    std::shared_ptr<const TFd> held = Held(target);
    if (!IdOf(target))
        return fail(ENOTDIR);  // a link to a file
    return held;
}

TTargetFolders::TResult TTargetFolders::Elsewhere(const std::string& path, bool make)
{
    TResult result;
    const std::string dir = ExtractFileDir(path);
    if (elsewhereFd_ == nullptr || dir != elsewhereDir_) {
        const char* name = dir.empty() ? "." : dir.c_str();
        int fd = OpenFolderAt(AT_FDCWD, name, kFolderFlags);
        if (fd < 0 && make) {
            std::string failed;
            if (const int err = MakeFolders(dir, &failed); err != 0) {
                result.state = TState::Failed;
                result.where = failed;
                result.error = err;
                return result;
            }
            fd = OpenFolderAt(AT_FDCWD, name, kFolderFlags);
        }
        if (fd < 0) {
            result.state = make ? TState::Failed : TState::Missing;
            result.where = dir;
            result.error = errno;
            return result;
        }
        elsewhereFd_ = Held(fd);
        elsewhereDir_ = dir;
    }
    result.state = TState::Open;
    result.place = {elsewhereFd_, ExtractFileName(path), path, false, false};
    return result;
}

bool TTargetFolders::Inside(int fd) const
{
    std::string now;
    if (!realRoot_.empty() && CurrentPath(procFds_.get(), fd, now))
        return IsInside(now, realRoot_);
    return ClimbsTo(fd, rootId_);
}

bool TTargetFolders::StillInside(const TFilePlace& place) const
{
    return !place.contained || Inside(place.Dir());
}

std::size_t TTargetFolders::LevelOf(const TFilePlace& place) const
{
    if (place.contained && place.madeByRun)
        for (std::size_t i = chain_.size(); i-- > 0;)
            if (chain_[i].fd == place.folder)
                return chain_[i].made ? i : chain_.size();
    return chain_.size();
}

bool TTargetFolders::KnownVacant(const TFilePlace& place) const
{
    const std::size_t level = LevelOf(place);
    return level < chain_.size() && chain_[level].taken.count(place.name) == 0;
}

void TTargetFolders::Took(const TFilePlace& place)
{
    if (const std::size_t level = LevelOf(place); level < chain_.size())
        chain_[level].taken.insert(place.name);
}

}  // namespace backup
