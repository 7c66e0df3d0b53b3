/*
 * Turns fuzz inputs into volume files in a scratch folder, then walks that folder after a run to
 * check and delete what is there. It also picks a thread count from the input and lends out codecs
 * and components that live as long as the process. Failed checks go to Finding, which aborts, so
 * code after such a call can rely on the check having held. Aborting skips static destructors, so
 * the scratch folder stays on disk after a finding.
 */
#include "fuzz_support.h"

#include "format/archive_format.h"
#include "component/backup.h"
#include "codec/chunk_codec.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace fs = std::filesystem;

namespace fuzzing {

namespace {

std::string ScratchParent()
{
    struct stat st {};
    // Both rights are needed to create entries in a folder; without them, or without the folder,
    // the temporary folder serves.
    if (::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/dev/shm", W_OK | X_OK) == 0)
        return "/dev/shm";
    return fs::temp_directory_path().string();
}

struct TScratch {
    std::string path;
    TScratch()
    {
        // mkdtemp overwrites the six X in place, so pattern holds the real path afterwards.
        std::string pattern = ScratchParent() + "/bck-fuzz-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            Finding("cannot make a scratch folder");
        path = pattern;
    }
    ~TScratch()
    {
        std::error_code ec;
        // Each entry gets its owner rights before the iterator moves on and opens it, since a
        // restored folder may lack them. Errors go to ec because a destructor must not throw.
        for (auto it = fs::recursive_directory_iterator(path, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(path, ec);
    }
};

// What one walk of the scratch folder checks of every entry it removes.
struct TCheck {
    // References only: the caller's lists must outlive the walk.
    const std::vector<std::string>& allowedTop;
    const std::string& inside;
    std::string_view input;
};

bool IsDots(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

void CannotEmpty(const std::string& rel)
{
    Finding("cannot empty the scratch folder at " + rel + ": " + std::strerror(errno));
}

// Removes name from the folder dirFd, which a restored folder may have left
// without the rights to do so.
void RemoveEntry(int dirFd, const char* name, int flags, const std::string& rel)
{
    if (::unlinkat(dirFd, name, flags) == 0)
        return;
    // Only missing rights are worth a second try. errno is tested first, before fchmod can
    // overwrite it.
    if ((errno != EACCES && errno != EPERM) || ::fchmod(dirFd, 0700) != 0 || ::unlinkat(dirFd, name, flags) != 0)
        CannotEmpty(rel);
}

// Checks and removes everything below the open folder fd (which it closes);
// rel is the folder's path below the scratch folder, "" for that itself.
void CheckAndRemoveBelow(int fd, const std::string& rel, const TCheck& check)
{
    // From here the stream owns fd and closedir closes it; only when fdopendir fails is fd still
    // to be closed by hand.
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        CannotEmpty(rel);
    }
    // Names first: removing while reading a folder may skip entries.
    std::vector<std::pair<std::string, unsigned char>> entries;
    while (const dirent* e = ::readdir(dir)) {
        if (!IsDots(e->d_name))
            entries.emplace_back(e->d_name, e->d_type);
    }
    const int dirFd = ::dirfd(dir);
    for (auto& [name, type] : entries) {
        // Some file systems do not report a type while listing. Whatever is neither folder nor
        // regular file counts as a link here, since all of those are simply unlinked.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                CannotEmpty(rel + "/" + name);
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        const std::string path = rel.empty() ? name : rel + "/" + name;
        // Names are compared at the top level only. With inside "out", "out/x" passes because
        // "out" did, while a top-level "x" is a finding.
        if (rel.empty()) {
            bool allowed = name == check.inside;
            for (const std::string& a : check.allowedTop)
                allowed = allowed || name == a;
            if (!allowed)
                Finding("written outside the target folder: " + path);
        }
        // The restore's temporary files: the prefix and six characters.
        if (type == DT_REG && name.size() == 19 && name.rfind(".bck-restore-", 0) == 0 &&
            check.input.find(name) == std::string_view::npos)
            Finding("a temporary file was left behind: " + path);
        if (type == DT_DIR) {
            // O_NOFOLLOW keeps the walk from leaving the scratch folder through a link. A folder
            // restored without read rights is given 0700 and opened once more.
            int child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0 && errno == EACCES && ::fchmodat(dirFd, name.c_str(), 0700, 0) == 0)
                child = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (child < 0)
                CannotEmpty(path);
            // The call empties the child and closes its descriptor; AT_REMOVEDIR below works only
            // on an empty folder.
            CheckAndRemoveBelow(child, path, check);
            RemoveEntry(dirFd, name.c_str(), AT_REMOVEDIR, path);
        } else {
            RemoveEntry(dirFd, name.c_str(), 0, path);
        }
    }
    ::closedir(dir);
}

void WriteWhole(const std::string& path, std::string_view bytes)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        Finding("cannot write a volume into the scratch folder: " + path);
    // write may take fewer bytes than offered, so the loop goes on from done. A result of 0 counts
    // as failure, or the loop might never end.
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0) {
            ::close(fd);
            Finding("cannot write a volume into the scratch folder: " + path);
        }
        done += static_cast<std::size_t>(put);
    }
    ::close(fd);
}

}  // namespace

void Finding(const std::string& what)
{
    std::fprintf(stderr, "FINDING: %s\n", what.c_str());
    std::abort();
}

std::vector<std::string_view> SplitVolumes(std::string_view input)
{
    std::vector<std::string_view> volumes;
    // Stops after three separators, so the last volume keeps any further ones as data: a, b, c, d
    // and e joined by "#VOL#" give "a", "b", "c" and "d#VOL#e". An empty input gives one empty
    // volume.
    while (volumes.size() + 1 < kMaxVolumes) {
        const std::size_t at = input.find(kVolumeSeparator);
        if (at == std::string_view::npos)
            break;
        volumes.push_back(input.substr(0, at));
        input.remove_prefix(at + kVolumeSeparator.size());
    }
    volumes.push_back(input);
    return volumes;
}

const std::string& ScratchFolder()
{
    // Made at the first call and removed by its destructor at normal exit.
    static TScratch scratch;
    return scratch.path;
}

std::string WriteVolumes(const std::vector<std::string_view>& volumes, const std::string& name)
{
    const std::string first = ScratchFolder() + "/" + name;
    // Visits all four slots whatever the count: two volumes write slots 0 and 1 and unlink slots 2
    // and 3. A file that was not there is no error.
    for (std::size_t i = 0; i < kMaxVolumes; ++i) {
        const std::string path = i == 0 ? first : backup::VolumeName(first, static_cast<unsigned>(i + 1));
        if (i < volumes.size())
            WriteWhole(path, volumes[i]);
        else if (::unlink(path.c_str()) != 0 && errno != ENOENT)
            Finding("cannot remove an old volume from the scratch folder: " + path);
    }
    return first;
}

void CheckAndClearScratch(const std::vector<std::string>& allowedTop, const std::string& inside, std::string_view input)
{
    const int fd = ::open(ScratchFolder().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        CannotEmpty(ScratchFolder());
    // The walk takes over fd and closes it.
    CheckAndRemoveBelow(fd, {}, TCheck{allowedTop, inside, input});
}

unsigned ThreadsFor(std::string_view input)
{
    // FNV-1a over the size and at most 64 bytes spread over the input: a
    // hash of every byte cost a few per cent of a run.
    std::uint32_t hash = 2166136261u;
    const auto mix = [&hash](std::uint8_t b) { hash = (hash ^ b) * 16777619u; };
    // Mixes the size from its low byte up: 300 mixes 44, then 1. A size of 0 mixes nothing.
    for (std::size_t n = input.size(); n != 0; n >>= 8)
        mix(static_cast<std::uint8_t>(n));
    // Rounding the step up keeps the samples to 64 at most: 640 bytes give step 11 and 59 samples,
    // while inputs under 64 bytes are read whole.
    const std::size_t step = input.size() / 64 + 1;
    for (std::size_t i = 0; i < input.size(); i += step)
        mix(static_cast<std::uint8_t>(input[i]));
    // The lowest bit decides. An empty input leaves the odd starting value as it is and so gets 2.
    return (hash & 1u) != 0 ? 2 : 1;
}

backup::TCodecContext& SharedCodec(unsigned threads)
{
    static const auto make = [](unsigned n) {
        auto codec = std::make_unique<backup::TCodecContext>();
        codec->SetThreads(n);
        return codec;
    };
    // The first call makes both codecs, whichever is asked for. A count other than 2 gets the
    // single-threaded one.
    static const std::unique_ptr<backup::TCodecContext> one = make(1);
    static const std::unique_ptr<backup::TCodecContext> two = make(2);
    return threads == 2 ? *two : *one;
}

backup::TBackupFile& SharedComponent(unsigned threads)
{
    // Declared before the components, which are given its address: statics are destroyed in
    // reverse order, so the host outlives them.
    static backup::THeadlessHost host;
    static const auto make = [](unsigned n) {
        auto f = std::make_unique<backup::TBackupFile>(nullptr, &host);
        f->Threads = n;
        f->OnError = [](backup::TObject*, int, const std::string&) {};
        f->OnEntryError = [](backup::TObject*, const std::string&) {};
        return f;
    };
    static const std::unique_ptr<backup::TBackupFile> one = make(1);
    static const std::unique_ptr<backup::TBackupFile> two = make(2);
    return threads == 2 ? *two : *one;
}

std::pair<std::string_view, std::string_view> SplitAt(std::string_view input, char separator)
{
    const std::size_t at = input.find(separator);
    if (at == std::string_view::npos)
        return {input, {}};
    // Later separators stay in the second half: "a|b|c" split at '|' gives "a" and "b|c". "a" and
    // "a|" give the same result.
    return {input.substr(0, at), input.substr(at + 1)};
}

}  // namespace fuzzing
