// The units and the cron line of a schedule, checked by the tools that will
// read them: systemd-analyze, systemd-escape and a POSIX shell.
#include "child_process.h"
#include "schedule_setup.h"
#include "run_program.h"
#include "schedule_fixture.h"
#include "user_units.h"

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using backup::TSchedule;
using backup::TScheduleTrigger;

namespace {

// Every byte a path may hold that means something to a unit file, to
// systemd's specifiers, to its variables or to a shell.
const std::string kOddName =
    "odd $HOME ${X} 50%n %% 'single' \"double\" back\\slash \\%x `tick` ; & * \xc3\xbc \xe9";

// What cron does with a command (its source, in effect): a "\" escapes the
// next character; an escaped "%" loses the "\", any other keeps it; the
// first "%" not escaped ends the command (what follows is its input).
std::string CronCommand(const std::string& text)
{
    std::string command;
    bool escaped = false;
    for (const char c : text) {
        if (escaped) {
            if (c == '%')
                command.back() = '%';
            else
                command += c;
            escaped = false;
            continue;
        }
        if (c == '%')
            break;
        command += c;
        escaped = c == '\\';
    }
    return command;
}

TSchedule Schedule(TScheduleTrigger trigger, const std::string& setPath)
{
    TSchedule s;
    s.setPath = setPath;
    s.destination = "/srv/backups";
    s.trigger = trigger;
    s.hour = 2;
    s.minute = 15;
    s.weekday = 2;
    s.drive = "/media/sam/My Drive-1";
    return s;
}

// Writes the units into a folder of their own and returns their paths.
std::vector<std::string> WriteUnits(const std::string& folder, const std::vector<backup::TUnitFile>& units)
{
    fs::create_directories(folder);
    std::vector<std::string> paths;
    for (const backup::TUnitFile& unit : units) {
        paths.push_back(folder + "/" + unit.name);
        std::ofstream(paths.back(), std::ios::binary) << unit.text;
    }
    return paths;
}

}  // namespace

class UserUnits : public ScheduleFixture {
protected:
    // systemd-analyze's user manager wants a runtime folder of its own.
    testutil::ScopedEnv runtime{"XDG_RUNTIME_DIR", dir.file("runtime")};
    void SetUp() override { ASSERT_EQ(::mkdir(P("runtime").c_str(), 0700), 0); }
};

TEST_F(UserUnits, PassSystemdAnalyzeVerifyWithOddPathsForTheSetAndForBck)
{
    const std::string analyze = backup::FindProgram("systemd-analyze");
    if (analyze.empty())
        GTEST_SKIP() << "systemd-analyze is not installed (Debian package systemd)";
    // systemd checks that the program exists and may be run: bck in an odd
    // folder proves that its path reads back as written. Quotes and
    // backslashes are the ones systemd refuses in a program's path.
    std::string programFolder = P(kOddName);
    for (char& c : programFolder)
        if (c == '\'' || c == '"' || c == '\\')
            c = '_';
    fs::create_directories(programFolder);
    const std::string bck = programFolder + "/bck";
    fs::create_symlink(BCK_PATH, bck);
    const std::string set = P(kOddName + "/Nightly.bfs");

    std::vector<std::string> files;
    const std::string units = backup::UserUnitFolder();
    for (const TScheduleTrigger trigger : {TScheduleTrigger::Daily, TScheduleTrigger::Weekly}) {
        const auto written = WriteUnits(units + std::to_string(static_cast<int>(trigger)),
                                        backup::ScheduleUnits(Schedule(trigger, set), bck));
        files.insert(files.end(), written.begin(), written.end());
    }
    // A drive's service is bound to its mount unit, which must exist to be
    // bound to: a unit for the mount point, which systemd refuses unless its
    // name is the one systemd would give it.
    const auto drive = WriteUnits(units, backup::ScheduleUnits(Schedule(TScheduleTrigger::DriveMounted, set), bck));
    files.insert(files.end(), drive.begin(), drive.end());
    std::ofstream(units + "/" + backup::MountUnitName("/media/sam/My Drive-1"))
        << "[Mount]\nWhat=/dev/sdz1\nWhere=/media/sam/My Drive-1\n";
    files.push_back(WriteUnits(units, {backup::OverdueUnit(bck)}).front());
    ASSERT_EQ(files.size(), 6u);

    std::vector<std::string> args{"--user", "verify"};
    args.insert(args.end(), files.begin(), files.end());
    const auto r = testutil::RunProgram(analyze, args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out + r.err, "") << "systemd-analyze --user verify";
}

TEST_F(UserUnits, SayWhenAndHowTheSetRuns)
{
    const std::string set = "/home/sam/50% off/Nightly.bfs";
    const auto daily = backup::ScheduleUnits(Schedule(TScheduleTrigger::Daily, set), "/usr/bin/bck");
    ASSERT_EQ(daily.size(), 2u);
    const std::string id = backup::ScheduleId(set);
    EXPECT_EQ(daily[0].name, "bck-run-" + id + ".service");
    EXPECT_EQ(daily[1].name, "bck-run-" + id + ".timer");
    EXPECT_NE(daily[0].text.find("\nType=oneshot\nExecStart=\"/usr/bin/bck\" \"run\" \"/home/sam/50%% off/Nightly.bfs\" "
                                 "\"--notify\"\n"),
              std::string::npos)
        << daily[0].text;
    EXPECT_EQ(daily[0].text.find("[Install]"), std::string::npos) << "started by its timer only";
    EXPECT_NE(daily[1].text.find("\nOnCalendar=*-*-* 02:15:00\n"), std::string::npos) << daily[1].text;
    EXPECT_NE(daily[1].text.find("\nPersistent=true\n"), std::string::npos);
    EXPECT_NE(daily[1].text.find("\nWantedBy=timers.target\n"), std::string::npos);
    EXPECT_EQ(backup::UnitToEnable(Schedule(TScheduleTrigger::Daily, set)), daily[1].name);

    const auto weekly = backup::ScheduleUnits(Schedule(TScheduleTrigger::Weekly, set), "/usr/bin/bck");
    EXPECT_NE(weekly[1].text.find("\nOnCalendar=Tue *-*-* 02:15:00\n"), std::string::npos) << weekly[1].text;

    const auto drive = backup::ScheduleUnits(Schedule(TScheduleTrigger::DriveMounted, set), "/usr/bin/bck");
    ASSERT_EQ(drive.size(), 1u) << "no timer";
    for (const char* line : {"\nAfter=media-sam-My\\x20Drive\\x2d1.mount\n", "\nBindsTo=media-sam-My\\x20Drive\\x2d1.mount\n",
                             "\n[Install]\nWantedBy=media-sam-My\\x20Drive\\x2d1.mount\n"})
        EXPECT_NE(drive[0].text.find(line), std::string::npos) << line << drive[0].text;
    EXPECT_EQ(backup::UnitToEnable(Schedule(TScheduleTrigger::DriveMounted, set)), drive[0].name);
}

TEST_F(UserUnits, MountUnitNamesAreSystemdEscapes)
{
    const std::string escape = backup::FindProgram("systemd-escape");
    if (escape.empty())
        GTEST_SKIP() << "systemd-escape is not installed (Debian package systemd)";
    for (const std::string mount : {"/", "/media/usb", "/media/sam/My Drive-1/", "//run//media/./sam/.hidden",
                                    "/mnt/a:b_c.d", "/mnt/50%\\x", "/mnt/\xc3\xbc\xe9", "/mnt/-dash"}) {
        SCOPED_TRACE(mount);
        const auto r = testutil::RunProgram(escape, {"--path", "--suffix=mount", mount});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(backup::MountUnitName(mount) + "\n", r.out);
    }
    EXPECT_THROW(backup::MountUnitName("/media/../etc"), backup::EScheduleError);
}

TEST_F(UserUnits, TheCronLineRunsBckWithTheSetAsItIsThroughAShell)
{
    // A bck that writes its arguments, one to a line.
    const std::string folder = P(kOddName);
    fs::create_directories(folder);
    const std::string bck = folder + "/bck";
    const std::string said = P("said");
    Text("said", "");
    {
        std::ofstream script(bck);
        script << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << said << "'\n";
    }
    ASSERT_EQ(::chmod(bck.c_str(), 0755), 0);
    const std::string set = folder + "/Nightly.bfs";

    const std::string line = backup::CronLine(Schedule(TScheduleTrigger::Daily, set), bck);
    ASSERT_EQ(line.rfind("15 2 * * * ", 0), 0u) << line;
    EXPECT_EQ(backup::CronLine(Schedule(TScheduleTrigger::Weekly, set), bck).rfind("15 2 * * 2 ", 0), 0u);
    EXPECT_EQ(backup::CronLine(Schedule(TScheduleTrigger::DriveMounted, set), bck), "");

    const std::string command = CronCommand(line.substr(std::string("15 2 * * * ").size()));
    const auto r = testutil::RunProgram("/bin/sh", {"-c", command});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto words = testutil::ReadFileBytes(said);
    EXPECT_EQ(std::string(words.begin(), words.end()), "run\n" + set + "\n--notify\n-q\n");
}

// Through the user's own manager, where one runs: the units go where it
// looks (the user's configuration folder), named after a scratch set, and
// are removed again. The service runs a bck that notes its arguments, which
// shows that the set's path arrives as it is.
TEST(UserManager, EnablesRunsAndRemovesAScheduleThroughSystemctl)
{
    backup::TSystemctlUserManager manager;
    if (!manager.Available())
        GTEST_SKIP() << "no systemd user manager runs here: enabling, running and removing through one is not tried";
    if (!backup::LoadAllSchedules().empty())
        GTEST_SKIP() << "this user has schedules of their own; the test leaves their units alone";

    testutil::TempDir dir;
    testutil::ScopedEnv state("XDG_STATE_HOME", dir.file("state"));
    fs::create_directories(dir.file("bin"));
    const std::string bck = dir.file("bin/bck");
    std::ofstream(bck) << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" << dir.file("said") << "'\n";
    fs::permissions(bck, fs::perms::owner_all);
    fs::create_directories(dir.file(kOddName));
    fs::create_directories(dir.file("dest"));
    fs::create_directories(dir.file("data"));
    const std::string set = dir.file(kOddName + "/Nightly.bfs");
    std::ofstream(set) << "[Files]\r\n0=" << dir.file("data") << "/*.*\r\n";

    TSchedule s;
    s.setPath = set;
    s.destination = dir.file("dest");
    struct Removal {
        std::string set;
        backup::IUserManager& manager;
        ~Removal()
        {
            try {
                backup::RemoveSchedule(set, manager);
            } catch (const std::exception&) {
            }
        }
    } removal{set, manager};

    const auto outcome = backup::ApplySchedule(s, bck, manager);
    ASSERT_TRUE(outcome.enabled);
    const std::string id = backup::ScheduleId(set);
    const auto systemctl = [](std::vector<std::string> args) {
        args.insert(args.begin(), "--user");
        return backup::RunChild("systemctl", args);
    };
    EXPECT_EQ(systemctl({"is-enabled", backup::RunTimerName(id)}).output, "enabled\n");
    EXPECT_EQ(systemctl({"is-active", backup::RunTimerName(id)}).output, "active\n");
    const auto started = systemctl({"start", backup::RunServiceName(id)});
    ASSERT_EQ(started.exitCode, 0) << started.output;
    const auto said = testutil::ReadFileBytes(dir.file("said"));
    EXPECT_EQ(std::string(said.begin(), said.end()), "run\n" + backup::SetIdentity(set) + "\n--notify\n");

    backup::RemoveSchedule(set, manager);
    EXPECT_NE(systemctl({"is-enabled", backup::RunTimerName(id)}).exitCode, 0);
    EXPECT_FALSE(fs::exists(backup::UserUnitFolder() + "/" + backup::RunTimerName(id)));
}
