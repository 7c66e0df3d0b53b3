// A schedule as systemd user units, and as a cron line where no user
// manager runs.
//
// Units go into $XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user):
//   bck-run-ID.service  runs "bck run SET.bfs --notify"; for a drive it is
//                       bound to the drive's mount unit and wanted by it, so
//                       mounting the drive starts it and unmounting it stops
//                       the run (which then fails cleanly)
//   bck-run-ID.timer    daily or weekly at a time of day, Persistent=true so
//                       that a run missed while the machine was off happens
//                       at the next start
//   bck-overdue.service at login, "bck overdue --notify", while any set is
//                       scheduled
// Paths go into ExecStart= in double quotes with systemd's own escapes, so no
// path (spaces, quotes, "%", "$", "\", bytes that are no ASCII) changes what
// runs; no shell is involved. The cron line quotes them for the shell and
// escapes "%", which cron would take for a line break.
#pragma once

#include "scheduled_set.h"

#include <string>
#include <vector>

namespace backup {

inline constexpr char kOverdueServiceName[] = "bck-overdue.service";

std::string UserUnitFolder();
std::string RunServiceName(const std::string& scheduleId);
std::string RunTimerName(const std::string& scheduleId);

// One word of an ExecStart= line: in double quotes, "%" as "%%", "\" and '"'
// escaped with "\", bytes outside printable ASCII as "\xHH", and "$" as "$$"
// in an argument (systemd replaces variables in the arguments, never in the
// program's path). systemd refuses a program path that holds a quote or a
// backslash however it is written; ApplySchedule turns such a bck away.
std::string ExecWord(const std::string& text, bool program);
// The whole command: the program, then its arguments.
std::string ExecCommand(const std::vector<std::string>& argv);

// The name of the mount unit of a mount point, as "systemd-escape --path
// --suffix=mount" gives it: "/media/sam/My Drive" -> "media-sam-My\x20Drive.mount".
// Throws EScheduleError for a path with ".." parts.
std::string MountUnitName(const std::string& mountPoint);

// OnCalendar= of a daily or weekly schedule: "*-*-* 01:30:00", "Mon *-*-* 01:30:00".
std::string OnCalendarValue(const TSchedule& schedule);

// The unit files of a schedule (file name, text), the service first; the
// timer only for a daily or weekly one.
struct TUnitFile {
    std::string name;
    std::string text;
};
std::vector<TUnitFile> ScheduleUnits(const TSchedule& schedule, const std::string& bckPath);
// The unit to enable: the timer, or for a drive the service.
std::string UnitToEnable(const TSchedule& schedule);
TUnitFile OverdueUnit(const std::string& bckPath);

// A word for a POSIX shell: in single quotes.
std::string ShellWord(const std::string& text);
// The crontab line of a daily or weekly schedule ("30 1 * * * 'BCK' run
// 'SET' --notify -q"); empty for a drive, which cron cannot watch.
std::string CronLine(const TSchedule& schedule, const std::string& bckPath);

}  // namespace backup
