/*
 * Builds the hidden side names and recognizes them again. The temporary, lock and journal names
 * all come from SideFileName and differ only in the tag; the tests work on the name alone and
 * never look at the disk. TempFileOwner reads back the process id that TempFilePrefix wrote, and
 * ProcessAlive tells whether that process still runs.
 */
#include "format/side_files.h"

#include "platform/file_system.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <functional>
#include <unistd.h>

namespace backup {

namespace {

constexpr char kTempTag[] = ".bck-tmp-";
constexpr char kLockTag[] = ".bck-lock";
constexpr char kJournalTag[] = ".bck-journal";
// The longest tag and its six letters: ".bck-tmp-" + a pid + "-XXXXXX".
constexpr std::size_t kLongestTag = 9 + 10 + 1 + 6;

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

std::string SideFileName(const std::string& fileName, const std::string& tag)
{
    std::string base = ExtractFileName(fileName);
    // The longest tag is reserved whatever tag is asked for, so an archive's name is shortened
    // alike for its lock and its journal. With a NAME_MAX of 255 this leaves 255 - 1 (the dot) -
    // 26 = 228 bytes.
    const std::size_t room = NAME_MAX - 1 - kLongestTag;
    if (base.size() > room) {
        char hash[20];
        std::snprintf(hash, sizeof hash, "~%016zx", std::hash<std::string>{}(base));
        // The 17 bytes are "~" and 16 hex digits: 211 bytes of the name and the hash fill the 228.
        base = base.substr(0, room - 17) + hash;
    }
    return ExtractFilePath(fileName) + "." + base + tag;
}

std::string TempFilePrefix(const std::string& fileName)
{
    return SideFileName(fileName, std::string(kTempTag) + std::to_string(::getpid()) + "-");
}

std::string LockFileName(const std::string& archiveName)
{
    return SideFileName(archiveName, kLockTag);
}

std::string JournalFileName(const std::string& archiveName)
{
    return SideFileName(archiveName, kJournalTag);
}

std::string LockOfJournal(const std::string& journalPath)
{
    // The path must end in the journal tag, which is cut off by length and not checked.
    return journalPath.substr(0, journalPath.size() - (sizeof kJournalTag - 1)) + kLockTag;
}

bool IsJournalName(const std::string& name)
{
    return !name.empty() && name[0] == '.' && EndsWith(name, kJournalTag);
}

std::optional<pid_t> TempFileOwner(const std::string& name)
{
    if (name.empty() || name[0] != '.')
        return std::nullopt;
    const std::size_t tag = name.rfind(kTempTag);
    if (tag == std::string::npos)
        return std::nullopt;
    std::size_t i = tag + sizeof kTempTag - 1;
    pid_t pid = 0;
    std::size_t digits = 0;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9' && digits < 10) {
        pid = pid * 10 + (name[i] - '0');
        ++i;
        ++digits;
    }
    // Exactly six characters must follow the dash, so ".a.bck-tmp-123-AbCdEf" gives 123.
    if (digits == 0 || i >= name.size() || name[i] != '-' || name.size() - i - 1 != 6)
        return std::nullopt;
    return pid;
}

bool IsSideFileName(const std::string& name)
{
    if (name.empty() || name[0] != '.')
        return false;
    return EndsWith(name, kLockTag) || EndsWith(name, kJournalTag) || TempFileOwner(name).has_value();
}

bool ProcessAlive(pid_t pid)
{
    // Signal 0 only tests for the process. EPERM means it exists under another user, so only ESRCH
    // counts as gone; 0 and negative ids would address process groups.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

}  // namespace backup
