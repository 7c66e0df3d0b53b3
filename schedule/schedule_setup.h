// Making, changing and removing a set's schedule: its file, its units and
// their place in the user manager; and what the Backup page and "bck
// schedule" say of it.
#pragma once

#include "run_log.h"
#include "scheduled_set.h"
#include "user_manager.h"

#include <optional>
#include <string>
#include <vector>

namespace backup {

struct TScheduleOutcome {
    TSchedule schedule;             // as saved
    bool enabled = false;           // a user manager runs and enabled it
    std::string cronLine;           // otherwise, what to add to the crontab (empty for a drive)
    std::vector<std::string> unitFiles;  // the unit files written
};

// Checks the schedule against its set (readable, with entries, its archives
// not inside what it backs up), its destination (an existing folder that no
// other scheduled set of the same name writes into) and itself; saves it,
// writes its units and, where a user manager runs, reloads and enables them
// (the timer started at once). The first schedule brings the login check
// (bck-overdue.service) with it. A schedule that changes from a timer to a
// drive or back loses its old units first; a schedule file that makes no
// schedule is replaced. Throws EScheduleError.
TScheduleOutcome ApplySchedule(TSchedule schedule, const std::string& bckPath, IUserManager& manager);

// Disables and deletes the set's units and its schedule file (a run in
// progress goes on); with the last schedule the login check goes too. A
// schedule file that makes no schedule goes with the units of the set's
// names. Nothing to remove is no error. Throws EScheduleError.
void RemoveSchedule(const std::string& setPath, IUserManager& manager);

// The program name beside programPath (an executable's full path), when it
// is there and executable; else name as found in PATH; else empty.
std::string ProgramBeside(const std::string& programPath, const std::string& name);

// "2024-05-01 01:30, completed: full, 120 files, 3456789 bytes" or
// "2024-05-01 01:30, failed: Cannot read file: /srv/a.dbf"; "none yet".
std::string LastRunText(const TRunHistory& history);

}  // namespace backup
