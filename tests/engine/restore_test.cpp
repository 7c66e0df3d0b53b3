// Restore: targets and modes, the events, volumes and their disk requests,
// and what a failure or a cancel leaves on disk (never a partial file under a
// target's name, never a change to an existing file).
#include "archive_builder.h"
#include "read/archive_reader.h"
#include "component/backup.h"
#include "backup_peer.h"
#include "restore/restore_names.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "platform/dos_time.h"
#include "platform/exceptions.h"

#include <filesystem>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::ByteBuilder;
using testutil::Bytes;
using testutil::Dos;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

namespace {

// Entries carry kDate in most tests, and kOlder and kNewer lie one day to either side of it. A
// whole day keeps the comparisons clear of the two-second steps of DOS times.
const std::int32_t kDate = Dos(2020, 6, 15, 12, 0, 0);
const std::int32_t kOlder = Dos(2020, 6, 14, 12, 0, 0);
const std::int32_t kNewer = Dos(2020, 6, 16, 12, 0, 0);
// Content of a file that was on disk before the run. Reading these three bytes back afterwards
// shows that the restore left that file alone.
const Bytes kOld = {'o', 'l', 'd'};

// A copy of what one OnProgress call delivered, kept in call order so that a test can check the
// number of calls, their names and their percentages after the run.
struct ProgressCall {
    std::string file;
    int percent;
};

// Fixture that runs one component on a temporary folder and records its events. The constructor
// installs recording handlers, a test builds an archive at archive(), calls Restore into out(),
// and then compares the recorded lists with the files on disk. A test that needs other behaviour
// assigns its own handler, which replaces the recording one, so the matching list then stays empty
// unless the new handler fills it.
class RestoreTest : public ::testing::Test {
protected:
    RestoreTest()
    {
        f.OnProgress = [this](TObject*, const std::string& name, TPercentage percent, bool&) {
            progress.push_back({name, percent});
        };
        // FilesDone is sampled inside the event, so a test can tell whether the counter goes up
        // before or after the handler runs. The stream must still be there at this point.
        f.OnFileRestored = [this](TObject*, std::string& name, std::unique_ptr<TFileStream>& stream) {
            EXPECT_NE(stream, nullptr);
            restored.push_back(name);
            filesDoneAtRestored.push_back(f.FilesDone);
        };
        // The bool is left as it arrives, so the decision made from RestoreMode stands. Busy() is
        // checked here because a handler is the place where a test can look at the component in
        // the middle of a run.
        f.OnRestoreFile = [this](TObject*, std::string& name, std::int32_t, bool&) {
            EXPECT_TRUE(f.Busy());
            asked.push_back(name);
        };
        // Keeps the code and drops the text; tests that care about the wording read ErrorDetail()
        // instead.
        f.OnError = [this](TObject*, int code, const std::string&) { errors.push_back(code); };
    }

    std::string archive() const { return dir.file("a.bck"); }
    // The folder is not created by the fixture, so a test can tell whether Restore made it.
    std::string out() const { return dir.file("out"); }
    std::string outFile(const std::string& name) const { return out() + "/" + name; }
    // Puts a file in the target's place before a run. The date is set last because writing the
    // content would change the modification time again.
    void existing(const std::string& name, std::int32_t dos)
    {
        std::filesystem::create_directories(out());
        WriteFileBytes(outFile(name), kOld);
        testutil::SetDosTime(outFile(name), dos);
    }

    testutil::TempDir dir;
    TScriptedHost host;
    // Declared after dir and host because it holds the host's address: members are destroyed in
    // reverse order, so the component goes before both of them.
    TBackupFile f{nullptr, &host};
    std::vector<ProgressCall> progress;
    std::vector<std::string> restored;
    std::vector<std::int32_t> filesDoneAtRestored;
    std::vector<std::string> asked;
    std::vector<int> errors;
};

}  // namespace

TEST_F(RestoreTest, EmptyArchiveGivesTrueAndOneFinalProgress)
{
    // With no entries there is no chunk to report, so the single progress call is the closing one
    // with an empty name and 100.
    ArchiveBuilder().end().writeTo(archive());
    EXPECT_TRUE(f.Restore(archive(), out()));
    EXPECT_EQ(f.FilesDone, 0);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].file, "");
    EXPECT_EQ(progress[0].percent, 100);
    EXPECT_FALSE(f.Busy());
}

TEST_F(RestoreTest, MissingArchiveReturnsFalseAndTouchesNothing)
{
    // Arbitrary non-zero values. They must survive, which shows that a missing archive is noticed
    // before the totals are reset.
    f.TotalSize = 77;
    f.FileCount = 5;
    // This failure shows up in the return value alone: no box from the host, no OnError, no
    // closing progress call, and no target folder.
    EXPECT_FALSE(f.Restore(dir.file("none.bck"), out()));
    EXPECT_TRUE(progress.empty());
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(f.TotalSize, 77);
    EXPECT_EQ(f.FileCount, 5);
    EXPECT_FALSE(std::filesystem::exists(out()));
}

TEST_F(RestoreTest, RestoresDataAndDatesButNeverTheDetailsList)
{
    // One byte over three chunks makes four chunks, and the 100 extra bytes of the next content
    // make two. The empty file adds none, which gives the 4 + 2 + 1 progress calls expected below.
    const Bytes records = testutil::RecordBytes(3 * kChunkSize + 1);
    const Bytes random = testutil::RandomBytes(kChunkSize + 100);
    const std::string details = "/d/a.dbf\t1=0\r\n";
    ArchiveBuilder("Weekly")
        .details(details)
        .file("/d/empty.dbf", kDate, {})
        .file("/d/a.dbf", kDate, records)
        .file("/d/b.bin", kOlder, random)
        .end()
        .writeTo(archive());

    EXPECT_TRUE(f.Restore(archive(), out()));
    // The expected list is in name order, not in the archive's order, where empty.dbf comes first.
    // Had the details list been written as a file, it would show up here.
    EXPECT_EQ(FilesBelow(out()), (std::vector<std::string>{"a.dbf", "b.bin", "empty.dbf"}));
    EXPECT_EQ(ReadFileBytes(outFile("a.dbf")), records);
    EXPECT_EQ(ReadFileBytes(outFile("b.bin")), random);
    EXPECT_TRUE(ReadFileBytes(outFile("empty.dbf")).empty());
    EXPECT_EQ(FileAge(outFile("a.dbf")), kDate);
    EXPECT_EQ(FileAge(outFile("b.bin")), kOlder);

    EXPECT_EQ(asked, (std::vector<std::string>{outFile("empty.dbf"), outFile("a.dbf"), outFile("b.bin")}))
        << "no OnRestoreFile for the details list";
    // Equal lists mean that both events came once for each of the three files, in archive order
    // and under the same full path, the empty file included.
    EXPECT_EQ(restored, asked);
    EXPECT_EQ(f.FilesDone, 3);
    EXPECT_EQ(f.FileCount, 3);
    // The details text counts towards the total size although FileCount leaves it out.
    EXPECT_EQ(f.TotalSize, static_cast<std::int32_t>(records.size() + random.size() + details.size()));
    EXPECT_TRUE(errors.empty());

    // Progress: one call per chunk written, rising, then "" and 100.
    ASSERT_EQ(progress.size(), 4u + 2u + 1u);
    // Compares neighbours up to the last call that names a file. With seven calls, i runs from 1
    // to 5, and the closing call is checked separately. Equal percentages are accepted.
    for (std::size_t i = 1; i + 1 < progress.size(); ++i)
        EXPECT_LE(progress[i - 1].percent, progress[i].percent);
    // The first call names a.dbf although empty.dbf is restored before it, because an empty file
    // has no chunk to report.
    EXPECT_EQ(progress.front().file, outFile("a.dbf"));
    EXPECT_EQ(progress.back().file, "");
    EXPECT_EQ(progress.back().percent, 100);
}

TEST_F(RestoreTest, ModeTableAgainstMissingOlderEqualAndNewerFiles)
{
    // The order matters: a State is used as the index into Case::writes.
    enum State { Missing, Older, Equal, Newer };
    struct Case {
        TRestoreMode mode;
        bool writes[4];  // by State
    };
    // Each row reads missing, older, equal, newer, and describes the file on disk. For rmNewer a
    // file of the same date is not replaced, since the archived copy has to be strictly newer.
    // rmExistingNewer adds the demand that the file is there, so its first column is false as
    // well.
    const Case cases[] = {
        {rmAll, {true, true, true, true}},
        {rmNoOverwrite, {true, false, false, false}},
        {rmNewer, {true, true, false, false}},
        {rmExisting, {false, true, true, true}},
        {rmExistingNewer, {false, true, false, false}},
    };
    const Bytes data = testutil::RecordBytes(1000);
    ArchiveBuilder().file("/d/x.dbf", kDate, data).end().writeTo(archive());
    for (const Case& c : cases)
        for (const State state : {Missing, Older, Equal, Newer}) {
            // Starts from an empty place, because the file written for one state would otherwise
            // be the existing file of the next.
            std::filesystem::remove_all(out());
            if (state != Missing)
                existing("x.dbf", state == Older ? kOlder : state == Equal ? kDate : kNewer);
            // The same component serves all twenty runs, so FilesDone must start again from zero
            // in each Restore for the count below to hold.
            f.RestoreMode = c.mode;
            EXPECT_TRUE(f.Restore(archive(), out()));
            const bool written = c.writes[state];
            EXPECT_EQ(f.FilesDone, written ? 1 : 0) << int(c.mode) << "/" << int(state);
            // If nothing is written, the folder holds what was there before: no file for Missing,
            // one for the other states. The vector constructor's count of 0 or 1 expresses that.
            if (written)
                EXPECT_EQ(ReadFileBytes(outFile("x.dbf")), data) << int(c.mode) << "/" << int(state);
            else
                EXPECT_EQ(FilesBelow(out()), std::vector<std::string>(state == Missing ? 0 : 1, "x.dbf"))
                    << int(c.mode) << "/" << int(state);
        }
}

TEST_F(RestoreTest, StoredPlacesTakeAbsoluteNamesOnly)
{
    // The folders p and p/q do not exist yet, so restoring to the stored places has to create
    // them.
    const std::string a = dir.file("p/q/a.dbf");
    const std::string b = dir.file("p/b.dbf");
    ArchiveBuilder().file(a, kDate, {1, 2, 3}).file(b, kDate, {4}).end().writeTo(archive());
    f.RestoreFullPath = true;  // no effect without a target folder
    EXPECT_TRUE(f.Restore(archive(), ""));
    EXPECT_EQ(ReadFileBytes(a), (Bytes{1, 2, 3}));
    EXPECT_EQ(ReadFileBytes(b), (Bytes{4}));
}

// An entry that cannot go where it would go is reported by its own name and
// passed over; the entries after it are restored, and the run is a failure.
TEST_F(RestoreTest, EntriesThatCannotBeRestoredArePassedOverAndTheRunGoesOn)
{
    std::filesystem::create_directories(out());
    WriteFileBytes(outFile("plain"), {9});  // a file where a folder is wanted
    // One entry that must be refused. reason is a part of the message expected for it, and target
    // is a name below the temporary folder, joined to it when Restore is called.
    struct Case {
        const char* what;
        std::string name;
        bool fullPath;
        std::string target;  // "" for the stored places
        const char* reason;
    };
    // In "/d/../../evil.dbf" the first ".." cancels d and the second climbs out. The NUL case
    // passes its length of 6, since a plain C string would end at "/d/a". The long names exceed
    // the Linux limits: 300 is above the NAME_MAX of 255, and 5000 is above the PATH_MAX of 4096.
    const Case cases[] = {
        {"drive letter to the stored place", "c:\\data\\a.dbf", false, "", "not an absolute path of this system"},
        {"relative name to the stored place", "rel/a.dbf", false, "", "not an absolute path of this system"},
        {"climbs out of the target", "c:\\..\\..\\evil.dbf", true, "out", "leaves the target folder"},
        {"POSIX climb", "/d/../../evil.dbf", true, "out", "leaves the target folder"},
        {"no file name", "/d/..", true, "out", "has no file name"},
        {"empty name part", "/d/", false, "out", "has no file name"},
        {"NUL in the name", std::string("/d/a\0b", 6), true, "out", "NUL"},
        {"part longer than NAME_MAX", "/d/" + std::string(300, 'x'), true, "out", "longer than the system allows"},
        {"longer than PATH_MAX", "/" + std::string(5000, 'y'), true, "out", "longer than the system allows"},
        {"folder cannot be made", "/plain/a.dbf", true, "out", "cannot create folder"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both neighbours have absolute names below the temporary folder, so they remain valid
        // entries when the case restores to the stored places.
        const std::string good = dir.file("p/good.dbf");
        const std::string later = dir.file("p/later.dbf");
        // Copies left by an earlier pass would let the content checks succeed without a restore.
        // Removing a file that is not there is no error.
        std::filesystem::remove(good);
        std::filesystem::remove(later);
        std::filesystem::remove_all(outFile("p"));
        // The refused entry sits between two good ones: the first shows that earlier work is kept,
        // the last that the run went on.
        ArchiveBuilder().file(good, kDate, {1}).file(c.name, kDate, {2}).file(later, kDate, {3}).end().writeTo(archive());
        errors.clear();
        std::vector<std::string> reported;
        // The handler refers to a vector that lives for one pass. The next pass installs a new
        // handler, and the last one is cleared after the loop before Restore is called again.
        f.OnEntryError = [&](TObject*, const std::string& message) { reported.push_back(message); };
        f.RestoreFullPath = c.fullPath;
        EXPECT_FALSE(f.Restore(archive(), c.target.empty() ? "" : dir.file(c.target)));
        EXPECT_FALSE(f.Busy());
        // The run reports a single error with code 1 at its end; the refused entry itself goes to
        // OnEntryError.
        EXPECT_EQ(errors, (std::vector<int>{1}));
        EXPECT_EQ(f.FilesDone, 2);
        ASSERT_EQ(reported.size(), 1u);
        EXPECT_NE(reported[0].find("Cannot restore \""), std::string::npos) << reported[0];
        EXPECT_NE(reported[0].find(c.reason), std::string::npos) << reported[0];
        // The message names the refused entry, not the file before it.
        EXPECT_EQ(reported[0].find("good.dbf"), std::string::npos) << reported[0];
        // Works out where the good file went: its own path, the bare name below out, or the full
        // path below out. substr(1) drops the leading slash, so "/t/p/good.dbf" becomes
        // "t/p/good.dbf" below the target.
        EXPECT_EQ(ReadFileBytes(c.target.empty() ? good : outFile(c.fullPath ? good.substr(1) : "good.dbf")), Bytes{1});
        EXPECT_EQ(ReadFileBytes(c.target.empty() ? later : outFile(c.fullPath ? later.substr(1) : "later.dbf")),
                  Bytes{3});
        std::filesystem::remove(outFile("good.dbf"));
        std::filesystem::remove(outFile("later.dbf"));
    }
    // Nothing was written anywhere else.
    for (const std::string& name : FilesBelow(dir.str()))
        EXPECT_TRUE(name == "a.bck" || name.rfind("out/", 0) == 0 || name.rfind("p/", 0) == 0) << name;

    // Without a handler the messages come with the final report.
    f.OnEntryError = nullptr;
    ArchiveBuilder().file("rel/a", kDate, {1}).file("rel/b", kDate, {2}).end().writeTo(archive());
    EXPECT_FALSE(f.Restore(archive(), ""));
    EXPECT_EQ(f.ErrorCode(), 1);
    // Two refused entries and one report: the detail text has to name both, not just the first or
    // the last.
    EXPECT_NE(f.ErrorDetail().find("\"rel/a\""), std::string::npos) << f.ErrorDetail();
    EXPECT_NE(f.ErrorDetail().find("\"rel/b\""), std::string::npos) << f.ErrorDetail();
}

TEST_F(RestoreTest, TargetFolderThatCannotBeMadeEndsTheRun)
{
    WriteFileBytes(dir.file("file"), {1});
    ArchiveBuilder().file("/a", kDate, {1}).file("/b", kDate, {2}).end().writeTo(archive());
    // The targets are a regular file, a path below a regular file, and a folder in /proc. The last
    // cannot be created even by root, so the case does not depend on who runs the tests.
    for (const std::string& target : {dir.file("file"), dir.file("file/sub"), std::string("/proc/no-such/x")}) {
        SCOPED_TRACE(target);
        errors.clear();
        EXPECT_FALSE(f.Restore(archive(), target));
        // One error for the whole run although the archive has two entries. An unusable target
        // ends the run, whereas an unusable entry is passed over.
        EXPECT_EQ(errors, (std::vector<int>{1}));
        EXPECT_EQ(f.FilesDone, 0);
        EXPECT_NE(f.ErrorDetail().find("Cannot restore into"), std::string::npos) << f.ErrorDetail();
    }
}

TEST_F(RestoreTest, ArchiveOfTheOriginalPlatformIntoAFolder)
{
    // Names with a drive letter and backslashes. The stored places would refuse them on this
    // system, but a target folder can take them once they are split into parts.
    ArchiveBuilder()
        .file("c:\\data\\sub\\a.dbf", kDate, {1})
        .file("c:\\data\\b.dbf", kDate, {2})
        .end()
        .writeTo(archive());
    // The slash at the end of the target must make no difference. Without the full path, what
    // follows the last backslash is the file name.
    EXPECT_TRUE(f.Restore(archive(), out() + "/"));
    EXPECT_EQ(FilesBelow(out()), (std::vector<std::string>{"a.dbf", "b.dbf"}));

    std::filesystem::remove_all(out());
    f.RestoreFullPath = true;
    EXPECT_TRUE(f.Restore(archive(), out()));
    // With the full path the drive is dropped and the backslashes separate folders, so
    // "c:\data\sub\a.dbf" becomes "data/sub/a.dbf".
    EXPECT_EQ(FilesBelow(out()), (std::vector<std::string>{"data/b.dbf", "data/sub/a.dbf"}));
    EXPECT_EQ(ReadFileBytes(outFile("data/sub/a.dbf")), (Bytes{1}));
}

TEST_F(RestoreTest, NamesWithoutTheFullPathStayInside)
{
    // The same name is refused when RestoreFullPath is set, because its two ".." parts would then
    // count.
    ArchiveBuilder().file("c:\\..\\..\\evil.dbf", kDate, {2}).end().writeTo(archive());
    // Without the full path only the name part is used, which stays inside.
    EXPECT_TRUE(f.Restore(archive(), out()));
    EXPECT_EQ(ReadFileBytes(outFile("evil.dbf")), (Bytes{2}));
}

TEST_F(RestoreTest, OnRestoreFileRenamesAndOverridesTheDecision)
{
    ArchiveBuilder()
        .file("/d/a.dbf", kDate, testutil::RecordBytes(kChunkSize + 5))
        .file("/d/b.dbf", kDate, {7})
        .end()
        .writeTo(archive());
    existing("b.dbf", kOlder);
    // The mode gives one answer of each kind, so the handler below can turn both around: a.dbf is
    // missing and arrives as false, b.dbf exists and arrives as true.
    f.RestoreMode = rmExisting;  // would skip a.dbf, write b.dbf
    // Lies in two folders that do not exist yet, so the restore has to create the folders for the
    // name the handler chose, not for the one it proposed.
    const std::string renamed = outFile("renamed/sub/z.dbf");
    f.OnRestoreFile = [&](TObject*, std::string& name, std::int32_t fa, bool& doRestore) {
        EXPECT_EQ(fa, kDate);
        asked.push_back(name);
        // The comparison uses the proposed target path, which is what the event delivers in name,
        // not the name stored in the archive.
        if (name == outFile("a.dbf")) {
            EXPECT_FALSE(doRestore);
            doRestore = true;
            name = renamed;
        } else {
            EXPECT_TRUE(doRestore);
            doRestore = false;
        }
    };
    EXPECT_TRUE(f.Restore(archive(), out()));
    EXPECT_EQ(FilesBelow(out()), (std::vector<std::string>{"b.dbf", "renamed/sub/z.dbf"}));
    EXPECT_EQ(ReadFileBytes(outFile("b.dbf")), kOld);
    EXPECT_EQ(FileAge(renamed), kDate);
    // From here on the events carry the new name, both OnFileRestored and OnProgress.
    EXPECT_EQ(restored, std::vector<std::string>{renamed});
    EXPECT_EQ(progress.front().file, renamed);
    EXPECT_EQ(f.FilesDone, 1);
}

TEST_F(RestoreTest, SpannedFileOverThreeVolumesIsRestoredAndCountedOnce)
{
    // Two split points cut the data into three pieces, one on each volume. small.dbf follows the
    // last piece, so it can be reached only after all the volumes have been read.
    const Bytes big = testutil::RecordBytes(4 * kChunkSize);
    ArchiveBuilder()
        .file("/d/big.dbf", kDate, big, {1, 3})
        .file("/d/small.dbf", kOlder, {9})
        .end()
        .writeTo(archive());
    std::vector<int> disks;
    // go arrives as true, so a handler that does nothing lets the run continue. Setting it to
    // false cancels.
    f.OnNeedDisk = [&](TObject* sender, std::uint16_t disk, bool& go) {
        EXPECT_EQ(sender, &f);
        EXPECT_TRUE(go);
        disks.push_back(disk);
    };
    EXPECT_TRUE(f.Restore(archive(), out()));
    // The first volume is opened without a request; the numbers start at 2.
    EXPECT_EQ(disks, (std::vector<int>{2, 3}));
    EXPECT_EQ(ReadFileBytes(outFile("big.dbf")), big);
    EXPECT_EQ(FileAge(outFile("big.dbf")), kDate);
    EXPECT_EQ(FileAge(outFile("small.dbf")), kOlder);
    // OnFileRestored comes once for each piece, so the spanned file appears three times under one
    // name. A handler that counts files has to allow for that.
    EXPECT_EQ(restored, (std::vector<std::string>{outFile("big.dbf"), outFile("big.dbf"), outFile("big.dbf"),
                                                  outFile("small.dbf")}));
    EXPECT_EQ(filesDoneAtRestored, (std::vector<std::int32_t>{0, 0, 0, 1})) << "a file counts once complete";
    EXPECT_EQ(f.FilesDone, 2);
}

TEST_F(RestoreTest, BuiltInDiskPromptAsksEveryTimeAndAgainWhileTheVolumeIsMissing)
{
    // No OnNeedDisk handler is set in this test, so the request goes to the host as a message box.
    const Bytes big = testutil::RecordBytes(3 * kChunkSize);
    ArchiveBuilder().file("/d/big.dbf", kDate, big, {1, 2}).end().writeTo(archive());
    // The third volume is taken away with its bytes kept, so that the first request for it finds
    // nothing.
    const std::string third = VolumeName(archive(), 3);
    const Bytes thirdBytes = ReadFileBytes(third);
    std::filesystem::remove(third);
    int asksForThree = 0;
    // The counter goes up only for boxes that mention disk 3, because && stops at the first false
    // operand. At the second such box the file returns, before the box is answered.
    host.onBox = [&](const TScriptedHost::TShownBox& box) {
        if (box.msg.find("disk 3") != std::string::npos && ++asksForThree == 2)
            WriteFileBytes(third, thirdBytes);  // the user finds the disk at the second prompt
    };
    // One answer for each expected box: disk 2, disk 3 while it is missing, and disk 3 again.
    host.answers = {TModalResult::mrOk, TModalResult::mrOk, TModalResult::mrOk};
    EXPECT_TRUE(f.Restore(archive(), out()));
    ASSERT_EQ(host.shown.size(), 3u);
    // The second volume lies beside the first all along and is still asked for; finding the file
    // does not replace the question.
    EXPECT_EQ(host.shown[0].msg, "Please insert disk 2 and click OK to continue.");
    EXPECT_EQ(host.shown[0].type, TMsgDlgType::mtInformation);
    EXPECT_EQ(host.shown[0].buttons, static_cast<TMsgDlgButtons>(mbOK | mbCancel));
    EXPECT_EQ(host.shown[1].msg, "Please insert disk 3 and click OK to continue.");
    EXPECT_EQ(host.shown[2].msg, host.shown[1].msg);
    EXPECT_EQ(ReadFileBytes(outFile("big.dbf")), big);
}

TEST_F(RestoreTest, SkippedFileThatContinuesIsPassedOver)
{
    // next.dbf comes after the continuation of big.dbf, so the second volume is needed even though
    // big.dbf itself is skipped.
    ArchiveBuilder()
        .file("/d/big.dbf", kDate, testutil::RecordBytes(2 * kChunkSize), {1})
        .file("/d/next.dbf", kDate, {5})
        .end()
        .writeTo(archive());
    existing("big.dbf", kOlder);
    f.RestoreMode = rmNoOverwrite;
    int disks = 0;
    f.OnNeedDisk = [&](TObject*, std::uint16_t, bool&) { ++disks; };
    EXPECT_TRUE(f.Restore(archive(), out()));
    EXPECT_EQ(disks, 1);
    EXPECT_EQ(ReadFileBytes(outFile("big.dbf")), kOld);
    // The skipped file gives no OnFileRestored for either of its pieces.
    EXPECT_EQ(restored, std::vector<std::string>{outFile("next.dbf")});
}

// Every way a file's new data can fail, against a missing and an existing
// target: nothing under the target's name but the old file, no temporary file
// left behind, not counted, no OnFileRestored.
TEST_F(RestoreTest, FailedOrCancelledFileLeavesNoPartialFileAndTheOldOneUntouched)
{
    const Bytes data = testutil::RecordBytes(3 * kChunkSize);
    // The encoded form of the same data, used whole, damaged or cut short to build segments that
    // the normal builder calls would not produce.
    const Bytes segment = testutil::EncodeSegment(data);
    Bytes damaged = segment;
    damaged[segment.size() - 20] ^= 0xFF;  // inside the last chunk's zlib stream

    // Code1 and Code6 mean that Restore returns false and OnError receives that code. Cancelled
    // means false with no error at all. Throws means that an exception leaves Restore.
    enum class Outcome { Code1, Code6, Cancelled, Throws };
    // build fills the archive builder. arm runs later, once the archive is on disk and the
    // component exists, so it can set handlers or change a volume.
    struct Case {
        const char* what;
        std::function<void(ArchiveBuilder&)> build;
        std::function<void(TBackupFile&)> arm;
        Outcome outcome;
        int segmentsRestored = 0;  // pieces that were whole before the failure
    };
    const auto plain = [](TBackupFile&) {};
    // The cases differ in how far the data gets. A fault inside the segment leaves no whole piece,
    // so OnFileRestored stays silent. A cancel at the disk prompt or a foreign second volume comes
    // after one whole piece, so the event has fired once although the file is never completed.
    const Case cases[] = {
        {"damaged chunk",
         [&](ArchiveBuilder& b) { b.entry("/d/x.dbf", kDate).raw(damaged).end(); }, plain, Outcome::Code6},
        {"archive ends inside the segment",
         [&](ArchiveBuilder& b) { b.entry("/d/x.dbf", kDate).raw(Bytes(segment.begin(), segment.end() - 100)); },
         plain, Outcome::Code1},
        {"wrong marker",
         [&](ArchiveBuilder& b) { b.entry("/d/x.dbf", kDate).raw(ByteBuilder().text("EC2 ").i32(0).data()).end(); },
         plain, Outcome::Code1},
        {"archive ends after the segment (a cancelled backup)",
         [&](ArchiveBuilder& b) { b.file("/d/x.dbf", kDate, data); }, plain, Outcome::Throws, 1},
        {"abort during the data",
         [&](ArchiveBuilder& b) { b.file("/d/x.dbf", kDate, data).end(); },
         [](TBackupFile& c) {
             // Aborts from inside an event, during the run. c refers to the component of the
             // current pass, which outlives the call to Restore.
             c.OnProgress = [&c](TObject*, const std::string&, TPercentage, bool&) { c.Abort(); };
         },
         Outcome::Cancelled},
        {"cancel at the disk prompt",
         [&](ArchiveBuilder& b) { b.file("/d/x.dbf", kDate, data, {2}).end(); },
         [](TBackupFile& c) { c.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = false; }; },
         Outcome::Cancelled, 1},
        {"a volume of another archive",
         [&](ArchiveBuilder& b) { b.file("/d/x.dbf", kDate, data, {2}).end(); },
         [this](TBackupFile& c) {
             // Overwrites the second volume that writeTo has just produced. This has to happen in
             // arm, because in build it would be overwritten in turn.
             WriteFileBytes(VolumeName(archive(), 2), ArchiveBuilder("other").file("/o", 0, {1}).end().single());
             c.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
         },
         Outcome::Throws, 1},
    };
    for (const Case& c : cases)
        for (const bool hadFile : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (hadFile ? ", existing target" : ", no target"));
            std::filesystem::remove_all(out());
            if (hadFile)
                existing("x.dbf", kOlder);
            ArchiveBuilder b;
            c.build(b);
            b.writeTo(archive());
            TScriptedHost quiet;
            // A new component for each pass, so that handlers set by one case's arm do not reach
            // the next.
            TBackupFile component(nullptr, &quiet);
            std::vector<int> codes;
            int restoredCalls = 0;
            component.OnError = [&](TObject*, int code, const std::string&) { codes.push_back(code); };
            component.OnFileRestored = [&](TObject*, std::string&, std::unique_ptr<TFileStream>&) {
                ++restoredCalls;
            };
            c.arm(component);

            if (c.outcome == Outcome::Throws) {
                EXPECT_THROW(component.Restore(archive(), out()), Exception);
            } else {
                EXPECT_FALSE(component.Restore(archive(), out()));
                const std::vector<int> expected = c.outcome == Outcome::Code1   ? std::vector<int>{1}
                                                  : c.outcome == Outcome::Code6 ? std::vector<int>{6}
                                                                                : std::vector<int>{};
                EXPECT_EQ(codes, expected);
            }
            EXPECT_FALSE(component.Busy());
            // A piece that was whole does not count. FilesDone stays 0 until the complete file is
            // in place.
            EXPECT_EQ(component.FilesDone, 0);
            // Lists whatever is below the target folder, so a temporary file left behind under
            // another name would fail here too.
            EXPECT_EQ(FilesBelow(out()), std::vector<std::string>(hadFile ? 1 : 0, "x.dbf"));
            if (hadFile) {
                EXPECT_EQ(ReadFileBytes(outFile("x.dbf")), kOld);
                EXPECT_EQ(FileAge(outFile("x.dbf")), kOlder);
            }
            EXPECT_EQ(restoredCalls, c.segmentsRestored);
            // A second volume left on disk could be picked up by the next pass. For the cases with
            // a single volume there is nothing to remove, which is no error.
            std::filesystem::remove(VolumeName(archive(), 2));
        }
}

TEST_F(RestoreTest, ReadOnlyFileOrFolderInTheTargetsPlaceIsNotReplaced)
{
    ArchiveBuilder().file("/d/x.dbf", kDate, {1, 2}).file("/d/y.dbf", kDate, {3}).end().writeTo(archive());
    existing("x.dbf", kOlder);
    chmod(outFile("x.dbf").c_str(), 0444);  // read-only for everyone, root included
    EXPECT_FALSE(f.Restore(archive(), out()));
    EXPECT_EQ(errors, std::vector<int>{1});
    // y.dbf is never asked about. Failing to write a target ends the run, unlike an entry whose
    // name is refused.
    EXPECT_EQ(asked, std::vector<std::string>{outFile("x.dbf")});
    EXPECT_TRUE(restored.empty());
    EXPECT_EQ(ReadFileBytes(outFile("x.dbf")), kOld);
    EXPECT_EQ(FilesBelow(out()), std::vector<std::string>{"x.dbf"}) << "the run ends at the failure";
    EXPECT_NE(f.ErrorDetail().find(outFile("x.dbf")), std::string::npos) << f.ErrorDetail();

    // A folder with the target's name counts as absent, so "No Overwrite"
    // tries to write the file and fails.
    chmod(outFile("x.dbf").c_str(), 0644);
    std::filesystem::remove(outFile("x.dbf"));
    std::filesystem::create_directory(outFile("x.dbf"));
    // Clears the code of the first run, so that the check below sees what the second one reports.
    errors.clear();
    f.RestoreMode = rmNoOverwrite;
    EXPECT_FALSE(f.Restore(archive(), out()));
    EXPECT_EQ(errors, std::vector<int>{1});
    EXPECT_TRUE(std::filesystem::is_directory(outFile("x.dbf")));
}

TEST_F(RestoreTest, ReplacingKeepsTheOldPermissionsAndANewFileGetsTheUsualOnes)
{
    // One entry replaces a file and the other creates one, so a single run shows both rules for
    // permissions.
    ArchiveBuilder().file("/d/x.sh", kDate, {1}).file("/d/new.dbf", kDate, {2}).end().writeTo(archive());
    existing("x.sh", kOlder);
    chmod(outFile("x.sh").c_str(), 0750);
    // The umask belongs to the whole process, so it is fixed for the run and put back right after.
    // With 022 a new file gets 0666 without the write bits of group and others, which is 0644.
    const mode_t mask = umask(022);
    EXPECT_TRUE(f.Restore(archive(), out()));
    umask(mask);
    struct stat st {};
    ASSERT_EQ(stat(outFile("x.sh").c_str(), &st), 0);
    // 0750 cannot come from the umask, which would give 0644 here, so it must have been taken over
    // from the replaced file.
    EXPECT_EQ(st.st_mode & 0777, 0750u);
    ASSERT_EQ(stat(outFile("new.dbf").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(RestoreTest, OnFileRestoredMayReplaceTheStreamAndTheDateGoesToTheOneItLeaves)
{
    ArchiveBuilder().file("/d/x.dbf", kDate, {1, 2, 3}).end().writeTo(archive());
    const std::string other = dir.file("other.dat");
    f.OnFileRestored = [&](TObject*, std::string& name, std::unique_ptr<TFileStream>& stream) {
        EXPECT_EQ(name, outFile("x.dbf"));
        EXPECT_EQ(stream->Size(), 3) << "the stream is the open file being written";
        // Assigning to the unique_ptr destroys the stream the component was writing, which closes
        // it. The component then holds the new stream and sets the entry's date on that one.
        stream = std::make_unique<TFileStream>(other, TFileStream::TMode::Create);
    };
    EXPECT_TRUE(f.Restore(archive(), out()));
    EXPECT_EQ(FileAge(other), kDate);
    // The restored file still reaches its place with its full content, although its stream was
    // given up inside the event.
    EXPECT_EQ(ReadFileBytes(outFile("x.dbf")), (Bytes{1, 2, 3}));
}

TEST_F(RestoreTest, OddEntriesAreReadAsTheFormatSays)
{
    // A negative name length introduces no entry; a continuation with no file
    // before it continues nothing, not the last file of an earlier run.
    const std::string victim = dir.file("victim.dbf");
    WriteFileBytes(victim, kOld);
    ArchiveBuilder b;
    // The first volume holds nothing but the negative length. The second starts with a segment
    // that belongs to no entry and goes on with a normal file, which must still be restored.
    b.raw(ByteBuilder().i32(-5).data()).nextVolume().raw(testutil::EncodeSegment({6, 6})).file("/d/x.dbf", kDate, {1}).end();
    b.writeTo(archive());
    int disks = 0;
    f.OnNeedDisk = [&](TObject*, std::uint16_t, bool&) { ++disks; };
    EXPECT_TRUE(f.Restore(archive(), out()));
    // The one request is for the second volume: a negative length moves the run on to the next
    // volume.
    EXPECT_EQ(disks, 1);
    EXPECT_EQ(ReadFileBytes(victim), kOld);
    EXPECT_EQ(FilesBelow(out()), std::vector<std::string>{"x.dbf"});
}

TEST_F(RestoreTest, HeaderFailuresAreCannotReadArchive)
{
    // Three broken starts: two bytes, too few for one 32-bit number; a first field of -1; and a
    // first field of 50 with five bytes after it.
    for (const Bytes& bytes : {Bytes{1, 0}, ByteBuilder().i32(-1).i32(0).i32(0).i32(0).data(),
                               ByteBuilder().i32(50).text("short").data()}) {
        WriteFileBytes(archive(), bytes);
        progress.clear();
        try {
            f.Restore(archive(), out());
            // Reached only if Restore returns normally; without it a missing exception would pass
            // unnoticed.
            FAIL() << "no exception";
        } catch (const EArchiveReadError& e) {
            // The message is fixed text. The path of the archive is in Reason(), so a caller who
            // wants to show it has to read that.
            EXPECT_STREQ(e.what(), "Cannot read archive");
            EXPECT_NE(e.Reason().find(archive()), std::string::npos) << e.Reason();
        }
        // The busy state must also be cleared when an exception leaves Restore, or the component
        // could not be used for the next pass.
        EXPECT_FALSE(f.Busy());
        EXPECT_TRUE(progress.empty()) << "no final OnProgress after an exception";
        EXPECT_TRUE(errors.empty());
    }
}

TEST_F(RestoreTest, StreamArchivesAreSingleVolumeAndTheStreamIsLeftOpen)
{
    // Three bytes that are no part of the archive. Reading from position 0 would take them for its
    // header.
    const Bytes prefix = {9, 9, 9};
    Bytes bytes = prefix;
    const Bytes body = ArchiveBuilder().file("/d/x.dbf", kDate, {1, 2}).end().single();
    bytes.insert(bytes.end(), body.begin(), body.end());
    TMemoryStream in(bytes);
    in.SetPosition(static_cast<std::int64_t>(prefix.size()));  // reading starts where the stream stands
    f.InStream = &in;
    EXPECT_TRUE(f.Restore(kStreamArchiveName, out()));
    EXPECT_EQ(ReadFileBytes(outFile("x.dbf")), (Bytes{1, 2}));
    EXPECT_EQ(in.Position(), in.Size()) << "not rewound";

    // The file's data is split, so its entry ends in a continuation, which a stream has no second
    // volume for.
    TMemoryStream spanned(ArchiveBuilder().file("/d/y.dbf", kDate, testutil::RecordBytes(2 * kChunkSize), {1}).end().single());
    f.InStream = &spanned;
    try {
        f.Restore(kStreamArchiveName, out());
        FAIL() << "a continuation in a stream was followed";
    } catch (const EBackupError& e) {
        EXPECT_NE(std::string(e.what()).find("single volume"), std::string::npos) << e.what();
    }
    // The first piece was readable, yet nothing of it stays under the target's name. The x.dbf in
    // the list below comes from the earlier run.
    EXPECT_FALSE(std::filesystem::exists(outFile("y.dbf")));
    EXPECT_EQ(FilesBelow(out()), std::vector<std::string>{"x.dbf"});
    spanned.SetPosition(0);  // still usable: never closed or released

    f.InStream = nullptr;
    // The stream name without a stream counts as an archive that cannot be read, and comes as the
    // same exception type as a broken header.
    EXPECT_THROW(f.Restore(kStreamArchiveName, out()), EArchiveReadError);
}

// Every truncation and every flipped byte of a small archive: no crash, no
// hang, nothing outside the target folder, and every file that is there holds
// exactly its data. The catalogue reads the same bytes without failing.
TEST_F(RestoreTest, DamagedArchivesNeverLeaveBadFilesOrWriteOutsideTheTarget)
{
    // 300 bytes over one chunk, so the file has two chunks and damage can fall in the second after
    // the first has been written.
    const Bytes a = testutil::RecordBytes(kChunkSize + 300);
    const Bytes b = testutil::RandomBytes(500);
    const Bytes whole =
        ArchiveBuilder("t").details("/d/a.dbf\t1=2\r\n").file("/d/a.dbf", kDate, a).file("/d/sub/b.dbf", kDate, b).end().single();
    // Contents by path below the target. Both files are listed under the bare name and the full
    // path, since the check switches between the two ways of restoring.
    const std::map<std::string, Bytes> expected = {{"a.dbf", a}, {"d/a.dbf", a}, {"b.dbf", b}, {"d/sub/b.dbf", b}};

    TScriptedHost quiet;
    // Runs one damaged archive from an empty target. what labels the failure messages and also
    // selects the path mode through its last character.
    auto check = [&](const Bytes& bytes, const std::string& what) {
        WriteFileBytes(archive(), bytes);
        std::filesystem::remove_all(out());
        TBackupFile c(nullptr, &quiet);
        c.OnError = [](TObject*, int, const std::string&) {};
        // Looks at the character code of the last digit. '0' is 48, so even positions restore with
        // the full path and odd ones without: "cut at 14" ends in 52 and gives true, "flip at 7"
        // ends in 55 and gives false.
        c.RestoreFullPath = what.back() % 2 == 0;
        // An Exception is an accepted outcome for damaged bytes. Another type would pass through
        // and fail the test.
        try {
            c.Restore(archive(), out());
        } catch (const Exception&) {
        }
        EXPECT_FALSE(c.Busy()) << what;
        TStrings lines;
        std::string title;
        c.GetArchiveInfo(archive(), &lines, title);  // reports 5 or 6 at worst, never throws here
        for (const std::string& file : FilesBelow(dir.str())) {
            if (file == "a.bck")
                continue;
            ASSERT_EQ(file.rfind("out/", 0), 0u) << what << ": " << file;
            const auto it = expected.find(file.substr(4));
            // Damage to a stored name can produce a file under a name that is not in the map. Its
            // place has been checked above, and its content is not compared.
            if (it != expected.end()) {
                EXPECT_EQ(ReadFileBytes(dir.file(file)), it->second) << what << ": " << file;
            }
        }
    };
    // Stops one byte short of the whole archive, so each pass is a real truncation. The first one
    // is an empty file.
    for (std::size_t n = 0; n < whole.size(); ++n)
        check(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n)), "cut at " + std::to_string(n));
    for (std::size_t i = 0; i < whole.size(); ++i) {
        Bytes flipped = whole;
        // XOR with a non-zero value changes the byte whatever it was, so no pass runs on an intact
        // archive.
        flipped[i] ^= 0xA5;
        check(flipped, "flip at " + std::to_string(i));
    }
}

// The host's streams both ways: Backup into OutStream, Restore from InStream.
TEST_F(RestoreTest, BackupToAStreamRestoresFromIt)
{
    const std::string src = dir.file("src");
    std::filesystem::create_directories(src + "/sub");
    const Bytes a = testutil::RecordBytes(2 * kChunkSize + 7);
    const Bytes b = testutil::RandomBytes(999);
    WriteFileBytes(src + "/a.dbf", a);
    WriteFileBytes(src + "/sub/b.bin", b);
    // Only a.dbf gets a fixed date, which the check after the restore finds again.
    testutil::SetDosTime(src + "/a.dbf", kOlder);

    TMemoryStream archiveStream;
    TBackupFile writer(nullptr, &host);
    writer.SaveFileID = true;
    writer.OutStream = &archiveStream;
    ASSERT_TRUE(writer.Backup({src + "/*.* /s"}, kStreamArchiveName));

    // Reading starts where the stream stands, so it is moved back to the beginning here and once
    // more before GetArchiveInfo.
    archiveStream.SetPosition(0);
    f.InStream = &archiveStream;
    f.RestoreFullPath = true;
    EXPECT_TRUE(f.Restore(kStreamArchiveName, out()));
    EXPECT_EQ(f.FilesDone, 2);
    // src is an absolute path and starts with a slash, so appending it to out() gives the place of
    // the full stored path below the target.
    EXPECT_EQ(ReadFileBytes(out() + src + "/a.dbf"), a);
    EXPECT_EQ(ReadFileBytes(out() + src + "/sub/b.bin"), b);
    EXPECT_EQ(FileAge(out() + src + "/a.dbf"), kOlder);

    archiveStream.SetPosition(0);
    TStrings lines;
    std::string title;
    f.GetArchiveInfo(kStreamArchiveName, &lines, title);
    EXPECT_EQ(lines.size(), 2u);
}
