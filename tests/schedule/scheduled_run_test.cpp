// The unattended run in the same process, where a test can reach between
// writing the archive and checking it, hold the set's lock, or cancel.
#include "schedule_fixture.h"
#include "scheduled_run.h"

#include "codec/chunk_codec.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace fs = std::filesystem;
using backup::TScheduledOutcome;

namespace {

// Unlike a listing that takes an error code, this one throws when the folder is missing, so a lost
// destination cannot pass for an empty one.
std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& item : fs::directory_iterator(folder))
        names.push_back(item.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Cancels from inside the run: the first time the run calls Pump, the control it was given is set
// to cancelled. The control must be the same one that is handed to the run, and must outlive this
// object.
class CancellingEvents : public backup::IRunEvents {
public:
    explicit CancellingEvents(backup::TRunControl& control) : control_(control) {}
    void Pump() override { control_.Cancel(); }

private:
    backup::TRunControl& control_;
};

}  // namespace

class ScheduledRun : public ScheduleFixture {
protected:
    void SetUp() override
    {
        // Two files, so a full archive holds 2, and a test can change one of them and leave the
        // other as it was.
        testutil::WriteTreeFile(P("data"), "a.txt", testutil::RecordBytes(40000, 1));
        testutil::WriteTreeFile(P("data"), "b.txt", testutil::RecordBytes(30000, 2));
        set = MakeSet("Nightly.bfs", {P("data") + "/*.*"});
        fs::create_directories(P("dest"));
    }
    // The time is passed in and not read from the clock, and it gives the archive its name. The
    // function in afterWrite gets the archive's path once it is written and before it is verified,
    // which is where a test can damage it.
    backup::TScheduledRun Run(const char* now, int fullEvery, int keep,
                              std::function<void(const std::string&)> afterWrite = {})
    {
        backup::TScheduledRunOptions o;
        o.setPath = set;
        o.destination = P("dest");
        o.fullEvery = fullEvery;
        o.keep = keep;
        o.now = At(now);
        o.afterWrite = std::move(afterWrite);
        return backup::RunScheduledBackup(o, {events, control, codec});
    }

    std::string set;
    backup::IRunEvents events;
    backup::TRunControl control;
    backup::TCodecContext codec;
};

TEST_F(ScheduledRun, AnArchiveThatDoesNotVerifyFailsTheRunIsKeptAsDamagedAndPrunesNothing)
{
    // An ASSERT, because everything below builds on this first sound chain.
    ASSERT_EQ(Run("2024-05-01 01:30:00", 1, 1).outcome, TScheduledOutcome::Completed);

    // The second full archive would replace the first chain, but loses its
    // last bytes before it is checked.
    const auto cut = [](const std::string& archive) { fs::resize_file(archive, fs::file_size(archive) - 4); };
    // With a full archive every run and one chain kept, a sound second archive would have pushed
    // out the first. The cut one must not, or the only good backup would be gone.
    const auto failed = Run("2024-05-02 01:30:00", 1, 1, cut);
    EXPECT_EQ(failed.outcome, TScheduledOutcome::Failed);
    EXPECT_EQ(backup::ExitStatusOf(failed.outcome), 1);
    EXPECT_FALSE(failed.record.completed);
    EXPECT_NE(failed.record.error.find("the archive did not verify: "), std::string::npos) << failed.record.error;
    EXPECT_NE(failed.record.error.find("kept as " + P("dest/Nightly-20240502-013000-full.damaged.bck")),
              std::string::npos)
        << failed.record.error;
    // The record names the file as it is after the renaming, so the log leads to something that
    // exists.
    EXPECT_EQ(failed.record.archive, P("dest/Nightly-20240502-013000-full.damaged.bck"));
    EXPECT_EQ(failed.record.pruned, std::vector<std::string>{});
    EXPECT_EQ(Names(P("dest")), (std::vector<std::string>{"Nightly-20240501-013000-full.bck",
                                                          "Nightly-20240502-013000-full.damaged.bck"}));

    // Pruned once a run completes: everything before the newest full chain.
    const auto third = Run("2024-05-03 01:30:00", 5, 1);
    EXPECT_EQ(third.outcome, TScheduledOutcome::Completed) << third.record.error;
    EXPECT_EQ(third.record.kind, backup::TArchiveKind::Full) << "the damaged archive lies after the newest full";
    // The folder now holds a sound full, a damaged full and the new full. Keeping one chain
    // removes the two before the newest.
    EXPECT_EQ(third.record.pruned, (std::vector<std::string>{"Nightly-20240501-013000-full.bck",
                                                             "Nightly-20240502-013000-full.damaged.bck"}));

    // An incremental one that fails its check breaks the chain: its files
    // are marked as backed up, so the next run is full.
    testutil::WriteTreeFile(P("data"), "a.txt", testutil::RecordBytes(40001, 3));
    const auto broken = Run("2024-05-04 01:30:00", 5, 1, cut);
    EXPECT_EQ(broken.record.kind, backup::TArchiveKind::Incremental);
    EXPECT_EQ(broken.outcome, TScheduledOutcome::Failed);
    const auto after = Run("2024-05-05 01:30:00", 5, 1);
    EXPECT_EQ(after.outcome, TScheduledOutcome::Completed) << after.record.error;
    EXPECT_EQ(after.record.kind, backup::TArchiveKind::Full);
    // Both files, although b.txt has not changed since the last sound full: the new chain must
    // stand without the old one, which is pruned next.
    EXPECT_EQ(after.record.files, 2);
    EXPECT_EQ(after.record.pruned, (std::vector<std::string>{"Nightly-20240503-013000-full.bck",
                                                             "Nightly-20240504-013000-incr.damaged.bck"}));
    EXPECT_EQ(Names(P("dest")), std::vector<std::string>{"Nightly-20240505-013000-full.bck"});
}

TEST_F(ScheduledRun, OneRunOfASetAtATimeAndNothingWithoutItsFolderOrItsSet)
{
    {
        // Another run holds the set's lock.
        const std::string lockFile = P("state/backup/" + backup::ScheduleId(set) + ".lock");
        fs::create_directories(P("state/backup"));
        const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        // A flock lock belongs to the opened file and not to the process, so the run, which opens
        // the file again, is kept out even though it is in the same process.
        ASSERT_EQ(::flock(fd, LOCK_EX), 0);
        const auto busy = Run("2024-05-01 01:30:00", 7, 2);
        ::close(fd);
        EXPECT_EQ(busy.outcome, TScheduledOutcome::Busy);
        EXPECT_EQ(backup::ExitStatusOf(busy.outcome), 1);
        // A busy run gives up before it writes anything.
        EXPECT_EQ(Names(P("dest")), std::vector<std::string>{});
    }
    // Moving the folder away stands for a drive that is not mounted. The lock was released when
    // its file was closed, so this run fails for the missing folder alone.
    fs::rename(P("dest"), P("unplugged"));
    const auto away = Run("2024-05-01 01:30:00", 7, 2);
    EXPECT_EQ(away.outcome, TScheduledOutcome::Failed);
    EXPECT_EQ(away.record.error, "the destination folder " + P("dest") + " is not there (is its drive mounted?)");
    EXPECT_FALSE(fs::exists(P("dest"))) << "never made: it may belong on a drive";
    // Put back, so that the missing set file is the only thing wrong in the next run.
    fs::rename(P("unplugged"), P("dest"));

    fs::remove(set);
    const auto gone = Run("2024-05-01 01:30:00", 7, 2);
    EXPECT_EQ(gone.outcome, TScheduledOutcome::Unusable);
    // A set that cannot be read ends with status 2, apart from the 1 of a busy or failed run.
    EXPECT_EQ(backup::ExitStatusOf(gone.outcome), 2);
    EXPECT_EQ(gone.record.error, "cannot read the set file " + set);
    EXPECT_EQ(Names(P("dest")), std::vector<std::string>{});
}

TEST_F(ScheduledRun, ACancelledRunLeavesNothingAndIsAFailure)
{
    CancellingEvents cancelling(control);
    backup::TScheduledRunOptions o;
    o.setPath = set;
    o.destination = P("dest");
    o.now = At("2024-05-01 01:30:00");
    // Called directly and not through Run, which passes the fixture's own events and would never
    // cancel.
    const auto run = backup::RunScheduledBackup(o, {cancelling, control, codec});
    EXPECT_EQ(run.outcome, TScheduledOutcome::Failed);
    // A damaged archive is kept and named in the record; a cancelled run has none to name, and the
    // folder must not hold a partly written file either.
    EXPECT_EQ(run.record.archive, "");
    EXPECT_EQ(Names(P("dest")), std::vector<std::string>{});
}
