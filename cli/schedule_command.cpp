// bck schedule SET.bfs: shows, makes, changes or removes the schedule of a
// set (see schedule/scheduled_set.h and schedule/user_units.h).
#include "commands.h"

#include "error_output.h"
#include "scheduled_notices.h"

#include "platform/file_system.h"
#include "run_log.h"
#include "schedule_clock.h"
#include "schedule_setup.h"
#include "user_units.h"

#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

namespace bck {

namespace {

struct TScheduleCommandLine {
    std::string set;
    std::string destination;
    bool daily = false;
    std::string weekly;
    std::string drive;
    std::string at;
    int fullEvery = 0;
    int keep = 0;
    bool remove = false;
    CLI::Option* fullEveryOpt = nullptr;
    CLI::Option* keepOpt = nullptr;

    // Decides between showing and changing the schedule. An empty string counts as not given,
    // while the two numbers go by count(). The remove flag is left out, so that the callback can
    // use this to refuse --remove together with other options.
    bool Changes() const
    {
        return !destination.empty() || daily || !weekly.empty() || !drive.empty() || !at.empty() ||
               fullEveryOpt->count() != 0 || keepOpt->count() != 0;
    }
};

void Show(const std::string& set)
{
    // An EScheduleError from here is left to the callback, which prints it and sets kExitFailed.
    const std::optional<backup::TSchedule> s = backup::LoadSchedule(set);
    if (!s) {
        std::cout << backup::SetIdentity(set) << " is not scheduled\n";
        return;
    }
    const std::time_t now = backup::ScheduleNow();
    // The id comes from the path stored in the schedule, not from the one typed, and selects this
    // set's entries in the run history.
    const std::string id = backup::ScheduleId(s->setPath);
    std::cout << "Set:          " << s->setPath << '\n'
              << "Runs:         " << backup::DescribeTrigger(*s) << '\n'
              << "Archives in:  " << s->destination << '\n'
              << "Full backup:  every " << Counted(s->fullEvery, "run", "runs") << ", the newest "
              << Counted(s->keep, "chain", "chains") << " kept\n"
              << "Last run:     " << backup::LastRunText(backup::ReadRunHistory(id)) << '\n';
    // The line is left out when NextRun has no time to give.
    if (const auto next = backup::NextRun(*s, now))
        std::cout << "Next run:     " << backup::FormatLocalTime(*next, "%Y-%m-%d %H:%M") << '\n';
    std::cout << "Units:        " << backup::UserUnitFolder() << '/' << backup::UnitToEnable(*s) << '\n';
}

// Starts from the saved schedule, if there is one, and lays only the given options over it: --at
// 02:30 on a weekly schedule changes the time and keeps day, folder and counts. Nothing is applied
// until ApplySchedule near the end, so a usage error on the way leaves the saved schedule
// untouched.
void Apply(const TScheduleCommandLine& cl)
{
    backup::TSchedule s;
    if (const std::optional<backup::TSchedule> before = backup::LoadSchedule(cl.set))
        s = *before;
    s.setPath = cl.set;
    if (!cl.destination.empty())
        s.destination = cl.destination;
    // Checked after the merge, so --dest is needed for a new schedule but can be omitted when the
    // saved one already has a folder.
    if (s.destination.empty())
        throw TUsageError("give the folder of the set's archives with --dest DIR");
    // The parser lets at most one of --daily, --weekly and --on-mount through, so the order of
    // these three tests does not matter. With none of them the trigger stays as it was.
    if (cl.daily)
        s.trigger = backup::TScheduleTrigger::Daily;
    if (!cl.weekly.empty()) {
        s.trigger = backup::TScheduleTrigger::Weekly;
        // A negative result means that the name is not a known day.
        s.weekday = backup::WeekdayOfName(cl.weekly);
        if (s.weekday < 0)
            throw TUsageError("--weekly " + cl.weekly + ": give a day (sun, mon, tue, wed, thu, fri, sat)");
    }
    if (!cl.drive.empty()) {
        s.trigger = backup::TScheduleTrigger::DriveMounted;
        s.drive = backup::ExpandFileName(cl.drive);
    }
    if (!cl.at.empty()) {
        int hour = -1;
        int minute = -1;
        char rest = 0;
        // The extra %c catches anything after the minutes, so exactly two conversions mean a
        // complete time. 7:5 gives 2 and passes as 07:05; 12:30x gives 3 and 12 gives 1, and both
        // are refused; 24:00 converts but fails the hour's range.
        if (std::sscanf(cl.at.c_str(), "%d:%d%c", &hour, &minute, &rest) != 2 || hour < 0 || hour > 23 ||
            minute < 0 || minute > 59)
            throw TUsageError("--at " + cl.at + ": give a time of day as HH:MM");
        s.hour = hour;
        s.minute = minute;
    }
    // count() is asked because the field holds 0 when the option is absent, and copying that would
    // overwrite the saved number.
    if (cl.fullEveryOpt->count() != 0)
        s.fullEvery = cl.fullEvery;
    if (cl.keepOpt->count() != 0)
        s.keep = cl.keep;

    backup::TSystemctlUserManager manager;
    const backup::TScheduleOutcome outcome = backup::ApplySchedule(s, BckPath(), manager);
    // What is printed comes from the schedule that ApplySchedule returns, not from the local s
    // handed to it.
    const backup::TSchedule& saved = outcome.schedule;
    std::cout << "Scheduled " << saved.setPath << ": " << backup::DescribeTrigger(saved) << ", into "
              << saved.destination << ", a full backup every " << Counted(saved.fullEvery, "run", "runs")
              << ", the newest " << Counted(saved.keep, "chain", "chains") << " kept\n";
    // There are three endings: the unit was enabled, or there is a crontab line for the user to
    // add, or neither, which is the case of a run on mounting that cron cannot start.
    if (outcome.enabled) {
        std::cout << "Enabled in the systemd user manager: " << backup::UnitToEnable(saved) << '\n';
    } else if (!outcome.cronLine.empty()) {
        std::cout << "No systemd user manager runs for you: add this line to your crontab (crontab -e):\n"
                  << outcome.cronLine << '\n';
    } else {
        std::cout << "No systemd user manager runs for you, and cron cannot start a run when a drive is mounted:\n"
                  << "run \"bck run\" on the set after mounting it.\n";
    }
}

}  // namespace

void RegisterScheduleCommand(CLI::App& app, int& exitCode)
{
    auto cl = std::make_shared<TScheduleCommandLine>();
    CLI::App* cmd = app.add_subcommand("schedule", "Show, make, change or remove the schedule of a backup set");
    cmd->add_option("SET", cl->set, "The backup set file (.bfs)")->required()->type_name("SET.bfs");
    cmd->add_option("--dest", cl->destination, "The folder of the set's archives (it must exist)")->type_name("DIR");
    auto* daily = cmd->add_flag("--daily", cl->daily, "Run every day (the default for a new schedule)");
    auto* weekly = cmd->add_option("--weekly", cl->weekly, "Run every week on that day: sun, mon ... sat")
                       ->type_name("DAY");
    auto* drive = cmd->add_option("--on-mount", cl->drive,
                                  "Run whenever the drive at this mount point is mounted, instead of at a time")
                      ->type_name("DIR");
    // An exclusion in CLI11 works in both directions, so these two lines cover all three pairs of
    // triggers.
    daily->excludes(weekly)->excludes(drive);
    weekly->excludes(drive);
    cmd->add_option("--at", cl->at, "The time of day of a daily or weekly run (default 01:00)")->type_name("HH:MM");
    cl->fullEveryOpt = cmd->add_option("--full-every", cl->fullEvery,
                                       "Make every N-th run a full backup, the others incremental (default 7)")
                           ->type_name("N")
                           ->check(CLI::Range(1, backup::kMaxFullEvery));
    cl->keepOpt = cmd->add_option("--keep", cl->keep, "Keep the newest K full chains (default 2)")
                      ->type_name("K")
                      ->check(CLI::Range(1, backup::kMaxKeep));
    auto* remove = cmd->add_flag("--remove", cl->remove, "Remove the schedule (its archives stay)");
    // The parser refuses --remove with a trigger option; --dest, --at, --full-every and --keep are
    // caught by Changes() in the callback.
    for (CLI::Option* o : {daily, weekly, drive})
        remove->excludes(o);
    cmd->footer("Without options: the schedule, its last run and its next.\n"
                "The schedule is kept in $XDG_CONFIG_HOME/backup/schedules/, its units in "
                "$XDG_CONFIG_HOME/systemd/user/; where no systemd user manager runs, the crontab line to add is "
                "printed instead.\n"
                "Exit status: 0 done, 1 the schedule could not be made or removed, 2 a usage error.");
    // Removal is tested first, then changes, and a bare set name falls through to Show. The exit
    // code becomes kExitOk only after the chosen step returned. An EScheduleError is printed and
    // gives kExitFailed; a TUsageError is thrown on to the caller of the parser.
    cmd->callback([cl, &exitCode] {
        try {
            if (cl->remove) {
                if (cl->Changes())
                    throw TUsageError("--remove takes no other option");
                backup::TSystemctlUserManager manager;
                backup::RemoveSchedule(cl->set, manager);
                std::cout << "Removed the schedule of " << backup::SetIdentity(cl->set) << '\n';
            } else if (cl->Changes()) {
                Apply(*cl);
            } else {
                Show(cl->set);
            }
            exitCode = kExitOk;
        } catch (const backup::EScheduleError& e) {
            PrintError(e.what());
            exitCode = kExitFailed;
        }
    });
}

}  // namespace bck
