// What a run tells at its end: the plan before a restore to the stored
// places, names that meet in one folder, a backup with nothing to take, the
// list of what was not done, and no 100% for a run that did not finish.
#include "archive_builder.h"
#include "backup/backup_run.h"
#include "codec/chunk_codec.h"
#include "restore/restore_plan.h"
#include "restore/restore_run.h"
#include "run/run_summary.h"
#include "test_util.h"
#include "tree_util.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

// The stored date of entries whose age plays no part in the result, and the date of same.txt on
// disk, where equality is the point.
const std::int32_t kDate = testutil::Dos(2020, 6, 15, 12, 0, 0);

// Remembers the latest percentage and can cancel the run from inside a callback. control has to be
// set before cancelAt is given a positive value, because Pump uses it without a test.
class TProgressEvents : public IRunEvents {
public:
    void Progress(const std::string&, std::uint8_t percent, bool&) override { last = percent; }
    void Pump() override
    {
        // Counts first and compares afterwards, so cancelAt = 8 cancels in the eighth call, once.
        // The default of -1 is not reached by a count that starts at 1.
        if (++pumps == cancelAt)
            control->Cancel();
    }
    // Stays at -1 until a percentage is reported, so a run without progress can be told from one
    // at 0.
    int last = -1;
    int pumps = 0;
    int cancelAt = -1;
    TRunControl* control = nullptr;
};

// Runs the dry run with default events and a control of its own. The control is started here,
// before PlanRestore gets it.
TRestorePlan Plan(const TRestoreOptions& options)
{
    IRunEvents events;
    TRunControl control;
    control.Begin();
    TCodecContext codec;
    return PlanRestore(options, {events, control, codec});
}

// Runs a real restore and hands back the report. The result of RunRestore is dropped, so a caller
// has to look at report.completed.
TRunReport Restore(const TRestoreOptions& options)
{
    IRunEvents events;
    TRunControl control;
    TCodecContext codec;
    TRunReport report;
    RunRestore(options, {events, control, codec}, report);
    return report;
}

}  // namespace

// The counts of the question before a restore to the stored places: new
// files, files replaced, and of those the ones newer than the stored copy.
TEST(RestorePlan, CountsWhatWouldBeWrittenAndWhatANewerFileWouldLose)
{
    testutil::TempDir dir;
    const std::string d = dir.file("d");
    fs::create_directories(d);
    ArchiveBuilder()
        .file(d + "/new.txt", kDate, {1})
        .file(d + "/older.txt", kDate, {2})
        .file(d + "/newer.txt", kDate, {3})
        .file(d + "/same.txt", kDate, {4})
        .end()
        .writeTo(dir.file("a.bck"));
    // Gives three of the four entries a file on disk: one older than kDate, one newer, one equal.
    // new.txt is left out and has to count as a new file.
    for (const auto& [name, date] : {std::pair{"older.txt", testutil::Dos(2019, 1, 1, 0, 0, 0)},
                                     std::pair{"newer.txt", testutil::Dos(2021, 1, 1, 0, 0, 0)},
                                     std::pair{"same.txt", kDate}}) {
        testutil::WriteFileBytes(d + "/" + name, {9});
        testutil::SetDosTime(d + "/" + name, date);
    }
    TRestoreOptions options;
    options.archiveName = dir.file("a.bck");

    TRestorePlan plan = Plan(options);
    EXPECT_TRUE(plan.completed);
    // new.txt is the one new file, and the other three would be replaced whatever their date.
    // replaceOlder is a part of replace, not an addition to it.
    EXPECT_EQ(plan.restore, 1);
    EXPECT_EQ(plan.replace, 3);
    EXPECT_EQ(plan.replaceOlder, 1) << "only newer.txt is newer than its stored copy";
    EXPECT_EQ(testutil::ReadFileBytes(d + "/newer.txt"), Bytes{9}) << "a plan writes nothing";
    EXPECT_FALSE(fs::exists(d + "/new.txt"));

    options.mode = rmNewer;
    plan = Plan(options);
    // rmNewer lets through the missing file and the older one. same.txt and newer.txt are the two
    // skipped, and with newer.txt left alone no newer file is lost.
    EXPECT_EQ(plan.Writes(), 2) << "new.txt and older.txt";
    EXPECT_EQ(plan.replaceOlder, 0);
    EXPECT_EQ(plan.skip, 2);

    // A read-only file is counted as refused, not as replaced.
    fs::permissions(d + "/older.txt", fs::perms::owner_read);
    options.mode = rmAll;
    plan = Plan(options);
    // older.txt is now read-only and moves from replace to refuse, which leaves newer.txt and
    // same.txt. A refusal does not make the plan incomplete.
    EXPECT_EQ(plan.refuse, 1);
    EXPECT_EQ(plan.replace, 2);
    EXPECT_TRUE(plan.completed);
}

// Into one folder without the stored folders: two entries of one name. The
// mode decides which copy stays, the report names both, and the dry run
// says what the real run does.
TEST(RestoreClashes, TheModeDecidesAndTheReportNamesBoth)
{
    testutil::TempDir dir;
    ArchiveBuilder()
        .file("/x/report.txt", testutil::Dos(2020, 1, 1, 0, 0, 0), {1})
        .file("/y/report.txt", testutil::Dos(2020, 2, 1, 0, 0, 0), {2})
        .file("/y/other.txt", kDate, {3})
        .end()
        .writeTo(dir.file("a.bck"));
    struct Case {
        TRestoreMode mode;
        bool secondKept;
        Bytes kept;
    };
    // In rmNewer the second copy wins because it is dated February and the first January. With
    // rmNoOverwrite the first copy is already there when the second arrives, so the first stays.
    for (const Case& c : {Case{rmAll, true, {2}}, Case{rmNoOverwrite, false, {1}}, Case{rmNewer, true, {2}}}) {
        SCOPED_TRACE(RestoreModeName(c.mode));
        // A folder for each mode, so the report.txt of one pass is not an existing file for the
        // next.
        const std::string out = dir.file(std::string("out-") + RestoreModeName(c.mode));
        TRestoreOptions options;
        options.archiveName = dir.file("a.bck");
        options.targetPath = out;
        options.mode = c.mode;

        // Planned before the restore, while the target is still empty. The clash therefore has to
        // be found among the entries themselves, not from files on disk.
        const TRestorePlan plan = Plan(options);
        ASSERT_EQ(plan.report.clashes.size(), 1u);
        EXPECT_EQ(plan.report.clashes[0].secondKept, c.secondKept) << "the dry run as the real run";
        // Writes are counted per entry, not per resulting file. If the second copy replaces the
        // first, both count along with other.txt, which makes 3; otherwise it is 2.
        EXPECT_EQ(plan.Writes(), c.secondKept ? 3 : 2);

        const TRunReport report = Restore(options);
        EXPECT_TRUE(report.completed) << report.error.detail;
        ASSERT_EQ(report.clashes.size(), 1u);
        const TNameClash& clash = report.clashes[0];
        // The clash carries the names stored in the archive. The target path would be the same for
        // both and would not tell them apart.
        EXPECT_EQ(clash.first, "/x/report.txt");
        EXPECT_EQ(clash.second, "/y/report.txt");
        EXPECT_EQ(clash.secondKept, c.secondKept);
        EXPECT_EQ(testutil::ReadFileBytes(out + "/report.txt"), c.kept);
        const std::vector<std::string> lines = ClashLines(report.clashes);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.secondKept ? "copy of \"/y/report.txt\" is kept" : "copy of \"/x/report.txt\" is kept"),
                  std::string::npos)
            << lines[0];
    }

    // With the stored folders kept, or to the stored places, nothing meets.
    TRestoreOptions full;
    full.archiveName = dir.file("a.bck");
    full.targetPath = dir.file("full");
    // The entries go to x/report.txt and y/report.txt below the target, so the equal names no
    // longer meet.
    full.fullPath = true;
    EXPECT_TRUE(Restore(full).clashes.empty());
}

// A backup whose entries select nothing fails and writes nothing; one whose
// files are all unchanged succeeds and says so.
TEST(BackupOutcome, NothingMatchedFailsNothingChangedSucceeds)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    fs::create_directories(src);
    testutil::WriteFileBytes(src + "/a.txt", {1, 2});
    // Stands for an archive from an earlier backup. The failing run is given the same name, so its
    // byte shows whether the file was touched.
    testutil::WriteFileBytes(dir.file("old.bck"), {7});

    IRunEvents events;
    TRunControl control;
    TCodecContext codec;
    TBackupOptions options;
    options.archiveName = dir.file("old.bck");
    // Two ways of selecting nothing: a pattern that fits no file in an existing folder, and a
    // folder that does not exist.
    options.entries = {src + "/*.dbf", dir.file("missing") + "/*.* /s"};
    TRunReport report;
    EXPECT_FALSE(RunBackup(options, {events, control, codec}, report));
    EXPECT_EQ(report.error.code, TErrorCode::CannotReadFile);
    EXPECT_EQ(report.error.detail, kNothingMatched);
    EXPECT_EQ(testutil::ReadFileBytes(dir.file("old.bck")), Bytes{7}) << "the previous archive stays";

    options.archiveName = dir.file("full.bck");
    options.entries = {src + "/*.*"};
    // Needed for the incremental run below: the full backup marks a.txt as saved, and without that
    // mark the file would still count as changed.
    options.clearArchiveFlag = true;
    ASSERT_TRUE(RunBackup(options, {events, control, codec}, report)) << report.error.detail;
    EXPECT_FALSE(NothingChanged(report));

    options.archiveName = dir.file("inc.bck");
    // The entries stay as they were and still match a.txt, so this is the unchanged case and not
    // the one where nothing matched.
    options.mode = bmIncremental;
    ASSERT_TRUE(RunBackup(options, {events, control, codec}, report)) << report.error.detail;
    EXPECT_TRUE(NothingChanged(report));
}

TEST(RunSummary, TheFirstTenThenHowManyMore)
{
    std::vector<TEntryFailure> skipped;
    // Thirteen failures, three above the limit, so that the closing line has a number to give.
    for (int i = 0; i < 13; ++i)
        skipped.push_back({TFailureKind::ReadFailed, "f" + std::to_string(i), "f" + std::to_string(i) + ": denied"});
    std::vector<std::string> lines = NotDoneLines(skipped);
    // Ten named failures and one line for the rest.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "f0: denied");
    EXPECT_EQ(lines[9], "f9: denied");
    EXPECT_EQ(lines[10], "and 3 more");
    skipped.resize(10);
    EXPECT_EQ(NotDoneLines(skipped).size(), 10u) << "ten are named without \"and 0 more\"";
    EXPECT_TRUE(NotDoneLines({}).empty());
}

// A cancelled or failed run never reports 100%; a whole one does.
TEST(RunProgress, NoHundredPercentWithoutAWholeRun)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    fs::create_directories(src);
    // Four files of 40000 bytes give the run enough work for the cancel points below to fall
    // before its end; much less data could let it finish first.
    for (int i = 0; i < 4; ++i)
        testutil::WriteFileBytes(src + "/f" + std::to_string(i), Bytes(40000, static_cast<std::uint8_t>(i)));
    TCodecContext codec;
    TRunControl control;
    TBackupOptions options;
    options.archiveName = dir.file("a.bck");
    options.entries = {src + "/*.*"};
    options.level = clNone;
    options.threads = 1;

    TProgressEvents whole;
    TRunReport report;
    ASSERT_TRUE(RunBackup(options, {whole, control, codec}, report));
    EXPECT_EQ(whole.last, 100);

    TProgressEvents cancelled;
    cancelled.control = &control;
    // The eighth call is late enough for some progress to have been reported, which the check for
    // at least 0 relies on.
    cancelled.cancelAt = 8;
    options.archiveName = dir.file("b.bck");
    EXPECT_FALSE(RunBackup(options, {cancelled, control, codec}, report));
    EXPECT_GE(cancelled.last, 0);
    EXPECT_LT(cancelled.last, 100);

    TRestoreOptions restore;
    // Reads the archive of the run that finished, since the second backup was cancelled.
    restore.archiveName = dir.file("a.bck");
    restore.targetPath = dir.file("out");
    TProgressEvents stopped;
    stopped.control = &control;
    stopped.cancelAt = 3;
    EXPECT_FALSE(RunRestore(restore, {stopped, control, codec}, report));
    // No lower bound here: a cancel at the third call may come before the first percentage, and
    // last would then still be -1.
    EXPECT_LT(stopped.last, 100);
}
