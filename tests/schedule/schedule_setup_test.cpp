// Making, changing and removing a schedule; when it runs next; when it is
// overdue; the run log it is judged by.
#include "overdue.h"
#include "recording_manager.h"
#include "run_log.h"
#include "schedule_fixture.h"
#include "schedule_setup.h"
#include "user_units.h"

#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;
using backup::TSchedule;
using backup::TScheduleTrigger;

namespace {

// A plain path with no quote in it, so the refusal over a quote is met only by the row that passes
// a path of its own. Nothing here starts the program: the manager only records what it is asked.
constexpr char kBck[] = "/usr/bin/bck";

// The error code makes a missing folder list as empty instead of throwing, which a test needs when
// it asks about a folder that may not have been made. Sorting is needed because a directory is
// read in no fixed order, while the expected lists are written by name.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(folder, ec))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// One set that backs up "data" with its subfolders, and a destination "backups" beside it rather
// than inside it, so the plain schedule is accepted and a test has to change something to have it
// refused.
class ScheduleSetup : public ScheduleFixture {
protected:
    void SetUp() override
    {
        set = MakeSet("sets/Nightly.bfs", {P("data") + "/*.* /s"});
        // The destination must exist before a schedule is applied, as a missing one is refused.
        fs::create_directories(P("backups"));
        fs::create_directories(P("data"));
    }
    // The valid schedule the tests start from. It leaves the trigger, the weekday, the archive
    // counts and the creation time at their defaults; the tests rely on the default trigger being
    // the daily one.
    TSchedule Daily() const
    {
        TSchedule s;
        s.setPath = set;
        s.destination = P("backups");
        s.hour = 1;
        s.minute = 30;
        return s;
    }
    // The id comes from the set's path and is part of the names of the units and the schedule
    // file. Applying a second schedule to the same set therefore replaces the first.
    std::string Id() const { return backup::ScheduleId(set); }

    std::string set;
    // Its list of calls keeps growing over a test, so a test clears it before the step whose calls
    // it compares.
    backup::TRecordingUserManager manager;
};

TEST_F(ScheduleSetup, SavesTheScheduleWritesItsUnitsAndEnablesThemWhereAManagerRuns)
{
    // Pins the clock, so that the creation time that ApplySchedule fills in can be compared
    // exactly.
    testutil::ScopedEnv now("BCK_NOW", std::string("2024-05-01 12:00:00"));
    const auto outcome = backup::ApplySchedule(Daily(), kBck, manager);
    EXPECT_TRUE(outcome.enabled);
    EXPECT_EQ(outcome.cronLine, "");
    // The order matters: systemd must reread its unit files before it can enable one just written.
    // The timer is also started at once by "--now", while the login check is only enabled for
    // later.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"daemon-reload", "enable --now bck-run-" + Id() + ".timer",
                                                       "enable bck-overdue.service"}));
    EXPECT_EQ(Names(backup::UserUnitFolder()),
              (std::vector<std::string>{"bck-overdue.service", "bck-run-" + Id() + ".service", "bck-run-" + Id() + ".timer"}));
    TSchedule expected = Daily();
    // Daily() sets no creation time, so the saved schedule differs from the one passed in by just
    // this field.
    expected.created = At("2024-05-01 12:00:00");
    ASSERT_TRUE(backup::LoadSchedule(set));
    EXPECT_EQ(*backup::LoadSchedule(set), expected);
    EXPECT_EQ(outcome.schedule, expected);
    EXPECT_EQ(backup::ScheduleFilePath(set), P("config/backup/schedules/" + Id() + ".ini"));

    // Changed into a drive's schedule: the timer goes, the service waits for
    // the drive; the schedule keeps the day it was made.
    testutil::ScopedEnv later("BCK_NOW", std::string("2024-06-01 12:00:00"));
    // Forgets the calls of the first ApplySchedule, so the list below holds those of the change
    // alone.
    manager.calls.clear();
    TSchedule drive = Daily();
    drive.trigger = TScheduleTrigger::DriveMounted;
    drive.drive = "/media/sam/usb";
    backup::ApplySchedule(drive, kBck, manager);
    // The old timer is stopped and disabled before the reload, while the manager still knows it.
    // The service is enabled without "--now", since starting it would start a backup right away.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"disable --now bck-run-" + Id() + ".timer", "daemon-reload",
                                                       "enable bck-run-" + Id() + ".service",
                                                       "enable bck-overdue.service"}));
    EXPECT_EQ(Names(backup::UserUnitFolder()),
              (std::vector<std::string>{"bck-overdue.service", "bck-run-" + Id() + ".service"}));
    // The clock says June and the schedule passed in has no creation time, so May can only come
    // from the schedule saved before.
    EXPECT_EQ(backup::LoadSchedule(set)->created, At("2024-05-01 12:00:00"));

    // Removed: the service is disabled but a run in progress goes on; with the
    // last schedule the login check goes too.
    manager.calls.clear();
    backup::RemoveSchedule(set, manager);
    // The reload comes last, after both units are disabled, and there is one reload for the whole
    // removal.
    EXPECT_EQ(manager.calls, (std::vector<std::string>{"disable bck-run-" + Id() + ".service",
                                                       "disable bck-overdue.service", "daemon-reload"}));
    EXPECT_EQ(Names(backup::UserUnitFolder()), std::vector<std::string>{});
    EXPECT_FALSE(backup::LoadSchedule(set));
    manager.calls.clear();
    backup::RemoveSchedule(set, manager);  // nothing left to remove
    // With nothing to remove, not even a reload is asked for.
    EXPECT_EQ(manager.calls, std::vector<std::string>{});
}

TEST_F(ScheduleSetup, WithoutAManagerTheCronLineIsGivenAndRemovingUndoesAnEarlierEnabling)
{
    // ApplySchedule now has to leave the manager alone, which the empty list of calls shows.
    manager.available = false;
    const auto outcome = backup::ApplySchedule(Daily(), kBck, manager);
    EXPECT_FALSE(outcome.enabled);
    // Cron puts the minute before the hour, so 01:30 becomes "30 1", and the three stars stand for
    // every day. Both paths are in single quotes for the shell.
    EXPECT_EQ(outcome.cronLine, "30 1 * * * '/usr/bin/bck' run '" + set + "' --notify -q");
    EXPECT_EQ(outcome.unitFiles.size(), 3u) << "written all the same, for a manager that runs later";
    EXPECT_EQ(manager.calls, std::vector<std::string>{});

    // A second set keeps the login check alive when the first goes.
    const std::string other = MakeSet("sets/Weekly.bfs", {P("data") + "/*.*"});
    TSchedule weekly = Daily();
    weekly.setPath = other;
    weekly.trigger = TScheduleTrigger::Weekly;
    backup::ApplySchedule(weekly, kBck, manager);

    // Links a manager made when the schedule was enabled elsewhere.
    const std::string units = backup::UserUnitFolder();
    // These links are what enabling a unit leaves in systemd's folders. With no manager to ask,
    // RemoveSchedule has to delete them itself, or they would point at unit files that are gone.
    fs::create_directories(units + "/timers.target.wants");
    fs::create_directories(units + "/default.target.wants");
    fs::create_symlink(units + "/bck-run-" + Id() + ".timer", units + "/timers.target.wants/bck-run-" + Id() + ".timer");
    fs::create_symlink(units + "/bck-overdue.service", units + "/default.target.wants/bck-overdue.service");

    backup::RemoveSchedule(set, manager);
    EXPECT_EQ(Names(units + "/timers.target.wants"), std::vector<std::string>{});
    // The weekly set is still scheduled, so the login check must outlive the first removal; it
    // goes with the second.
    EXPECT_TRUE(fs::exists(units + "/bck-overdue.service"));
    backup::RemoveSchedule(other, manager);
    EXPECT_EQ(Names(units + "/default.target.wants"), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(units + "/bck-overdue.service"));
    EXPECT_EQ(manager.calls, std::vector<std::string>{});

    // A schedule file edited into nonsense reads as no schedule, and is
    // replaced or removed with the set's units.
    backup::ApplySchedule(Daily(), kBck, manager);
    // "hourly" is no trigger that LoadSchedule knows. Asked for this one set, it throws;
    // LoadAllSchedules passes over the file instead, so one broken schedule does not hide the
    // others.
    Text("config/backup/schedules/" + Id() + ".ini", "[Schedule]\r\nWhen=hourly\r\n");
    EXPECT_THROW(backup::LoadSchedule(set), backup::EScheduleError);
    EXPECT_EQ(backup::LoadAllSchedules().size(), 0u);
    // ApplySchedule looks at the earlier schedule for its creation time, and must not give up when
    // that one cannot be read.
    backup::ApplySchedule(Daily(), kBck, manager);
    EXPECT_EQ(backup::LoadSchedule(set)->hour, 1);
    Text("config/backup/schedules/" + Id() + ".ini", "[Schedule]\r\nWhen=hourly\r\n");
    backup::RemoveSchedule(set, manager);
    EXPECT_FALSE(fs::exists(backup::ScheduleFilePath(set)));
    EXPECT_FALSE(fs::exists(units + "/bck-run-" + Id() + ".timer"));
}

TEST_F(ScheduleSetup, RefusesWhatCannotRunAndWritesNothingThen)
{
    // These folders are made so that the cases below are judged by where they lie and not refused
    // as missing.
    fs::create_directories(P("data/.hidden"));
    fs::create_directories(P("data/below"));
    // A set of the same name in another folder. Its path gives it another id, but its archives in
    // "shared" would be named like those of the fixture's set, so the two may not share a
    // destination.
    MakeSet("other/Nightly.bfs", {P("elsewhere/*.*")});
    TSchedule ofOther = Daily();
    ofOther.setPath = P("other/Nightly.bfs");
    fs::create_directories(P("shared"));
    ofOther.destination = P("shared");
    backup::ApplySchedule(ofOther, kBck, manager);
    // The units of the other set's schedule are already there, so a refusal is checked against
    // this list and not against an empty folder.
    const auto before = Names(backup::UserUnitFolder());

    // "change" spoils a schedule that is otherwise valid, so that a row is refused for its own
    // reason; "says" is a piece of the message that tells this reason from the others.
    struct Case {
        const char* what;
        std::function<void(TSchedule&)> change;
        std::string bck;
        const char* says;
    };
    const Case cases[] = {
        {"a destination that is not there", [&](TSchedule& s) { s.destination = P("nowhere"); }, kBck, "is not there"},
        {"a destination the set backs up", [&](TSchedule& s) { s.destination = P("data/below"); }, kBck, "lies within"},
        {"the set's own folder", [&](TSchedule& s) { s.destination = P("data"); }, kBck, "lies within"},
        {"another set of the name in that folder", [&](TSchedule& s) { s.destination = P("shared"); }, kBck,
         "already keeps its archives"},
        {"a set that cannot be read", [&](TSchedule& s) { s.setPath = P("sets/missing.bfs"); }, kBck, "cannot read"},
        {"a set without entries", [&](TSchedule& s) { s.setPath = MakeSet("sets/Empty.bfs", {}); }, kBck,
         "no entries"},
        {"a line break in the destination", [&](TSchedule& s) { s.destination = P("new\nline"); }, kBck,
         "control character"},
        {"no full backup ever", [](TSchedule& s) { s.fullEvery = 0; }, kBck, "give 1 to"},
        {"nothing kept", [](TSchedule& s) { s.keep = 0; }, kBck, "give 1 to"},
        {"a drive with \"..\"", [](TSchedule& s) {
             // A drive path belongs to a schedule that waits for a drive, so this row sets the
             // trigger as well.
             s.trigger = TScheduleTrigger::DriveMounted;
             s.drive = "/media/../etc";
         }, kBck, "\"..\""},
        {"a bck path systemd will not run", [](TSchedule&) {}, "/opt/it's/bck", "quote"},
        {"no bck", [](TSchedule&) {}, "", "bck is not to be found"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TSchedule s = Daily();
        c.change(s);
        try {
            backup::ApplySchedule(s, c.bck, manager);
            // Reached only when ApplySchedule did not throw. It marks the test as failed but lets
            // the checks below and the remaining rows run.
            ADD_FAILURE() << "accepted";
        } catch (const backup::EScheduleError& e) {
            EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
        }
        // A refusal must come before anything is written; a schedule or unit left behind would
        // also spoil the rows that follow.
        EXPECT_FALSE(backup::LoadSchedule(set));
        EXPECT_EQ(Names(backup::UserUnitFolder()), before);
    }
    // A hidden folder is not entered by " /s": archives may go there.
    TSchedule hidden = Daily();
    // The counterpart of "data/below", which was refused: both lie under the folder the set backs
    // up, but " /s" reaches only the one that is not hidden.
    hidden.destination = P("data/.hidden");
    EXPECT_NO_THROW(backup::ApplySchedule(hidden, kBck, manager));
}

TEST_F(ScheduleSetup, TheNextRunIsTheTimersNextElapse)
{
    // Weekdays count from Sunday as 0, so Monday is 1 and Wednesday 3. The daily rows carry a 0
    // that plays no part in their result.
    struct Case {
        TScheduleTrigger trigger;
        int weekday;
        const char* now;
        const char* next;
        const char* says;
    };
    // 2024-05-01 was a Wednesday.
    const Case cases[] = {
        {TScheduleTrigger::Daily, 0, "2024-05-01 01:29:59", "2024-05-01 01:30:00", "every day at 01:30"},
        {TScheduleTrigger::Daily, 0, "2024-05-01 01:30:00", "2024-05-02 01:30:00", "every day at 01:30"},
        {TScheduleTrigger::Daily, 0, "2024-12-31 23:00:00", "2025-01-01 01:30:00", "every day at 01:30"},
        {TScheduleTrigger::Weekly, 3, "2024-05-01 01:00:00", "2024-05-01 01:30:00", "every Wednesday at 01:30"},
        {TScheduleTrigger::Weekly, 3, "2024-05-01 02:00:00", "2024-05-08 01:30:00", "every Wednesday at 01:30"},
        {TScheduleTrigger::Weekly, 1, "2024-05-01 02:00:00", "2024-05-06 01:30:00", "every Monday at 01:30"},
        {TScheduleTrigger::Weekly, 0, "2024-05-04 23:59:00", "2024-05-05 01:30:00", "every Sunday at 01:30"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.says) + " from " + c.now);
        TSchedule s = Daily();
        s.trigger = c.trigger;
        s.weekday = c.weekday;
        // The next run lies strictly after now: at 01:29:59 it is one second away, at 01:30:00 it
        // is already tomorrow's. For Monday, asked on Wednesday 1 May at 02:00, it is five days
        // on, 6 May.
        EXPECT_EQ(backup::NextRun(s, At(c.now)), At(c.next));
        EXPECT_EQ(backup::DescribeTrigger(s), c.says);
    }
    TSchedule drive = Daily();
    drive.trigger = TScheduleTrigger::DriveMounted;
    drive.drive = "/media/usb";
    // A mount cannot be foretold, so there is no time to give, whatever the clock says.
    EXPECT_EQ(backup::NextRun(drive, At("2024-05-01 00:00:00")), std::nullopt);
    EXPECT_EQ(backup::DescribeTrigger(drive), "when /media/usb is mounted");
}

TEST_F(ScheduleSetup, ASetIsOverdueAfterTwiceItsIntervalWithoutACompletedRunAndIsToldOncePerInterval)
{
    {
        // The clock is pinned only while the schedule is made, which fixes its creation time; the
        // checks below pass their own time.
        testutil::ScopedEnv made("BCK_NOW", std::string("2024-05-01 00:00:00"));
        manager.available = false;
        backup::ApplySchedule(Daily(), kBck, manager);
    }
    // With unnoticedOnly set, a schedule the user was told about within its interval is left out;
    // without it, the notices make no difference.
    const auto overdue = [](const char* now, bool unnoticedOnly) {
        return backup::OverdueSchedules(At(now), unnoticedOnly).size();
    };
    // Never run: counted from the day it was made.
    EXPECT_EQ(overdue("2024-05-03 00:00:00", false), 0u);
    // Twice a day's interval from 1 May 00:00 ends on 3 May 00:00. That very second is still in
    // time, the next one is overdue.
    EXPECT_EQ(overdue("2024-05-03 00:00:01", false), 1u);
    EXPECT_EQ(backup::OverdueText(backup::OverdueSchedules(At("2024-05-04 00:00:00"), false).at(0)),
              "Nightly has not completed a backup since it was scheduled on 2024-05-01 00:00 (it runs every day at "
              "01:30)");

    backup::TRunRecord failed;
    failed.time = At("2024-05-02 01:30:00");
    failed.set = set;
    // The id ties a record to its schedule; the history is looked up by it.
    failed.schedule = Id();
    failed.error = "Cannot read file: " + P("data/a");
    backup::TRunRecord completed = failed;
    completed.completed = true;
    completed.time = At("2024-05-03 01:30:00");
    completed.error.clear();
    backup::AppendRunRecord(failed);
    backup::AppendRunRecord(completed);
    failed.time = At("2024-05-04 01:30:00");
    // The limit runs from the completed run of 3 May 01:30 and ends on 5 May 01:30. Had the
    // failure of 4 May counted, it would end a day later.
    backup::AppendRunRecord(failed);  // failures do not count
    EXPECT_EQ(overdue("2024-05-05 01:30:00", true), 0u);
    EXPECT_EQ(overdue("2024-05-05 01:30:01", true), 1u);
    EXPECT_EQ(backup::OverdueText(backup::OverdueSchedules(At("2024-05-06 00:00:00"), false).at(0)),
              "Nightly has not completed a backup since 2024-05-03 01:30 (it runs every day at 01:30)");

    // Told once; again after a day.
    backup::AppendOverdueNotice(Id(), At("2024-05-06 00:00:00"));
    // The notice of 6 May 00:00 keeps the schedule quiet for one day. Here the boundary falls the
    // other way: exactly a day later it is told again.
    EXPECT_EQ(overdue("2024-05-06 23:59:59", true), 0u);
    EXPECT_EQ(overdue("2024-05-06 23:59:59", false), 1u);
    EXPECT_EQ(overdue("2024-05-07 00:00:00", true), 1u);

    // A weekly one has two weeks.
    TSchedule weekly = Daily();
    // The same set keeps its id and so its history: the last completed run is still 3 May 01:30,
    // and 14 days on from it is 17 May 01:30.
    weekly.trigger = TScheduleTrigger::Weekly;
    backup::ApplySchedule(weekly, kBck, manager);
    EXPECT_EQ(overdue("2024-05-17 01:30:00", false), 0u);
    EXPECT_EQ(overdue("2024-05-17 01:30:01", false), 1u);
}

TEST_F(ScheduleSetup, TheRunLogKeepsOneRecordALineAndPassesOverWhatIsNoRecord)
{
    backup::TRunRecord r;
    r.time = At("2024-05-01 01:30:00");
    r.set = set;
    r.schedule = Id();
    r.completed = true;
    r.kind = backup::TArchiveKind::Full;
    r.files = 3;
    r.bytes = 12345;
    r.archive = P("backups/Nightly-20240501-013000-full.bck");
    r.pruned = {"Nightly-20240401-013000-full.bck"};
    // The time is in seconds since 1970: 1714521600 for the start of 1 May 2024 in UTC, plus 5400
    // for an hour and a half. The date beside it agrees because the fixture sets local time to
    // UTC. A completed run has null as its error.
    EXPECT_EQ(backup::RunRecordLine(r),
              "{\"type\":\"run\",\"time\":1714527000,\"date\":\"2024-05-01 01:30:00\",\"set\":\"" + set +
                  "\",\"schedule\":\"" + Id() + "\",\"outcome\":\"completed\",\"kind\":\"full\",\"files\":3,"
                  "\"bytes\":12345,\"archive\":\"" + r.archive + "\",\"error\":null,\"pruned\":"
                  "[\"Nightly-20240401-013000-full.bck\"]}");

    backup::AppendRunRecord(r);
    // The log is the user's alone.
    EXPECT_EQ(fs::status(backup::RunLogPath()).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    // Lines that are no record, and one cut short by a crash.
    std::ofstream(backup::RunLogPath(), std::ios::app) << "not json\n[1,2]\n{\"type\":\"run\",\"ti";
    backup::TRunRecord second = r;
    // A day later, so 2024-05-02 01:30:00.
    second.time += 86400;
    second.completed = false;
    second.kind = backup::TArchiveKind::Incremental;
    second.archive.clear();
    second.pruned.clear();
    second.error = "Cannot write archive: No space left on device";
    backup::AppendRunRecord(second);

    const auto bytes = testutil::ReadFileBytes(backup::RunLogPath());
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\"ti\n{\"type\":\"run\""), std::string::npos) << "the cut line stays a line of its own";
    const backup::TRunHistory h = backup::ReadRunHistory(Id());
    ASSERT_TRUE(h.lastRun);
    // The two answers come from different records: the last run is the failed one, the last
    // completed run the one before it.
    EXPECT_EQ(*h.lastRun, second);
    EXPECT_EQ(h.lastCompleted, r.time);
    EXPECT_EQ(backup::LastRunText(h), "2024-05-02 01:30, failed: Cannot write archive: No space left on device");
    // For a completed run the text gives kind, files and bytes where a failed one gives its error;
    // an empty history still yields a text.
    EXPECT_EQ(backup::LastRunText({r, r.time, {}}), "2024-05-01 01:30, completed: full, 3 files, 12345 bytes");
    EXPECT_EQ(backup::LastRunText({}), "none yet");
}
