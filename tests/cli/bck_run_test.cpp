// bck run, bck schedule and bck overdue as a scheduled run meets them: the
// real binary over weeks of a fake clock (BCK_NOW), a real folder tree, the
// archives it leaves and the run log it writes.
#include "archive_walker.h"
#include "run_program.h"
#include "test_util.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Gives each test its own folder with a small source tree, a set file and an empty destination,
// and points the program's configuration, state, time zone and command search there through the
// environment. Each call of Bck is one run at a given fake time, so that weeks pass without
// waiting; Archives, Holds and Log then read back what the runs left on disk.
class BckRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(::mkdir(P("bin").c_str(), 0755), 0);
        // systemctl answers that no user manager runs, wherever the test runs.
        std::ofstream(P("bin/systemctl")) << "#!/bin/sh\necho 'Failed to connect to bus: No medium found' >&2\nexit 1\n";
        // A file made through a stream has no execute permission, and without it the stub could
        // not be run.
        fs::permissions(P("bin/systemctl"), fs::perms::owner_all);
        Write("data/a.txt", "alpha");
        Write("data/b.txt", "bravo");
        Write("data/sub/c.txt", "charlie");
        // The entry is an absolute path and takes subfolders, so a full backup holds all three
        // files written above.
        Write("Nightly.bfs", "[Title]\r\nTitle=Nightly\r\n[Files]\r\n0=" + P("data") + "/*.* /s\r\n");
        fs::create_directory(P("dest"));
    }

    std::string P(const std::string& rel) const { return dir.file(rel); }
    void Write(const std::string& rel, const std::string& text) const
    {
        testutil::WriteTreeFile(dir.str(), rel, testutil::Bytes(text.begin(), text.end()));
    }
    testutil::ProgramResult Bck(const std::string& now, const std::vector<std::string>& args) const
    {
        // The fake time is set for this one call, so each run in a test names its own.
        testutil::ScopedEnv clock("BCK_NOW", now);
        return testutil::RunProgram(BCK_PATH, args, dir.str());
    }
    std::vector<std::string> Archives() const
    {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(P("dest")))
            names.push_back(item.path().filename().string());
        // A folder is listed in no fixed order. The names carry the date and time, so for one set
        // the sorted order is also the order of the runs.
        std::sort(names.begin(), names.end());
        return names;
    }
    // The names of the files an archive holds, the file-details list aside.
    std::vector<std::string> Holds(const std::string& name) const
    {
        // Reads the archive with the tests' own walker instead of the program's restore. The names
        // come back in archive order, relative to the data folder, so comparing them checks the
        // order of the entries too.
        const auto a = testutil::WalkArchive(testutil::ReadVolumes(P("dest/" + name)));
        EXPECT_TRUE(a.complete) << name;
        std::vector<std::string> names;
        for (const auto& e : a.entries)
            if (e.name != "FILE:LIST" && e.name != "FILE:ATTR")
                names.push_back(fs::path(e.name).lexically_relative(P("data")).string());
        return names;
    }
    // One JSON object for each line, oldest first. A line that is not valid JSON throws and so
    // fails the test; a log that does not exist gives an empty list.
    std::vector<json> Log() const
    {
        std::vector<json> lines;
        std::ifstream in(P("state/backup/runs.log"));
        std::string line;
        while (std::getline(in, line))
            lines.push_back(json::parse(line));
        return lines;
    }

    // Declared before the environment settings, since members are built in order and three of
    // those settings take their paths from it.
    testutil::TempDir dir;
    testutil::ScopedEnv config{"XDG_CONFIG_HOME", dir.file("config")};
    testutil::ScopedEnv state{"XDG_STATE_HOME", dir.file("state")};
    // Fixed so that the times in archive names, log lines and messages can be compared as plain
    // text on a machine in any time zone.
    testutil::ScopedEnv tz{"TZ", std::string("UTC0")};
    // The test's own folder comes first, so that its systemctl is found before an installed one.
    testutil::ScopedEnv path{"PATH", dir.file("bin") + ":/usr/bin:/bin"};
};

}  // namespace

TEST_F(BckRun, FullThenIncrementalOnesThenFullAgainAndTheOldestChainGoes)
{
    // Every third run full, two chains kept; a file changes before each run.
    const char* const changed[] = {"", "a.txt", "sub/c.txt", "", "b.txt", "a.txt", ""};
    // What each day's archive must hold. Days 1, 4 and 7 are full and list all three files, even
    // though nothing changed before them; the other days list just the file changed that morning.
    const std::vector<std::vector<std::string>> holds = {
        {"sub/c.txt", "a.txt", "b.txt"}, {"a.txt"}, {"sub/c.txt"}, {"sub/c.txt", "a.txt", "b.txt"},
        {"b.txt"}, {"a.txt"}, {"sub/c.txt", "a.txt", "b.txt"}};
    for (int day = 1; day <= 7; ++day) {
        SCOPED_TRACE("day " + std::to_string(day));
        if (*changed[day - 1] != '\0')
            Write("data/" + std::string(changed[day - 1]), "changed on day " + std::to_string(day));
        // The stamp in the name is the fake clock's time without separators: 2024-05-02 01:30:00
        // becomes 20240502-013000. The single digit after the 0 limits the loop to nine days.
        const std::string stamp = "2024050" + std::to_string(day) + "-013000";
        const auto r = Bck("2024-05-0" + std::to_string(day) + " 01:30:00",
                           {"run", "Nightly.bfs", "--dest", "dest", "--full-every", "3", "--keep", "2"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        // With a full backup every 3 runs, days 1, 4 and 7 leave remainder 1 and start a chain;
        // the days between are incremental.
        const bool full = day % 3 == 1;
        const std::string name = "Nightly-" + stamp + (full ? "-full.bck" : "-incr.bck");
        EXPECT_NE(r.out.find("Backup complete and verified: " + P("dest/" + name) +
                             (full ? " (full)" : " (incremental)")),
                  std::string::npos)
            << r.out;
        EXPECT_EQ(Holds(name), holds[static_cast<std::size_t>(day - 1)]);
    }
    // Day 7 starts the third chain, so with two kept the whole first one, days 1 to 3, goes. The
    // newest chain counts although it holds a single archive.
    EXPECT_EQ(Archives(), (std::vector<std::string>{"Nightly-20240504-013000-full.bck", "Nightly-20240505-013000-incr.bck",
                                                    "Nightly-20240506-013000-incr.bck", "Nightly-20240507-013000-full.bck"}));

    const std::vector<json> log = Log();
    ASSERT_EQ(log.size(), 7u);
    const json& last = log.back();
    EXPECT_EQ(last["type"], "run");
    EXPECT_EQ(last["outcome"], "completed");
    EXPECT_EQ(last["kind"], "full");
    EXPECT_EQ(last["date"], "2024-05-07 01:30:00");
    EXPECT_EQ(last["set"], P("Nightly.bfs"));
    EXPECT_EQ(last["files"], 3);
    EXPECT_EQ(last["archive"], P("dest/Nightly-20240507-013000-full.bck"));
    EXPECT_EQ(last["error"], nullptr);
    // The run that deletes a chain lists the deleted files in its own log line, by name without
    // the folder.
    EXPECT_EQ(last["pruned"], json({"Nightly-20240501-013000-full.bck", "Nightly-20240502-013000-incr.bck",
                                    "Nightly-20240503-013000-incr.bck"}));
    EXPECT_EQ(log[1]["kind"], "incremental");
    EXPECT_EQ(log[1]["files"], 1);
    EXPECT_EQ(log[1]["bytes"], 16) << "\"changed on day 2\"";
}

TEST_F(BckRun, AFailedRunDeletesNothingAndIsRecorded)
{
    // Builds one complete chain of a full and two incremental archives, so that the next run is
    // due to be full.
    for (const char* day : {"01", "02", "03"})
        ASSERT_EQ(Bck(std::string("2024-05-") + day + " 01:30:00",
                      {"run", "Nightly.bfs", "--dest", "dest", "--full-every", "3", "--keep", "1"})
                      .exitCode,
                  0);
    const auto chain = Archives();
    ASSERT_EQ(chain.size(), 3u);

    // The fourth run is full and would replace the chain, but a file the set
    // names is gone: its archive is kept and nothing is deleted.
    Write("Nightly.bfs", "[Title]\r\nTitle=Nightly\r\n[Files]\r\n0=" + P("data") + "/*.* /s\r\n1=" + P("gone.txt") + "\r\n");
    const auto missing = Bck("2024-05-04 01:30:00", {"run", "Nightly.bfs", "--dest", "dest", "--full-every", "3",
                                                     "--keep", "1"});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_NE(missing.err.find("Scheduled backup failed: no such file: \"" + P("gone.txt") + "\""), std::string::npos)
        << missing.err;
    auto expected = chain;
    // Appending keeps the list sorted, as the new archive has the latest stamp.
    expected.push_back("Nightly-20240504-013000-full.bck");
    EXPECT_EQ(Archives(), expected);

    // The drive is not there.
    fs::rename(P("dest"), P("away"));
    // No archive can be started here, unlike in the run before, so this one is logged with a null
    // archive.
    const auto away = Bck("2024-05-05 01:30:00", {"run", "Nightly.bfs", "--dest", "dest"});
    EXPECT_EQ(away.exitCode, 1);
    EXPECT_NE(away.err.find("is not there (is its drive mounted?)"), std::string::npos) << away.err;
    fs::rename(P("away"), P("dest"));

    // The set file is gone: a usage error, recorded all the same, since no
    // one watches a scheduled run.
    fs::rename(P("Nightly.bfs"), P("Nightly.old"));
    const auto noSet = Bck("2024-05-06 01:30:00", {"run", "Nightly.bfs", "--dest", "dest"});
    EXPECT_EQ(noSet.exitCode, 2);
    EXPECT_NE(noSet.err.find("cannot read the set file " + P("Nightly.bfs")), std::string::npos) << noSet.err;
    // No destination and no schedule: a usage error at the terminal, not a run.
    const auto noDest = Bck("2024-05-06 01:30:00", {"run", "Nightly.old"});
    EXPECT_EQ(noDest.exitCode, 2);
    EXPECT_NE(noDest.err.find("--dest"), std::string::npos) << noDest.err;

    std::vector<json> log = Log();
    // Three completed runs, then the missing file, the missing folder and the missing set file.
    // The call without a destination adds no line.
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[3]["outcome"], "failed");
    EXPECT_EQ(log[3]["archive"], P("dest/Nightly-20240504-013000-full.bck"));
    EXPECT_EQ(log[3]["pruned"], json::array());
    EXPECT_EQ(log[4]["outcome"], "failed");
    EXPECT_EQ(log[4]["archive"], nullptr);
    EXPECT_EQ(log[5]["outcome"], "failed");
    EXPECT_EQ(log[5]["error"], "cannot read the set file " + P("Nightly.bfs"));

    // The fourth archive was sound, so the runs after it follow it in its
    // chain; the first that completes deletes the chain before it.
    fs::rename(P("Nightly.old"), P("Nightly.bfs"));
    // The runs of 5 and 6 May left no archive and do not count towards the three of a chain. The
    // full one of 4 May is the first, so this run is the second and incremental.
    const auto next = Bck("2024-05-07 01:30:00", {"run", "Nightly.bfs", "--dest", "dest", "--full-every", "3",
                                                  "--keep", "1"});
    ASSERT_EQ(next.exitCode, 1) << "the file is still missing";
    Write("Nightly.bfs", "[Title]\r\nTitle=Nightly\r\n[Files]\r\n0=" + P("data") + "/*.* /s\r\n");
    const auto good = Bck("2024-05-08 01:30:00", {"run", "Nightly.bfs", "--dest", "dest", "--full-every", "3",
                                                  "--keep", "1"});
    // The third archive of the chain and the first run in it to complete. With one chain kept, the
    // archives of 1 to 3 May can now go.
    ASSERT_EQ(good.exitCode, 0) << good.err;
    EXPECT_EQ(Archives(), (std::vector<std::string>{"Nightly-20240504-013000-full.bck", "Nightly-20240507-013000-incr.bck",
                                                    "Nightly-20240508-013000-incr.bck"}));
}

TEST_F(BckRun, ScheduleShowsMakesAndRemovesTheScheduleAndTheRunTakesItsSettings)
{
    const auto none = Bck("2024-05-01 12:00:00", {"schedule", "Nightly.bfs"});
    ASSERT_EQ(none.exitCode, 0) << none.err;
    EXPECT_EQ(none.out, P("Nightly.bfs") + " is not scheduled\n");

    const auto made = Bck("2024-05-01 12:00:00", {"schedule", "Nightly.bfs", "--dest", "dest", "--weekly", "wed",
                                                  "--at", "01:30", "--full-every", "2", "--keep", "1"});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NE(made.out.find("No systemd user manager runs for you: add this line to your crontab (crontab -e):\n"
                            "30 1 * * 3 '"),
              std::string::npos)
        << made.out;
    // The quote that opens this text closes the one that ends the text above. The program's path
    // between them depends on the build and is left unchecked.
    EXPECT_NE(made.out.find("' run '" + P("Nightly.bfs") + "' --notify -q\n"), std::string::npos) << made.out;

    // The run takes the destination and the counts from the schedule.
    for (const char* day : {"2024-05-01 01:30:00", "2024-05-08 01:30:00", "2024-05-15 01:30:00"})
        ASSERT_EQ(Bck(day, {"run", "Nightly.bfs"}).exitCode, 0);
    EXPECT_EQ(Archives(), (std::vector<std::string>{"Nightly-20240515-013000-full.bck"}));

    const auto shown = Bck("2024-05-16 12:00:00", {"schedule", "Nightly.bfs"});
    ASSERT_EQ(shown.exitCode, 0) << shown.err;
    EXPECT_NE(shown.out.find("Runs:         every Wednesday at 01:30\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Archives in:  " + P("dest") + "\n"), std::string::npos) << shown.out;
    EXPECT_NE(shown.out.find("Full backup:  every 2 runs, the newest 1 chain kept\n"), std::string::npos) << shown.out;
    // The sizes of the three source files: alpha 5, bravo 5 and charlie 7 make 17 bytes.
    EXPECT_NE(shown.out.find("Last run:     2024-05-15 01:30, completed: full, 3 files, 17 bytes\n"), std::string::npos)
        << shown.out;
    // Asked on Thursday 16 May, so the next run is the Wednesday after.
    EXPECT_NE(shown.out.find("Next run:     2024-05-22 01:30\n"), std::string::npos) << shown.out;

    // Overdue two weeks after the last completed run.
    EXPECT_EQ(Bck("2024-05-29 01:30:00", {"overdue"}).out, "");
    EXPECT_EQ(Bck("2024-05-29 01:30:01", {"overdue"}).out,
              "Nightly has not completed a backup since 2024-05-15 01:30 (it runs every Wednesday at 01:30)\n");

    // A destination that is not there is a failure, exit 1; a weekday that cannot be understood is
    // a usage error, exit 2.
    const auto bad = Bck("2024-05-16 12:00:00", {"schedule", "Nightly.bfs", "--dest", "nowhere"});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_NE(bad.err.find("is not there"), std::string::npos) << bad.err;
    EXPECT_EQ(Bck("2024-05-16 12:00:00", {"schedule", "Nightly.bfs", "--weekly", "someday"}).exitCode, 2);

    const auto removed = Bck("2024-05-16 12:00:00", {"schedule", "Nightly.bfs", "--remove"});
    ASSERT_EQ(removed.exitCode, 0) << removed.err;
    // Asks again in a separate process, so the answer comes from what the removal left on disk.
    EXPECT_EQ(Bck("2024-05-16 12:00:00", {"schedule", "Nightly.bfs"}).out, P("Nightly.bfs") + " is not scheduled\n");
    EXPECT_FALSE(fs::exists(P("config/systemd/user/bck-overdue.service")));
    EXPECT_EQ(Archives(), (std::vector<std::string>{"Nightly-20240515-013000-full.bck"})) << "archives stay";
}
