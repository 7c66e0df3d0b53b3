/*
 * Decides which folders and files a backup passes over, and words the outcome for the user. The
 * constructor fixes the cache and Trash paths; LeavesFolderOut then judges a folder by path and
 * name, and LeavesListedFolderOut judges it again once its listing exists. Folders and files share
 * the pattern test in Matches. Folder paths passed in must end with a slash, because names are
 * appended to them directly.
 */
#include "backup/selection_rules.h"

#include "platform/unique_fd.h"
#include "platform/wildcard.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

const char* LeftOutKindName(TLeftOutKind kind, bool many)
{
    switch (kind) {
    case TLeftOutKind::CacheFolder: return many ? "cache folders" : "cache folder";
    case TLeftOutKind::Trash: return many ? "Trash folders" : "Trash folder";
    case TLeftOutKind::Excluded: return "excluded";
    case TLeftOutKind::Hidden: return many ? "hidden folders" : "hidden folder";
    case TLeftOutKind::Socket: return many ? "sockets" : "socket";
    case TLeftOutKind::Device: return many ? "devices" : "device";
    case TLeftOutKind::Pipe: return many ? "pipes" : "pipe";
    }
    return "left out";
}

std::string LeftOutSummary(const std::vector<TLeftOut>& leftOut)
{
    std::string line;
    // Kinds come out in enumerator order, whatever order the items were met in. The loop ends at
    // Pipe, so a kind declared after it would not be counted. Two sockets and one pipe give "left
    // out: 2 sockets, 1 pipe".
    for (int k = 0; k <= static_cast<int>(TLeftOutKind::Pipe); ++k) {
        const auto kind = static_cast<TLeftOutKind>(k);
        const auto n = std::count_if(leftOut.begin(), leftOut.end(), [kind](const TLeftOut& item) { return item.kind == kind; });
        if (n == 0)
            continue;
        line += line.empty() ? "left out: " : ", ";
        line += std::to_string(n) + ' ' + LeftOutKindName(kind, n != 1);
    }
    return line;
}

std::string UserXdgFolder(const char* variable, const char* fallback)
{
    std::string folder;
    if (const char* value = std::getenv(variable); value != nullptr && value[0] == '/')
        folder = value;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        folder = std::string(home) + '/' + fallback;
    else
        return {};
    // Exactly one slash must end the result, since LeavesFolderOut compares whole strings:
    // "/var/c//" becomes "/var/c/".
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder + '/';
}

bool IsValidCacheTag(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging on a pipe that bears the tag's name; the fstat below
    // then turns away whatever is not a regular file.
    const TFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0)
        return false;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    // Less the terminating zero, which the file does not contain.
    constexpr std::size_t kLength = sizeof kCacheTagSignature - 1;
    char head[kLength];
    std::size_t got = 0;
    // A read may return less than asked, so it repeats until the signature's length is reached; a
    // shorter file ends in a read of 0 and is no tag.
    while (got < kLength) {
        const ssize_t n = read(fd.get(), head + got, kLength - got);
        if (n <= 0)
            return false;
        got += static_cast<std::size_t>(n);
    }
    return std::memcmp(head, kCacheTagSignature, kLength) == 0;
}

namespace {

// A ".Trash" folder counts only at the top of a mount (its parent on
// another device than the parent's parent, or the root).
bool AtTopOfMount(const std::string& dir)
{
    struct stat here {}, up {};
    if (stat(dir.c_str(), &here) != 0 || stat((dir + "..").c_str(), &up) != 0)
        return false;
    // The root is its own parent, so there both stats give the same inode.
    return here.st_dev != up.st_dev || here.st_ino == up.st_ino;
}

// The digits are required: ".Trash-" and ".Trash-1a" are ordinary names. The numbered form counts
// in every folder, so only a plain ".Trash" costs the stat calls.
bool IsTrashName(const std::string& dir, const std::string& name)
{
    // ".Trash-1000": the Trash of user 1000 on a mount.
    if (name.size() > 7 && name.compare(0, 7, ".Trash-") == 0 &&
        name.find_first_not_of("0123456789", 7) == std::string::npos)
        return true;
    return name == ".Trash" && AtTopOfMount(dir);
}

}  // namespace

TSelectionRules::TSelectionRules(bool skipHidden, bool includeCaches, std::vector<std::string> excludes)
    : skipHidden_(skipHidden), includeCaches_(includeCaches), excludes_(std::move(excludes))
{
    // With caches included both paths stay empty, and LeavesFolderOut returns before it would look
    // at them.
    if (!includeCaches_) {
        cacheHome_ = UserXdgFolder("XDG_CACHE_HOME", ".cache");
        const std::string data = UserXdgFolder("XDG_DATA_HOME", ".local/share");
        if (!data.empty())
            trashHome_ = data + "Trash/";
    }
}

bool TSelectionRules::Matches(const std::string& dir, const std::string& name, bool folder) const
{
    static constexpr TGlobOptions kPathOptions{false, true, TDotStarRule::Plain};
    for (const std::string& pattern : excludes_) {
        std::string_view p = pattern;
        if (!p.empty() && p.back() == '/') {
            if (!folder)
                continue;
            // Removed before the search for a slash, so "build/" is still matched by name, while
            // "/srv/tmp/" is matched as the path "/srv/tmp", which is how dir + name spells it.
            p.remove_suffix(1);
        }
        // An empty pattern, or a lone "/", matches nothing.
        if (p.empty())
            continue;
        if (p.find('/') == std::string_view::npos ? MatchesMask(name, p)
                                                  : MatchesGlob(dir + name, p, kPathOptions))
            return true;
    }
    return false;
}

bool TSelectionRules::LeavesFolderOut(const std::string& dir, const std::string& name, TLeftOutKind& why) const
{
    // The order of the tests settles the reason given: a dot-folder that also matches a pattern is
    // reported as Excluded. The reason is written only when the result is true.
    if (Matches(dir, name, true)) {
        why = TLeftOutKind::Excluded;
        return true;
    }
    if (skipHidden_ && IsHiddenName(name)) {
        why = TLeftOutKind::Hidden;
        return true;
    }
    // Taking caches lifts only the tests below; patterns and the dot-folder rule have already been
    // applied.
    if (includeCaches_)
        return false;
    // Compared by path: the walk spells folders as the entries do, from an
    // absolute path, so "$HOME/.cache/" is met as exactly that.
    const std::size_t length = dir.size() + name.size() + 1;
    // Compares piecewise to avoid building the joined path for every folder. "/home/u/" and
    // ".cache" give 8 + 6 + 1 = 15, the length of "/home/u/.cache/"; the final slash needs no
    // test, as the stored paths end with one.
    const auto is = [&](const std::string& folder) {
        return folder.size() == length && folder.compare(0, dir.size(), dir) == 0 &&
               folder.compare(dir.size(), name.size(), name) == 0;
    };
    if (!cacheHome_.empty() && is(cacheHome_)) {
        why = TLeftOutKind::CacheFolder;
        return true;
    }
    if ((!trashHome_.empty() && is(trashHome_)) || IsTrashName(dir, name)) {
        why = TLeftOutKind::Trash;
        return true;
    }
    return false;
}

bool TSelectionRules::LeavesListedFolderOut(const std::string& folder, const std::vector<TDirItem>& items,
                                            TLeftOutKind& why) const
{
    if (includeCaches_)
        return false;
    // Items are sorted by name: the tag is found without a scan, and only a
    // folder that has one costs a read.
    const auto it = std::lower_bound(items.begin(), items.end(), std::string_view(kCacheTagName),
                                     [](const TDirItem& item, std::string_view name) { return item.name < name; });
    // The search yields the first name not below the tag's, which may be another name or the end,
    // so both are ruled out before the file is opened.
    if (it == items.end() || it->name != kCacheTagName || it->kind != TDirItemKind::File ||
        !IsValidCacheTag(folder + kCacheTagName))
        return false;
    why = TLeftOutKind::CacheFolder;
    return true;
}

bool TSelectionRules::ExcludesFile(const std::string& dir, const std::string& name) const
{
    // Only patterns decide here: a dot-file is kept even with skipHidden_ set, and patterns ending
    // in a slash are passed over.
    return !excludes_.empty() && Matches(dir, name, false);
}

}  // namespace backup
