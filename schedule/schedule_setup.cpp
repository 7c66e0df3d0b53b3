/*
 * Puts a set's schedule in place or takes it away, keeping the schedule file, the unit files and
 * the user manager in step. Applying checks its input before it writes anything, then clears
 * outdated units, saves, writes the new units, and only then reloads and enables. Removing
 * disables units before it deletes their files, and reloads last. Without a running manager both
 * work on the files alone, and applying hands back a cron line in place of an enabled unit.
 */
#include "schedule_setup.h"

#include "child_process.h"
#include "schedule_clock.h"
#include "user_units.h"

#include "file_replace.h"
#include "platform/file_system.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>

namespace backup {

namespace {

// The links that enabling made, for removing a schedule where no manager
// runs to undo them (one may have run when it was made).
std::vector<std::string> EnableLinks(const TSchedule& s)
{
    const std::string folder = UserUnitFolder() + "/";
    // A drive's service hangs on the mount unit of that drive, a timer on timers.target, so the
    // link's folder depends on the trigger and the drive the schedule had when it was enabled.
    if (s.trigger == TScheduleTrigger::DriveMounted)
        return {folder + MountUnitName(s.drive) + ".wants/" + UnitToEnable(s)};
    return {folder + "timers.target.wants/" + UnitToEnable(s)};
}

void Unlink(const std::string& path)
{
    // A file that is already gone counts as deleted. This lets callers try names that a schedule
    // of this kind may not have, and repeat a removal that stopped half way.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        throw EScheduleError(WithReason("cannot delete " + path, SystemErrorText(errno)));
}

void WriteUnit(const TUnitFile& unit, std::vector<std::string>& written)
{
    const std::string path = UserUnitFolder() + "/" + unit.name;
    try {
        ReplaceFileContents(path, unit.text);
    } catch (const std::exception& e) {
        throw EScheduleError(e.what());
    }
    written.push_back(path);
}

// Takes the units of a schedule out of the manager and off the disk.
void RemoveUnits(const TSchedule& s, IUserManager& manager, bool managerRuns)
{
    const std::string id = ScheduleId(s.setPath);
    if (managerRuns) {
        // The flag also stops the unit. A timer is stopped at once, but a drive's service is only
        // disabled, because stopping it would end a run in progress.
        if (s.trigger != TScheduleTrigger::DriveMounted)
            manager.Disable(RunTimerName(id), true);
        else
            manager.Disable(RunServiceName(id), false);
    }
    for (const std::string& link : EnableLinks(s))
        Unlink(link);
    // Both names are tried whatever the trigger is, since a missing file is no error here.
    for (const std::string& unit : {RunServiceName(id), RunTimerName(id)})
        Unlink(UserUnitFolder() + "/" + unit);
}

// The set's schedule, or nothing when it has none or its file makes none.
std::optional<TSchedule> ReadableSchedule(const std::string& setPath)
{
    // A file that makes no schedule is treated like none at all, so that applying can replace it
    // and removing can fall back on the unit names.
    try {
        return LoadSchedule(setPath);
    } catch (const EScheduleError&) {
        return std::nullopt;
    }
}

}  // namespace

TScheduleOutcome ApplySchedule(TSchedule s, const std::string& bckPath, IUserManager& manager)
{
    s.setPath = SetIdentity(s.setPath);
    if (!s.destination.empty())
        s.destination = ExpandFileName(s.destination);
    // "/media/usb/backups//" becomes "/media/usb/backups"; the size test keeps the root folder "/"
    // from becoming empty.
    while (s.destination.size() > 1 && s.destination.back() == '/')
        s.destination.pop_back();
    CheckSchedule(s);
    // An empty path is what ProgramBeside returns when it finds nothing. A relative one is refused
    // too, as the units must name the program in full.
    if (bckPath.empty() || bckPath.front() != '/')
        throw EScheduleError("bck is not to be found (beside the program or in PATH): a schedule runs it");
    // systemd runs no program whose path holds quotes, backslashes or control characters.
    if (bckPath.find_first_of("\"'\\") != std::string::npos ||
        std::any_of(bckPath.begin(), bckPath.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; }))
        throw EScheduleError("systemd cannot start bck from " + bckPath +
                             ": its path holds a quote, a backslash or a control character");

    TBackupSet set;
    if (!LoadBackupSet(s.setPath, set))
        throw EScheduleError("cannot read the set file " + s.setPath);
    if (set.Entries.empty())
        throw EScheduleError("the set " + s.setPath + " has no entries: there is nothing to back up");
    if (!DirectoryExists(s.destination))
        throw EScheduleError("the destination folder " + s.destination +
                             " is not there: make it first (or mount its drive)");
    if (DestinationInsideSet(set, s.destination))
        throw EScheduleError("the destination folder " + s.destination +
                             " lies within what the set backs up: every run would take the archives before it");

    const std::string id = ScheduleId(s.setPath);
    const std::string stem = SetArchiveStem(s.setPath);
    const std::string destination = SetIdentity(s.destination);
    // Archives in a folder are told apart by the set's stem alone. Two sets named Weekly.bfs in
    // different folders would share one chain in the same destination, and each would count and
    // prune the other's archives. The ID test leaves out the set's own schedule, so that it can be
    // changed.
    for (const TSchedule& other : LoadAllSchedules())
        if (ScheduleId(other.setPath) != id && SetArchiveStem(other.setPath) == stem &&
            SetIdentity(other.destination) == destination)
            throw EScheduleError("the set " + other.setPath + " already keeps its archives in " + s.destination +
                                 " under the name " + stem + ": give this one another folder");

    // Made before anything is written: a drive's mount point may be refused.
    const std::vector<TUnitFile> units = ScheduleUnits(s, bckPath);

    const bool managerRuns = manager.Available();
    // Must be read before the new schedule is saved, since the old trigger and drive are needed to
    // find the old units.
    const std::optional<TSchedule> before = ReadableSchedule(s.setPath);
    // The first creation time is kept through changes. The overdue check counts from it while no
    // run has completed, so a fresh time would put off the notice with every edit.
    s.created = before ? before->created : ScheduleNow();
    // A timer that becomes a drive's service or the other way, or another
    // drive: the old units go first.
    if (before && (before->trigger != s.trigger ||
                   (s.trigger == TScheduleTrigger::DriveMounted && before->drive != s.drive)))
        RemoveUnits(*before, manager, managerRuns);

    SaveSchedule(s);
    TScheduleOutcome outcome;
    outcome.schedule = s;
    MakePrivateFolders(UserUnitFolder());
    for (const TUnitFile& unit : units)
        WriteUnit(unit, outcome.unitFiles);
    // Written again each time, so the login check follows when the path of bck changes.
    WriteUnit(OverdueUnit(bckPath), outcome.unitFiles);

    if (!managerRuns) {
        outcome.cronLine = CronLine(s, bckPath);
        return outcome;
    }
    // Has to come after the unit files are written and before they are enabled, so that the
    // manager works from the new text.
    manager.Reload();
    // The timer starts at once; a drive's service waits for the drive.
    manager.Enable(UnitToEnable(s), s.trigger != TScheduleTrigger::DriveMounted);
    manager.Enable(kOverdueServiceName, false);
    outcome.enabled = true;
    return outcome;
}

void RemoveSchedule(const std::string& setPath, IUserManager& manager)
{
    // Asks whether the file exists, not whether it loads, so that a schedule file edited into
    // nonsense is still cleared away.
    const bool there = ::access(ScheduleFilePath(setPath).c_str(), F_OK) == 0;
    if (!there)
        return;
    const bool managerRuns = manager.Available();
    if (const std::optional<TSchedule> schedule = ReadableSchedule(setPath)) {
        RemoveUnits(*schedule, manager, managerRuns);
    } else {
        // A file edited into nonsense: whatever units the set has go by their names.
        const std::string id = ScheduleId(setPath);
        if (managerRuns) {
            manager.Disable(RunTimerName(id), true);
            manager.Disable(RunServiceName(id), false);
        }
        Unlink(UserUnitFolder() + "/timers.target.wants/" + RunTimerName(id));
        for (const std::string& unit : {RunServiceName(id), RunTimerName(id)})
            Unlink(UserUnitFolder() + "/" + unit);
    }
    // Deleted after the units: if one of those cannot be deleted, the schedule file is still there
    // and the removal can be tried again.
    if (!RemoveScheduleFile(setPath))
        throw EScheduleError(WithReason("cannot delete " + ScheduleFilePath(setPath), SystemErrorText(errno)));
    // Counted after this set's own file is gone, so an empty list means it was the last one.
    if (LoadAllSchedules().empty()) {
        if (managerRuns)
            manager.Disable(kOverdueServiceName, false);
        Unlink(UserUnitFolder() + "/default.target.wants/" + kOverdueServiceName);
        Unlink(UserUnitFolder() + "/" + kOverdueServiceName);
    }
    if (managerRuns)
        manager.Reload();
}

std::string ProgramBeside(const std::string& programPath, const std::string& name)
{
    const std::string beside = ExtractFilePath(programPath) + name;
    // Without a program path, the bare name would be looked up in the current folder, so then only
    // PATH is searched.
    if (!programPath.empty() && ::access(beside.c_str(), X_OK) == 0)
        return beside;
    return FindProgram(name);
}

std::string LastRunText(const TRunHistory& history)
{
    if (!history.lastRun)
        return "none yet";
    const TRunRecord& r = *history.lastRun;
    std::string text = FormatLocalTime(r.time, "%Y-%m-%d %H:%M") + ", ";
    if (!r.completed)
        return text + "failed: " + r.error;
    text += "completed: ";
    if (r.kind)
        text += std::string(ArchiveKindName(*r.kind)) + ", ";
    return text + std::to_string(r.files) + (r.files == 1 ? " file, " : " files, ") + std::to_string(r.bytes) + " bytes";
}

}  // namespace backup
