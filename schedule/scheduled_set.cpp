/*
 * Gives each backup set a stable identity and ID, keeps its schedule in an INI file named by that
 * ID, and works out when the set runs next. SetIdentity feeds ScheduleId, and that feeds
 * ScheduleFilePath, so loading, saving and removing reach one file however the path of an existing
 * set is spelled. A schedule passes CheckSchedule in both directions: ReadSchedule calls it after
 * parsing, SaveSchedule before it touches the disk. Nothing is cached between calls; the
 * environment and the file system are asked anew.
 */
#include "scheduled_set.h"

#include "backup/file_selection.h"
#include "ini_file.h"
#include "platform/file_system.h"
#include "platform/wildcard.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

constexpr char kSection[] = "Schedule";
constexpr char kScheduleExtension[] = ".ini";
constexpr std::size_t kMaxStemLength = 40;
const char* const kWeekdayNames[] = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};
const char* const kWeekdayWords[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Takes HOME only when it is an absolute path, else asks the password database for the real user's
// entry. getpwuid_r returns 0 with found still null when there is no entry, so both are tested.
// pw_dir points into the local buffer; returning a std::string copies it before the buffer goes.
std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/')
        return home;
    struct passwd pw {};
    struct passwd* found = nullptr;
    char buffer[4096];
    if (getpwuid_r(getuid(), &pw, buffer, sizeof buffer, &found) == 0 && found != nullptr && pw.pw_dir != nullptr)
        return pw.pw_dir;
    throw EScheduleError("cannot tell the home folder: HOME is not set");
}

// An XDG base folder: the variable when it holds an absolute path (a
// relative one counts as unset, as for every XDG program), else the default
// below home.
std::string XdgFolder(const char* variable, const char* fallback)
{
    if (const char* value = std::getenv(variable); value != nullptr && *value == '/')
        return value;
    return HomeFolder() + "/" + fallback;
}

std::string Lower(std::string text)
{
    // The lambda takes unsigned char because tolower is undefined for the negative values a plain
    // char can hold.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

bool HasControlCharacters(const std::string& text)
{
    return std::any_of(text.begin(), text.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; });
}

// 32-bit FNV-1a: xor the byte in, then multiply. The unsigned wrap-around is part of the
// algorithm. The result is part of every schedule's file name, so another constant or order would
// leave existing files unfound.
std::uint32_t Fnv1a(const std::string& text)
{
    std::uint32_t hash = 2166136261u;
    for (const unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

// Right for 0 to 99 only: 7 gives "07", while 100 would give a character that is no digit.
std::string TwoDigits(int n)
{
    return std::string(1, static_cast<char>('0' + n / 10)) + static_cast<char>('0' + n % 10);
}

std::optional<std::pair<int, int>> ParseTimeOfDay(const std::string& text)
{
    int hour = 0;
    int minute = 0;
    char rest = 0;
    // The trailing %c catches leftovers: "01:30x" converts three fields and is refused, "1:5"
    // converts two and reads as 01:05. An empty text converts none.
    if (std::sscanf(text.c_str(), "%d:%d%c", &hour, &minute, &rest) != 2 || hour < 0 || hour > 23 || minute < 0 ||
        minute > 59)
        return std::nullopt;
    return std::make_pair(hour, minute);
}

const char* TriggerName(TScheduleTrigger trigger)
{
    switch (trigger) {
    case TScheduleTrigger::Daily: return "daily";
    case TScheduleTrigger::Weekly: return "weekly";
    case TScheduleTrigger::DriveMounted: return "drive";
    }
    return "daily";
}

// Missing keys fall back to defaults, except that a missing Set or Destination reads as empty and
// is then refused by CheckSchedule. Errors are given the file's name in front, since the user may
// have to mend it by hand.
TSchedule ReadSchedule(const TIniFile& ini)
{
    const std::string where = "schedule file " + ini.FileName();
    TSchedule s;
    s.setPath = ini.ReadString(kSection, "Set", "");
    s.destination = ini.ReadString(kSection, "Destination", "");
    const std::string when = ini.ReadString(kSection, "When", "daily");
    if (when == "daily")
        s.trigger = TScheduleTrigger::Daily;
    else if (when == "weekly")
        s.trigger = TScheduleTrigger::Weekly;
    else if (when == "drive")
        s.trigger = TScheduleTrigger::DriveMounted;
    else
        throw EScheduleError(where + ": When=" + when + " is not daily, weekly or drive");
    const auto time = ParseTimeOfDay(ini.ReadString(kSection, "Time", "01:00"));
    if (!time)
        throw EScheduleError(where + ": Time is no time of day (HH:MM)");
    s.hour = time->first;
    s.minute = time->second;
    // An unknown day becomes -1 here and is refused by CheckSchedule for a weekly schedule only;
    // the other triggers do not use it.
    s.weekday = WeekdayOfName(ini.ReadString(kSection, "Day", "mon"));
    s.drive = ini.ReadString(kSection, "Drive", "");
    s.fullEvery = ini.ReadInteger(kSection, "FullEvery", kDefaultFullEvery);
    s.keep = ini.ReadInteger(kSection, "Keep", kDefaultKeep);
    // strtoll gives 0 for text that does not start with a number, so a damaged Created value does
    // not make the schedule unreadable.
    s.created = static_cast<std::time_t>(std::strtoll(ini.ReadString(kSection, "Created", "0").c_str(), nullptr, 10));
    try {
        CheckSchedule(s);
    } catch (const EScheduleError& e) {
        throw EScheduleError(where + ": " + e.what());
    }
    return s;
}

}  // namespace

std::string SetIdentity(const std::string& setPath)
{
    const std::string absolute = ExpandFileName(setPath);
    char resolved[PATH_MAX];
    // realpath succeeds only for a path that exists. Otherwise the absolute path stands in, with
    // its links unresolved.
    if (realpath(absolute.c_str(), resolved) != nullptr)
        return resolved;
    return absolute;
}

std::string SetArchiveStem(const std::string& setPath)
{
    std::string name = ExtractFileName(SetIdentity(setPath));
    const std::string ext = ExtractFileExt(name);
    // The extension is compared in lower case but cut from the name as written, so "Weekly.BFS"
    // gives "Weekly". A name with nothing left becomes "backup", so the stem is never empty.
    if (Lower(ext) == kSetFileExtension)
        name.resize(name.size() - ext.size());
    return name.empty() ? std::string("backup") : name;
}

std::string ScheduleId(const std::string& setPath)
{
    // The hash covers the whole identity, not the stem, so two sets whose stems become equal by
    // cutting or replacing still get different hashes, short of a 32-bit collision. "My Set.bfs"
    // gives "My_Set-" and eight hex digits.
    const std::string identity = SetIdentity(setPath);
    std::string stem = SetArchiveStem(identity);
    // This cuts bytes and may split a UTF-8 character; the loop below turns each non-ASCII byte
    // into "_", so no broken sequence remains.
    if (stem.size() > kMaxStemLength)
        stem.resize(kMaxStemLength);
    for (char& c : stem) {
        const auto u = static_cast<unsigned char>(c);
        if (!(u < 0x80 && std::isalnum(u)) && c != '-' && c != '_')
            c = '_';
    }
    // Eight digits and the terminating null; the zero padding keeps the length fixed for small
    // hashes.
    char hash[9];
    std::snprintf(hash, sizeof hash, "%08x", Fnv1a(identity));
    return stem + "-" + hash;
}

std::string ConfigHome()
{
    return XdgFolder("XDG_CONFIG_HOME", ".config");
}

std::string StateHome()
{
    return XdgFolder("XDG_STATE_HOME", ".local/state");
}

std::string SchedulesFolder()
{
    return ConfigHome() + "/backup/schedules";
}

std::string BackupStateFolder()
{
    return StateHome() + "/backup";
}

std::string ScheduleFilePath(const std::string& setPath)
{
    return SchedulesFolder() + "/" + ScheduleId(setPath) + kScheduleExtension;
}

void MakePrivateFolders(const std::string& folder)
{
    std::string path;
    std::size_t at = 0;
    // Makes each prefix in turn, parents first: "/a/b" gives "/a", then "/a/b". The search starts
    // at at + 1 to pass the slash found last. Prefixes that end in "/", from doubled or trailing
    // slashes, are skipped.
    while (at != std::string::npos) {
        const std::size_t next = folder.find('/', at + 1);
        path = folder.substr(0, next);
        at = next;
        if (path.empty() || path.back() == '/')
            continue;
        // A folder that already exists is accepted and keeps its mode; 0700 applies to new ones
        // only.
        if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            throw EScheduleError(WithReason("cannot make the folder " + path, SystemErrorText(errno)));
    }
    // EEXIST is also reported for a plain file, so the last part has to be checked for being a
    // folder.
    if (!DirectoryExists(folder))
        throw EScheduleError("cannot make the folder " + folder + ": something else stands in its place");
}

int WeekdayOfName(const std::string& name)
{
    const std::string lower = Lower(name);
    // Takes the short and the full name in any case: "MON" and "Monday" both give 1. The index
    // counts from Sunday as 0, like tm_wday, and NextRun relies on that.
    for (int i = 0; i < 7; ++i)
        if (lower == kWeekdayNames[i] || lower == Lower(kWeekdayWords[i]))
            return i;
    return -1;
}

const char* WeekdayName(int weekday)
{
    return weekday >= 0 && weekday < 7 ? kWeekdayNames[weekday] : "";
}

void CheckSchedule(const TSchedule& s)
{
    const auto checkPath = [](const std::string& path, const std::string& what) {
        if (path.empty() || path.front() != '/')
            throw EScheduleError(what + " must be an absolute path: \"" + path + "\"");
        // The schedule file holds one value per line, so a line break in a path would cut it
        // short.
        if (HasControlCharacters(path))
            throw EScheduleError(what + " holds a control character (a line break, a tab ...), which a schedule "
                                        "cannot carry: \"" + path + "\"");
    };
    checkPath(s.setPath, "the set file");
    checkPath(s.destination, "the destination folder");
    // The drive matters to this trigger alone; a daily or weekly schedule may leave it empty.
    if (s.trigger == TScheduleTrigger::DriveMounted)
        checkPath(s.drive, "the drive's mount point");
    // Checked for a drive as well, because SaveSchedule writes the time for every trigger and
    // TwoDigits needs small numbers.
    if (s.hour < 0 || s.hour > 23 || s.minute < 0 || s.minute > 59)
        throw EScheduleError("no time of day: " + std::to_string(s.hour) + ":" + std::to_string(s.minute));
    if (s.trigger == TScheduleTrigger::Weekly && (s.weekday < 0 || s.weekday > 6))
        throw EScheduleError("no day of the week");
    if (s.fullEvery < 1 || s.fullEvery > kMaxFullEvery)
        throw EScheduleError("a full backup every " + std::to_string(s.fullEvery) + " runs: give 1 to " +
                             std::to_string(kMaxFullEvery));
    if (s.keep < 1 || s.keep > kMaxKeep)
        throw EScheduleError("keeping " + std::to_string(s.keep) + " full chains: give 1 to " +
                             std::to_string(kMaxKeep));
}

std::optional<TSchedule> LoadSchedule(const std::string& setPath)
{
    const std::string path = ScheduleFilePath(setPath);
    // Tells a set without a schedule, which gives nothing, from a file that is there but cannot be
    // loaded, which throws below.
    if (::access(path.c_str(), F_OK) != 0)
        return std::nullopt;
    const TIniFile ini(path);
    if (!ini.Loaded())
        throw EScheduleError("cannot read the schedule file " + path);
    return ReadSchedule(ini);
}

std::vector<TSchedule> LoadAllSchedules()
{
    std::vector<std::string> files;
    std::error_code ec;
    // With the error code passed, a folder that does not exist yet gives an empty range instead of
    // an exception.
    for (const auto& item : std::filesystem::directory_iterator(SchedulesFolder(), ec)) {
        const std::string name = item.path().filename().string();
        if (name.size() > 4 && name.front() != '.' && item.path().extension() == kScheduleExtension)
            files.push_back(item.path().string());
    }
    // The directory is read in no defined order; sorting gives callers the same order each time.
    std::sort(files.begin(), files.end());
    std::vector<TSchedule> schedules;
    for (const std::string& file : files) {
        const TIniFile ini(file);
        if (!ini.Loaded())
            continue;
        try {
            schedules.push_back(ReadSchedule(ini));
        } catch (const EScheduleError&) {
            // A file edited into nonsense schedules nothing.
        }
    }
    return schedules;
}

void SaveSchedule(const TSchedule& s)
{
    CheckSchedule(s);
    MakePrivateFolders(SchedulesFolder());
    // Starts from empty text, not from the present file, so keys left from an earlier schedule are
    // not carried over.
    TIniFile ini = TIniFile::FromText({}, ScheduleFilePath(s.setPath));
    ini.WriteString(kSection, "Set", s.setPath);
    ini.WriteString(kSection, "Destination", s.destination);
    ini.WriteString(kSection, "When", TriggerName(s.trigger));
    ini.WriteString(kSection, "Time", TwoDigits(s.hour) + ":" + TwoDigits(s.minute));
    ini.WriteString(kSection, "Day", WeekdayName(s.weekday));
    ini.WriteString(kSection, "Drive", s.drive);
    ini.WriteInteger(kSection, "FullEvery", s.fullEvery);
    ini.WriteInteger(kSection, "Keep", s.keep);
    ini.WriteString(kSection, "Created", std::to_string(static_cast<long long>(s.created)));
    // Callers are promised EScheduleError, so whatever standard exception the write throws is
    // turned into one.
    try {
        ini.UpdateFile();
    } catch (const std::exception& e) {
        throw EScheduleError(e.what());
    }
}

bool RemoveScheduleFile(const std::string& setPath)
{
    const std::string path = ScheduleFilePath(setPath);
    // errno is looked at only after unlink has failed. A file already gone counts as success, so
    // removing twice is fine.
    return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

std::int64_t IntervalSeconds(const TSchedule& s)
{
    constexpr std::int64_t kDay = 24 * 60 * 60;
    return s.trigger == TScheduleTrigger::Daily ? kDay : 7 * kDay;
}

// Works on local calendar fields and lets mktime carry overflowing days into the next month, so 32
// January becomes 1 February.
std::optional<std::time_t> NextRun(const TSchedule& s, std::time_t now)
{
    if (s.trigger == TScheduleTrigger::DriveMounted)
        return std::nullopt;
    std::tm tm{};
    if (localtime_r(&now, &tm) == nullptr)
        return std::nullopt;
    tm.tm_hour = s.hour;
    tm.tm_min = s.minute;
    tm.tm_sec = 0;
    // Days until the wanted weekday, 0 to 6: from Wednesday (3) to Monday (1) is (1 - 3 + 7) % 7 =
    // 5. On the day itself it is 0, and the loop adds a week if the time has passed.
    if (s.trigger == TScheduleTrigger::Weekly)
        tm.tm_mday += (s.weekday - tm.tm_wday + 7) % 7;
    const int step = s.trigger == TScheduleTrigger::Weekly ? 7 : 1;
    for (;;) {
        // mktime rewrites its argument, so it gets a copy and tm keeps the wanted hour. With
        // tm_isdst at -1 it decides on summer time for each date, so 01:30 stays 01:30 on the
        // clock across a change.
        std::tm candidate = tm;
        candidate.tm_isdst = -1;
        const std::time_t t = std::mktime(&candidate);
        if (t == static_cast<std::time_t>(-1))
            return std::nullopt;
        // Strictly later: a run due exactly now counts as past, and the next one is returned.
        if (t > now)
            return t;
        tm.tm_mday += step;
    }
}

std::string DescribeTrigger(const TSchedule& s)
{
    const std::string at = TwoDigits(s.hour) + ":" + TwoDigits(s.minute);
    switch (s.trigger) {
    case TScheduleTrigger::Daily: return "every day at " + at;
    // Indexes the table directly, so the weekday must be 0 to 6, as CheckSchedule ensures for a
    // weekly schedule.
    case TScheduleTrigger::Weekly: return std::string("every ") + kWeekdayWords[s.weekday] + " at " + at;
    case TScheduleTrigger::DriveMounted: return "when " + s.drive + " is mounted";
    }
    return {};
}

bool DestinationInsideSet(const TBackupSet& set, const std::string& destination)
{
    const std::string dest = SetIdentity(destination);
    for (const std::string& entry : set.Entries) {
        const TParsedEntry parsed = ParseEntry(entry);
        // A sample archive name stands for all archives: "*.bck" takes it, "*.txt" does not and
        // cannot bring them into the backup.
        if (parsed.pattern.empty() || !MatchesMask("archive.bck", ExtractFileName(parsed.pattern)))
            continue;
        // Both sides go through SetIdentity, so a destination reached through a link still
        // compares equal to its real folder.
        const std::string folder = SetIdentity(ExtractFileDir(ExpandFileName(parsed.pattern)));
        if (dest == folder)
            return true;
        // The trailing delimiter keeps "/home/sam2" from counting as below "/home/sam".
        const std::string prefix = IncludeTrailingPathDelimiter(folder);
        if (!parsed.recursive || dest.compare(0, prefix.size(), prefix) != 0)
            continue;
        // " /s" does not enter hidden folders.
        const std::string below = "/" + dest.substr(prefix.size());
        if (below.find("/.") == std::string::npos)
            return true;
    }
    return false;
}

}  // namespace backup
