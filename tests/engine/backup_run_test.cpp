// Backup: the archive it writes, its counters and events, volumes and disk
// requests, cancellation, the archive attribute, refusals and every failure.
#include "format/archive_format.h"
#include "archive_walker.h"
#include "component/backup.h"
#include "backup_peer.h"
#include "codec/chunk_pipeline.h"
#include "failing_stream.h"
#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "test_util.h"
#include "testing/fault_plan.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

struct ProgressCall {
    std::string file;
    int percent;
};

class BackupRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.str();
        tmp = root + "/tmp";
        fs::create_directories(tmp);
        if (const char* old = std::getenv("TMPDIR"))
            oldTmp = old;
        setenv("TMPDIR", tmp.c_str(), 1);
        f.OnProgress = [this](TObject* sender, const std::string& file, TPercentage percent, bool& Continue) {
            EXPECT_EQ(sender, &f);
            progress.push_back({file, percent});
            pumpsAtProgress.push_back(host.pumps);
            if (onProgress)
                onProgress(file, percent, Continue);
        };
        f.OnError = [this](TObject*, int code, const std::string&) { errors.push_back(code); };
    }
    void TearDown() override
    {
        if (oldTmp)
            setenv("TMPDIR", oldTmp->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    std::string File(const std::string& rel, const Bytes& data) { return testutil::WriteTreeFile(root, rel, data); }
    std::string P(const std::string& rel) const { return root + "/" + rel; }
    testutil::WalkedArchive Walk(const std::string& archive) const
    {
        return testutil::WalkArchive(testutil::ReadVolumes(archive));
    }
    bool TempFolderEmpty() const { return fs::is_empty(tmp); }

    testutil::TempDir dir;
    std::string root;
    std::string tmp;
    std::optional<std::string> oldTmp;
    TScriptedHost host;
    TBackupFile f{nullptr, &host};
    std::vector<ProgressCall> progress;
    std::vector<int> pumpsAtProgress;  // the host's pumps at each progress event
    std::function<void(const std::string&, int, bool&)> onProgress;
    std::vector<int> errors;
};

// True when this process holds a descriptor on path.
bool IsOpenHere(const std::string& path)
{
    for (const auto& fd : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        if (fs::read_symlink(fd.path(), ec) == path)
            return true;
    }
    return false;
}

}  // namespace

TEST_F(BackupRun, EmptyListGivesHeaderAndEndRecordOnly)
{
    const std::string archive = P("empty.bck");
    EXPECT_TRUE(f.Backup({}, archive));
    EXPECT_EQ(testutil::ReadFileBytes(archive), Bytes(16, 0));
    EXPECT_EQ(f.TotalSize, 0);
    EXPECT_EQ(f.FileCount, 0);
    EXPECT_EQ(f.CompressionRate(), 0);
    EXPECT_TRUE(errors.empty());

    // The same bytes to a host's stream, from where it stands, which stays open.
    TMemoryStream out;
    out.WriteBuffer("XY", 2);
    f.OutStream = &out;
    f.BackupTitle = "T";
    EXPECT_TRUE(f.Backup({}, kStreamArchiveName));
    EXPECT_EQ(out.Data(), testutil::ByteBuilder().text("XY").lenText("T").i32(0).i32(0).i32(0).data());

    // With details on, an empty FILE:LIST entry and still nothing counted.
    f.SaveFileID = true;
    f.BackupTitle.clear();
    ASSERT_TRUE(f.Backup({}, archive));
    const auto a = Walk(archive);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, "FILE:LIST");
    EXPECT_TRUE(a.entries[0].chunkLengths.empty());
    EXPECT_EQ(a.totalSize, 0);
    EXPECT_EQ(a.fileCount, 0);
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(BackupRun, DetailsListComesFirstAndCountsOnlyItsText)
{
    const Bytes records = testutil::RecordBytes(20000);
    const std::string big = File("data/big.dat", records);
    const std::string empty = File("data/empty.dat", {});
    f.SaveFileID = true;
    f.BackupTitle = "Monthly";
    const std::string archive = P("out.bck");
    ASSERT_TRUE(f.Backup({root + "/data/*.dat"}, archive));

    const std::string details = FileDetailsLine(big, FileAge(big), 20000) + FileDetailsLine(empty, FileAge(empty), 0);
    const auto a = Walk(archive);
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.trailingBytes, 0u);
    EXPECT_EQ(a.title, "Monthly");
    EXPECT_EQ(a.totalSize, static_cast<std::int32_t>(20000 + details.size()));
    EXPECT_EQ(a.fileCount, 2);
    EXPECT_EQ(f.FileCount, 2);
    EXPECT_EQ(f.FilesDone, 2);
    EXPECT_EQ(f.TotalSize, a.totalSize);

    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_EQ(a.entries[0].name, "FILE:LIST");
    EXPECT_EQ(std::string(a.entries[0].data.begin(), a.entries[0].data.end()), details);
    EXPECT_EQ(a.entries[1].name, big);
    EXPECT_EQ(a.entries[1].dosTime, FileAge(big));
    EXPECT_EQ(a.entries[1].data, records);
    EXPECT_EQ(a.entries[1].chunkSizes, (std::vector<std::size_t>{16384, 3616}));
    EXPECT_EQ(a.entries[2].name, empty);
    EXPECT_EQ(a.entries[2].segments, 1);
    EXPECT_TRUE(a.entries[2].chunkLengths.empty()) << "a 0-byte file has a segment without chunks";

    // The list is written from memory: progress names it, and nothing was
    // put into the temporary folder (where a killed run would leave it).
    ASSERT_GE(progress.size(), 2u);
    EXPECT_EQ(progress[1].file, "FILE:LIST");
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(BackupRun, ProgressGoesFromZeroThroughEveryChunkToHundred)
{
    File("a.dat", testutil::RandomBytes(40000, 1));
    File("b.dat", testutil::RandomBytes(40000, 2));
    ASSERT_TRUE(f.Backup({root + "/*.dat"}, P("out.bck")));

    ASSERT_EQ(progress.size(), 2u + 6u);  // 0, three chunks per file, 100
    EXPECT_EQ(progress.front().file, "");
    EXPECT_EQ(progress.front().percent, 0);
    EXPECT_EQ(progress.back().file, "");
    EXPECT_EQ(progress.back().percent, 100);
    for (std::size_t i = 1; i + 1 < progress.size(); ++i) {
        EXPECT_EQ(progress[i].file, P(i <= 3 ? "a.dat" : "b.dat"));
        EXPECT_GE(progress[i].percent, progress[i - 1].percent);
    }
    EXPECT_EQ(progress[progress.size() - 2].percent, 100);
    // After every chunk, and for the folder walked, each file counted and
    // each entry written, so that a host stays live among many small files;
    // then while the archive is stored, as long as that takes.
    const std::vector<int> beforeEnd{1, 1 + 2 + 1, 5, 6, 6 + 1 + 1, 9, 10};
    EXPECT_EQ(std::vector<int>(pumpsAtProgress.begin(), pumpsAtProgress.end() - 1), beforeEnd)
        << "messages are processed after every chunk";
    EXPECT_GE(pumpsAtProgress.back(), 10 + 1 + 1) << "the last entry, and the wait for the disk";
}

TEST_F(BackupRun, SplitsIntoVolumesAskingForEachDiskAfterClosingThePrevious)
{
    const Bytes data = testutil::RandomBytes(3'000'000, 9);
    const std::string src = File("big.bin", data);
    const std::string archive = P("out.bck");
    f.MaxSize = 1'400'000;
    std::vector<unsigned> disks;
    f.OnNeedDisk = [&](TObject*, std::uint16_t disk, bool& Continue) {
        const std::string previous = disk == 2 ? archive : VolumeName(archive, disk - 1);
        EXPECT_FALSE(IsOpenHere(previous)) << "volume " << disk - 1 << " is closed before disk " << disk;
        const Bytes bytes = testutil::ReadFileBytes(previous);
        const std::string tail(bytes.end() - 12, bytes.end());
        EXPECT_EQ(tail, "NEXT:DISK" + VolumeDigits(disk));
        disks.push_back(disk);
        EXPECT_TRUE(Continue);
    };
    ASSERT_TRUE(f.Backup({src}, archive));
    EXPECT_EQ(disks, (std::vector<unsigned>{2, 3}));
    EXPECT_TRUE(fs::exists(P("out.002")));
    EXPECT_TRUE(fs::exists(P("out.003")));
    EXPECT_FALSE(fs::exists(P("out.004")));

    const auto volumes = testutil::ReadVolumes(archive);
    ASSERT_EQ(volumes.size(), 3u);
    for (const Bytes& v : volumes)
        EXPECT_LE(v.size(), 1'400'000u);
    const auto a = testutil::WalkArchive(volumes);
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.continuations, (std::vector<std::string>{"NEXT:DISK002", "NEXT:DISK003"}));
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].segments, 3);
    EXPECT_EQ(a.entries[0].data, data);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(BackupRun, DiskRequestAnsweredByHandlerOrBuiltInPrompt)
{
    struct Case {
        const char* name;
        bool useHandler;
        bool accept;
    };
    const Case cases[] = {
        {"handler refuses", true, false},
        {"prompt cancelled", false, false},
        {"prompt accepted", false, true},
    };
    const std::string src = File("big.bin", testutil::RandomBytes(100'000, 3));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        host.shown.clear();
        errors.clear();
        fs::remove(P("out.002"));
        f.MaxSize = 40'000;
        f.OnNeedDisk = nullptr;
        if (c.useHandler)
            f.OnNeedDisk = [&](TObject*, std::uint16_t, bool& Continue) { Continue = c.accept; };
        else
            host.answers = {c.accept ? TModalResult::mrOk : TModalResult::mrCancel, TModalResult::mrOk,
                            TModalResult::mrOk, TModalResult::mrOk};

        const std::string archive = P("out.bck");
        EXPECT_EQ(f.Backup({src}, archive), c.accept);
        EXPECT_TRUE(errors.empty()) << "a refused disk is no error";
        EXPECT_EQ(f.FilesDone, 1);
        if (!c.useHandler) {
            ASSERT_FALSE(host.shown.empty());
            EXPECT_EQ(host.shown[0].msg, "Please insert disk 2 and click OK to continue.");
            EXPECT_EQ(host.shown[0].type, TMsgDlgType::mtInformation);
            EXPECT_EQ(host.shown[0].buttons, static_cast<TMsgDlgButtons>(mbOK | mbCancel));
        }
        if (!c.accept) {
            // The run did not complete: what it wrote is gone, volume 1 too.
            EXPECT_FALSE(fs::exists(P("out.002")));
            EXPECT_FALSE(fs::exists(archive));
            EXPECT_EQ(testutil::FilesBelow(root), (std::vector<std::string>{"big.bin"}));
        } else {
            const auto a = Walk(archive);
            EXPECT_TRUE(a.complete);
            EXPECT_EQ(a.continuations.at(0), "NEXT:DISK002");
        }
    }
}

TEST_F(BackupRun, HostStreamIsOneVolumeWhateverTheLimit)
{
    const Bytes data = testutil::RandomBytes(100'000, 4);
    const std::string src = File("big.bin", data);
    TMemoryStream out;
    f.OutStream = &out;
    f.MaxSize = 20'000;
    bool asked = false;
    f.OnNeedDisk = [&](TObject*, std::uint16_t, bool&) { asked = true; };
    ASSERT_TRUE(f.Backup({src}, kStreamArchiveName));
    EXPECT_FALSE(asked);
    const auto a = testutil::WalkArchive({out.Data()});
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.entries.at(0).data, data);
}

TEST_F(BackupRun, CancelDuringFirstFileEndsItsSegmentAndStillCountsIt)
{
    File("a.dat", testutil::RandomBytes(50'000, 5));
    File("b.dat", testutil::RandomBytes(10, 6));
    f.SetBackupMode(bmAll);
    f.SetArchiveFlag = true;
    onProgress = [this](const std::string& file, int, bool&) {
        if (file == P("a.dat"))
            f.Abort();
    };
    // The host's stream keeps what was written, so the segment's end shows.
    TMemoryStream out;
    f.OutStream = &out;
    EXPECT_FALSE(f.Backup({root + "/*.dat"}, kStreamArchiveName));
    EXPECT_EQ(f.FilesDone, 1);
    EXPECT_TRUE(errors.empty());
    EXPECT_TRUE(host.shown.empty());
    EXPECT_LT(progress.back().percent, 100);  // a run that did not finish never shows 100%

    const auto a = testutil::WalkArchive({out.Data()});
    EXPECT_FALSE(a.complete);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].chunkLengths.size(), 1u) << "the segment ends after the chunk in progress";
    const Bytes& bytes = out.Data();
    EXPECT_EQ(Bytes(bytes.end() - 4, bytes.end()), Bytes(4, 0)) << "with its end-of-segment record";
    EXPECT_TRUE(testutil::ToBeBackedUp(P("a.dat"))) << "a cancelled run marks nothing";

    // A file archive of a cancelled run is removed.
    EXPECT_FALSE(f.Backup({root + "/*.dat"}, P("out.bck")));
    EXPECT_FALSE(fs::exists(P("out.bck")));
}

// The host is pumped while the tree is walked and the files are counted, so
// that a dialog stays live there; a cancel there ends the run before the
// archive is touched.
TEST_F(BackupRun, CancelWhileTheTreeIsWalkedOrCountedWritesNothing)
{
    for (int i = 0; i < 6; ++i)
        File("tree/d" + std::to_string(i) + "/f.dat", testutil::RecordBytes(100, i));
    const Bytes before = {'o', 'l', 'd'};
    File("out.bck", before);
    for (const int cancelAt : {2, 9}) {  // a folder of the walk; a file of the count
        SCOPED_TRACE(cancelAt);
        int pumps = 0;
        host.onPump = [&] {
            if (++pumps == cancelAt)
                f.Abort();
        };
        progress.clear();
        EXPECT_FALSE(f.Backup({root + "/tree/*.* /s"}, P("out.bck")));
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(f.FilesDone, 0);
        EXPECT_EQ(testutil::ReadFileBytes(P("out.bck")), before);
        EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 3) << "tree, tmp and out.bck";
        EXPECT_TRUE(TempFolderEmpty());
        ASSERT_FALSE(progress.empty());
        EXPECT_LT(progress.back().percent, 100);  // a run that did not finish never shows 100%
    }
    host.onPump = nullptr;
}

TEST_F(BackupRun, ArchiveAttributeClearedOnlyWhenTheArchiveIsComplete)
{
    const std::string a = File("a.dat", testutil::RecordBytes(40000));
    const std::string b = File("b.dat", testutil::RecordBytes(100));
    f.SetArchiveFlag = true;

    // A failed run (the archive cannot be created) leaves both as they were.
    EXPECT_FALSE(f.Backup({root + "/*.dat"}, P("missing/out.bck")));
    EXPECT_TRUE(testutil::ToBeBackedUp(a));
    EXPECT_TRUE(testutil::ToBeBackedUp(b));

    // A file that changes while it is read keeps the attribute; the others lose it.
    onProgress = [&](const std::string& file, int, bool&) {
        if (file == a)
            std::ofstream(a, std::ios::app) << "more";
    };
    ASSERT_TRUE(f.Backup({root + "/*.dat"}, P("out.bck")));
    EXPECT_TRUE(testutil::ToBeBackedUp(a));
    EXPECT_FALSE(testutil::ToBeBackedUp(b));
    EXPECT_EQ(Walk(P("out.bck")).entries.at(0).data.size(), 40000u) << "stored as it was when opened";

    // Without SetArchiveFlag nothing is marked.
    onProgress = nullptr;
    TBackupFile plain(nullptr, &host);
    ASSERT_TRUE(plain.Backup({a}, P("out2.bck")));
    EXPECT_TRUE(testutil::ToBeBackedUp(a));
}

TEST_F(BackupRun, IncrementalRunsTakeOnlyWhatChanged)
{
    for (const char* name : {"a.dat", "b.dat", "sub/c.dat"})
        File(name, testutil::RecordBytes(1000));
    f.SetBackupMode(bmIncremental);
    ASSERT_TRUE(f.SetArchiveFlag);
    const std::vector<std::string> entries = {root + "/*.dat /s"};

    ASSERT_TRUE(f.Backup(entries, P("1.bck")));
    EXPECT_EQ(f.FileCount, 3);
    ASSERT_TRUE(f.Backup(entries, P("2.bck")));
    EXPECT_EQ(f.FileCount, 0) << "a second run right after the first selects nothing";
    EXPECT_EQ(testutil::ReadFileBytes(P("2.bck")).size(), 16u);

    File("b.dat", testutil::RecordBytes(1001));
    ASSERT_TRUE(f.Backup(entries, P("3.bck")));
    const auto a = Walk(P("3.bck"));
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].name, P("b.dat"));
}

TEST_F(BackupRun, UnusableLimitsAreRefusedBeforeAnythingIsWritten)
{
    const std::string archive = P("out.bck");
    const std::string small = File("small.dat", {1, 2, 3});
    for (const std::int32_t limit : {1, 100, kMinMaxSize, -1, INT_MIN}) {
        f.MaxSize = limit;
        EXPECT_THROW(f.Backup({small}, archive), EBackupError) << limit;
        EXPECT_FALSE(fs::exists(archive)) << limit;
        EXPECT_FALSE(f.Busy());
    }
    // The smallest limit works, one chunk per volume.
    f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
    for (const std::int32_t limit : {0, kMinMaxSize + 1}) {
        f.MaxSize = limit;
        EXPECT_TRUE(f.Backup({small}, archive)) << limit;
        fs::remove(archive);
        fs::remove(P("out.002"));
    }
    EXPECT_TRUE(TempFolderEmpty());
    EXPECT_TRUE(errors.empty());
}

TEST_F(BackupRun, FilesThatVanishShrinkOrGrowBetweenThePasses)
{
    // Longer than the chunks the run reads ahead, so that it still reads a
    // after the first progress event.
    const std::size_t readAhead = MaxJobsInFlight(0) * kChunkSize;
    const Bytes aData = testutil::RandomBytes(readAhead + 50'000, 7);
    const std::string a = File("a.dat", aData);
    const std::string b = File("b.dat", testutil::RandomBytes(100, 8));
    f.SaveFileID = true;

    // The header and the details list count b, so an archive without it
    // would not be what it says: b vanishing while a is written fails the
    // run, and so does b turning into a FIFO (whose open must not wait).
    for (const bool fifo : {false, true}) {
        SCOPED_TRACE(fifo ? "FIFO" : "gone");
        errors.clear();
        File("b.dat", testutil::RandomBytes(100, 8));
        onProgress = [&](const std::string& file, int, bool&) {
            if (file == a && fs::is_regular_file(b)) {
                fs::remove(b);
                if (fifo) {
                    ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
                }
            }
        };
        EXPECT_FALSE(f.Backup({root + "/*.dat"}, P("1.bck")));
        EXPECT_EQ(errors, (std::vector<int>{1}));
        EXPECT_NE(f.ErrorDetail().find(b), std::string::npos) << f.ErrorDetail();
        EXPECT_FALSE(fs::exists(P("1.bck")));
    }
    fs::remove(b);

    // a shrinks while it is read: its data end, and the run fails with code 1.
    errors.clear();
    TMemoryStream out;
    f.OutStream = &out;
    onProgress = [&](const std::string& file, int, bool&) {
        if (file == a)
            fs::resize_file(a, 16384);
    };
    EXPECT_FALSE(f.Backup({a}, kStreamArchiveName));
    EXPECT_EQ(errors, (std::vector<int>{1}));
    EXPECT_NE(f.ErrorDetail().find(a), std::string::npos) << f.ErrorDetail();
    auto arc = testutil::WalkArchive({out.Data()});
    EXPECT_FALSE(arc.complete);
    EXPECT_EQ(arc.entries.at(1).data.size(), readAhead) << "what was read before it shrank";

    // a grows after the totals: it is stored at the size the header and the
    // details list give, and keeps its archive attribute.
    errors.clear();
    fs::remove(a);
    File("a.dat", aData);
    onProgress = [&](const std::string& file, int, bool&) {
        if (!file.empty() && file != a)  // the details list, written before a
            testutil::WriteFileBytes(a, testutil::RandomBytes(aData.size() + 10'000, 9));
    };
    f.SetArchiveFlag = true;
    ASSERT_TRUE(f.Backup({a}, P("3.bck")));
    arc = Walk(P("3.bck"));
    ASSERT_TRUE(arc.complete);
    EXPECT_EQ(arc.entries.at(1).data.size(), aData.size());
    EXPECT_NE(std::string(arc.entries[0].data.begin(), arc.entries[0].data.end()).find("=" + std::to_string(aData.size())),
              std::string::npos);
    EXPECT_TRUE(testutil::ToBeBackedUp(a));
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(BackupRun, FilesGoneOrNoLongerRegularWhenTheTotalsAreTakenAreLeftOut)
{
    const std::string a = File("a.dat", testutil::RecordBytes(20'000, 1));
    const std::string b = File("b.dat", testutil::RecordBytes(100, 2));
    const std::string c = File("c.dat", testutil::RecordBytes(100, 3));
    // The first pump after the walk is the totals' first file: by then b has
    // become a FIFO (whose open must not wait for a writer) and c is gone.
    int pumps = 0;
    host.onPump = [&] {
        if (++pumps == 2) {
            fs::remove(b);
            ASSERT_EQ(::mkfifo(b.c_str(), 0600), 0);
            fs::remove(c);
        }
    };
    ASSERT_TRUE(f.Backup({root + "/*.dat"}, P("out.bck")));
    host.onPump = nullptr;
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(f.FileCount, 1);
    const auto arc = Walk(P("out.bck"));
    ASSERT_TRUE(arc.complete);
    ASSERT_EQ(arc.entries.size(), 1u);
    EXPECT_EQ(arc.entries[0].name, a);
}

TEST_F(BackupRun, SegmentEndsWhenTheSourceFails)
{
    // The second read of the source fails: its first chunk is stored, the
    // segment is ended by its record, and the run fails with code 1.
    const std::string x = File("x.dat", testutil::RandomBytes(100000, 1));
    TMemoryStream out;
    f.OutStream = &out;
    TFaultPlan plan(TFileOp::Read, 1, true, EIO);
    {
        TFaultPlanScope scope(plan);
        EXPECT_FALSE(f.Backup({x}, kStreamArchiveName));
    }
    EXPECT_EQ(errors, (std::vector<int>{1}));
    const auto a = testutil::WalkArchive({out.Data()});
    EXPECT_FALSE(a.complete);
    ASSERT_EQ(a.entries.size(), 1u);
    EXPECT_EQ(a.entries[0].data.size(), 16384u);
    EXPECT_EQ(Bytes(out.Data().end() - 4, out.Data().end()), Bytes(4, 0)) << "ended by its record";
}

TEST(Progress, PercentWithNoTotalIsHundred)
{
    TRunCounts counts;
    counts.bytesProcessed = 100;  // a file that grew after the totals were taken
    EXPECT_EQ(ProgressPercent(counts), 100);
    counts.totalSize = 400;
    EXPECT_EQ(ProgressPercent(counts), 25);
    counts.bytesProcessed = 1000;
    EXPECT_EQ(ProgressPercent(counts), 100) << "never past 100";
    // A total known only as its least value ("2 GiB or more"): the run's
    // last report alone says 100.
    counts.totalAtLeast = true;
    EXPECT_EQ(ProgressPercent(counts), 99);
    counts.bytesProcessed = 100;
    EXPECT_EQ(ProgressPercent(counts), 25);
    counts.totalSize = 0;
    EXPECT_EQ(ProgressPercent(counts), 0);
}

TEST_F(BackupRun, WriteFailureAtEveryStepNeverGivesACompleteArchive)
{
    File("a.dat", testutil::RecordBytes(20000));
    File("b.dat", testutil::RecordBytes(300));
    f.SaveFileID = true;
    const std::vector<std::string> entries = {root + "/*.dat"};

    TMemoryStream good;
    testutil::FailingStream counter(good);
    f.OutStream = &counter;
    ASSERT_TRUE(f.Backup(entries, kStreamArchiveName));
    const std::size_t writes = counter.writes;
    ASSERT_GT(writes, 10u);

    for (std::size_t k = 0; k < writes; ++k) {
        SCOPED_TRACE("write " + std::to_string(k) + " fails");
        TMemoryStream mem;
        testutil::FailingStream failing(mem, k);
        f.OutStream = &failing;
        errors.clear();
        progress.clear();
        bool result = true;
        try {
            result = f.Backup(entries, kStreamArchiveName);
            // 1 when the failing write is an entry's date-time, else 4.
            ASSERT_EQ(errors.size(), 1u);
            EXPECT_TRUE(errors[0] == 4 || errors[0] == 1) << errors[0];
            EXPECT_LT(progress.back().percent, 100);  // a run that did not finish never shows 100%
        } catch (const EWriteError&) {
            // Only an entry's name leaves as the platform's exception.
            result = false;
            EXPECT_TRUE(errors.empty());
        }
        EXPECT_FALSE(result);
        EXPECT_FALSE(f.Busy());
        EXPECT_FALSE(testutil::WalkArchive({mem.Data()}).complete);
        EXPECT_TRUE(TempFolderEmpty());
    }
}

TEST_F(BackupRun, ArchiveOrTemporaryFileThatCannotBeMade)
{
    const std::string src = File("a.dat", {1, 2, 3});
    f.OnError = nullptr;  // the component's own error box

    EXPECT_FALSE(f.Backup({src}, P("missing/out.bck")));
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].msg, "Cannot write to archive");
    EXPECT_EQ(host.shown[0].type, TMsgDlgType::mtError);
    EXPECT_NE(f.ErrorDetail().find("missing/out.bck"), std::string::npos);

    // An archive is a regular file or a new name: a device (or a FIFO, a
    // folder) is refused before anything is read or written.
    host.shown.clear();
    EXPECT_THROW(f.Backup({src}, "/dev/full"), EBackupError);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_FALSE(f.Busy());

    // The file-details list needs no temporary folder: one where nothing
    // can be made does not stop the backup.
    host.shown.clear();
    setenv("TMPDIR", "/proc", 1);
    f.SaveFileID = true;
    EXPECT_TRUE(f.Backup({src}, P("out.bck")));
    EXPECT_TRUE(host.shown.empty());
}

TEST_F(BackupRun, BusyComponentRefusesASecondRunAndHandlerExceptionsPass)
{
    const std::string src = File("a.dat", testutil::RecordBytes(40000));
    bool refused = false;
    onProgress = [&](const std::string&, int percent, bool&) {
        if (percent != 0)
            return;
        EXPECT_TRUE(f.Busy());
        try {
            f.Backup({src}, P("other.bck"));
        } catch (const EBackupError&) {
            refused = true;
        }
    };
    EXPECT_TRUE(f.Backup({src}, P("out.bck")));
    EXPECT_TRUE(refused);
    EXPECT_FALSE(fs::exists(P("other.bck")));
    EXPECT_FALSE(f.Busy());

    // A handler's exception at the first event leaves Backup unchanged ...
    onProgress = [](const std::string&, int percent, bool&) {
        if (percent == 0)
            throw std::runtime_error("host failure");
    };
    f.SaveFileID = true;
    EXPECT_THROW(f.Backup({src}, P("x.bck")), std::runtime_error);
    EXPECT_FALSE(f.Busy());
    EXPECT_FALSE(fs::exists(P("x.bck")));
    EXPECT_TRUE(TempFolderEmpty());

    // ... while one inside a segment becomes code 4.
    onProgress = [](const std::string& file, int, bool&) {
        if (!file.empty())
            throw std::runtime_error("host failure");
    };
    errors.clear();
    EXPECT_FALSE(f.Backup({src}, P("y.bck")));
    EXPECT_EQ(errors, (std::vector<int>{4}));
    EXPECT_TRUE(TempFolderEmpty());
}

TEST_F(BackupRun, UnreadableFileStopsTheRunBeforeAnythingIsWritten)
{
    const std::string locked = File("locked.dat", {1, 2, 3});
    f.SaveFileID = true;
    // Every open refused, as a chmod 000 file's would be for anyone but the
    // superuser: the file is the run's only one, so its opens come first.
    TFaultPlan plan(TFileOp::Open, 0, true, EACCES);
    try {
        TFaultPlanScope scope(plan);
        f.Backup({locked}, P("out.bck"));
        ADD_FAILURE() << "an unreadable file was not reported";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find(locked), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(P("out.bck")));
    EXPECT_FALSE(f.Busy());
    EXPECT_TRUE(TempFolderEmpty());
}
