// The schedule of a backup set: when it runs, where its archives go, how
// often a full backup is made and how many full chains are kept.
//
// A set file holds exactly its five sections (the dialog rewrites it whole),
// so the schedule lives in a file of its own, one per set:
// $XDG_CONFIG_HOME/backup/schedules/ID.ini, where ID is the set's file name
// without ".bfs" (letters, digits, "_" and "-" kept, anything else "_") and
// eight hex digits of a hash of the set's full path, so that two sets of one
// name in different folders never share a schedule:
//   [Schedule]
//   Set=/home/sam/sets/Weekly.bfs
//   Destination=/media/sam/usb/backups
//   When=daily | weekly | drive
//   Time=01:30           (daily and weekly)
//   Day=mon              (weekly: sun, mon, ... sat)
//   Drive=/media/sam/usb (drive: the mount point whose mounting starts a run)
//   FullEvery=7
//   Keep=2
//   Created=1714527000   (seconds since the epoch; the overdue check counts from it until a first run)
#pragma once

#include "backup_set.h"
#include "platform/exceptions.h"

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace backup {

// A schedule that cannot be made, read or kept: what() says why.
class EScheduleError : public Exception {
public:
    using Exception::Exception;
};

enum class TScheduleTrigger { Daily, Weekly, DriveMounted };

inline constexpr int kDefaultFullEvery = 7;
inline constexpr int kDefaultKeep = 2;
inline constexpr int kMaxFullEvery = 1000;
inline constexpr int kMaxKeep = 1000;

struct TSchedule {
    std::string setPath;      // the set file, absolute
    std::string destination;  // the folder of its archives, absolute
    TScheduleTrigger trigger = TScheduleTrigger::Daily;
    int hour = 1;
    int minute = 0;
    int weekday = 1;          // 0 Sunday to 6 Saturday
    std::string drive;        // the mount point, for DriveMounted
    int fullEvery = kDefaultFullEvery;  // every N-th run is a full backup
    int keep = kDefaultKeep;            // full chains kept
    std::time_t created = 0;

    bool operator==(const TSchedule&) const = default;
};

// The set's path as schedules know it: links and "." and ".." resolved
// where the file exists, made absolute where it does not.
std::string SetIdentity(const std::string& setPath);
// The set's file name without ".bfs": the first part of its archives' names.
std::string SetArchiveStem(const std::string& setPath);
// ID of the set at setPath (see above), the name of its schedule and units.
std::string ScheduleId(const std::string& setPath);

// $XDG_CONFIG_HOME (~/.config) and $XDG_STATE_HOME (~/.local/state).
std::string ConfigHome();
std::string StateHome();
// $XDG_CONFIG_HOME/backup/schedules and $XDG_STATE_HOME/backup.
std::string SchedulesFolder();
std::string BackupStateFolder();
std::string ScheduleFilePath(const std::string& setPath);
// Makes the folder and its missing parents, readable by the user alone.
// Throws EScheduleError naming the folder that cannot be made.
void MakePrivateFolders(const std::string& folder);

// "sun" ... "sat"; -1 for anything else.
int WeekdayOfName(const std::string& name);
const char* WeekdayName(int weekday);

// Throws EScheduleError for a schedule that cannot be kept or run: paths that
// are not absolute or hold control characters, a time or count out of range.
void CheckSchedule(const TSchedule& schedule);

// The schedule of the set, if it has one. Throws EScheduleError for a file
// that is there but cannot be read or makes no schedule.
std::optional<TSchedule> LoadSchedule(const std::string& setPath);
// Every schedule file that makes a schedule, in the order of their names;
// the others are left out.
std::vector<TSchedule> LoadAllSchedules();
// Writes the schedule file in one rename. Throws EScheduleError.
void SaveSchedule(const TSchedule& schedule);
// True when the set has no schedule file (any more).
bool RemoveScheduleFile(const std::string& setPath);

// One day, one week, and a week for a set started by its drive.
std::int64_t IntervalSeconds(const TSchedule& schedule);
// The next time the timer elapses after now; nothing for a drive.
std::optional<std::time_t> NextRun(const TSchedule& schedule, std::time_t now);
// "every day at 01:30", "every Monday at 01:30", "when /media/usb is mounted".
std::string DescribeTrigger(const TSchedule& schedule);

// Whether a run of the set would take the archives in destination into the
// next archive: destination is the folder of an entry whose pattern takes
// ".bck" files, or lies below the folder of such an entry with " /s" on a
// path without hidden folders.
bool DestinationInsideSet(const TBackupSet& set, const std::string& destination);

}  // namespace backup
