// Sizes past the header's 32-bit total: the header saturates, the file-details
// list and every counter keep the exact sizes, and the readers take their
// total from the list. The boundary is lowered here (SetSaturatedTotalForTests)
// so that the tests write kilobytes instead of gigabytes. Also: zero chunks
// restored as holes, and a target that fails in a later volume.
#include "archive_builder.h"
#include "archive_walker.h"
#include "engine_walk.h"
#include "backup_peer.h"
#include "component/backup.h"
#include "format/archive_format.h"
#include "format/details_lines.h"
#include "platform/file_system.h"
#include "read/archive_check.h"
#include "read/catalogue.h"
#include "run_harness.h"
#include "engine_walk.h"
#include "test_util.h"
#include "testing/fault_plan.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include <cerrno>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
using testutil::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

constexpr std::int32_t kBoundary = 100'000;
const std::int32_t kDate = testutil::Dos(2024, 3, 1, 10, 0, 0);

// verify's walk: the fault, or "" for a complete archive that agrees with
// what it says of itself.
std::string VerifyFault(const std::string& archive)
{
    return testutil::EngineStrictFault(archive);
}

std::string Line(const std::string& name, std::int64_t size)
{
    return name + "\t" + std::to_string(kDate) + "=" + std::to_string(size) + "\r\n";
}

class LargeSizes : public ::testing::Test {
protected:
    LargeSizes()
    {
        SetSaturatedTotalForTests(kBoundary);
        f.OnProgress = [this](TObject*, const std::string&, TPercentage percent, bool&) {
            progress.push_back(percent);
        };
        f.OnError = [this](TObject*, int code, const std::string&) { errors.push_back(code); };
        f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
    }
    ~LargeSizes() override { SetSaturatedTotalForTests(0); }

    std::string P(const std::string& rel) const { return dir.file(rel); }
    // Three files of 120,000 bytes in all, past the boundary.
    std::vector<std::string> Tree()
    {
        return {testutil::WriteTreeFile(dir.str(), "in/a.dat", a), testutil::WriteTreeFile(dir.str(), "in/b.dat", b),
                testutil::WriteTreeFile(dir.str(), "in/c.dat", {})};
    }
    // Rising to 100 once, at the end: only the last chunk's report and the
    // run's closing one may say 100.
    void ExpectProgressReachesHundredAtTheEnd() const
    {
        ASSERT_GT(progress.size(), 2u);
        for (std::size_t i = 1; i < progress.size(); ++i)
            EXPECT_LE(progress[i - 1], progress[i]) << i;
        EXPECT_LT(progress[progress.size() - 3], 100);
        EXPECT_EQ(progress.back(), 100);
    }

    testutil::TempDir dir;
    TScriptedHost host;
    TBackupFile f{nullptr, &host};
    std::vector<int> progress;
    std::vector<int> errors;
    const Bytes a = testutil::RandomBytes(70'000, 3);
    const Bytes b = testutil::RecordBytes(50'000, 4);
};

}  // namespace

TEST_F(LargeSizes, BackupPastTheBoundaryKeepsEverySizeExact)
{
    Tree();
    f.SaveFileID = true;
    f.MaxSize = 40'000;  // volumes too
    ASSERT_TRUE(f.Backup({dir.str() + "/in/*.*"}, P("x.bck")));
    EXPECT_TRUE(errors.empty());
    ExpectProgressReachesHundredAtTheEnd();

    const testutil::WalkedArchive walked = testutil::WalkArchive(testutil::ReadVolumes(P("x.bck")));
    EXPECT_EQ(walked.totalSize, kBoundary) << "the header saturates";
    ASSERT_EQ(walked.entries.size(), 4u);
    const std::string details(walked.entries[0].data.begin(), walked.entries[0].data.end());
    const std::vector<std::string> lines = testutil::SplitDetailsText(details);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(DetailsLineSize(lines[0]), 70'000);
    EXPECT_EQ(DetailsLineSize(lines[1]), 50'000);
    EXPECT_EQ(DetailsLineSize(lines[2]), 0);
    const std::int64_t total = 120'000 + static_cast<std::int64_t>(details.size());
    EXPECT_GT(walked.continuations.size(), 1u);
    // The published 32-bit counter reads saturated; the 64-bit one is exact,
    // and so is the rate that comes from it.
    EXPECT_EQ(f.TotalSize, kBoundary);
    EXPECT_EQ(f.TotalSize64(), total);
    EXPECT_TRUE(f.TotalSizeKnown());
    TRunCounts counts;
    counts.totalSize = total;
    counts.bytesWritten = TBackupFileTestPeer(f).BytesWritten();
    EXPECT_EQ(f.CompressionRate(), CompressionRate(counts));
    EXPECT_EQ(VerifyFault(P("x.bck")), "") << "verify takes the saturated header";

    // The catalogue's total is the list's.
    TStrings list;
    std::string title;
    f.GetArchiveInfo(P("x.bck"), &list, title);
    EXPECT_EQ(f.TotalSize, kBoundary);
    EXPECT_EQ(f.TotalSize64(), total);
    EXPECT_TRUE(f.TotalSizeKnown());

    // A restore counts against that total too, not against the header's.
    progress.clear();
    ASSERT_TRUE(f.Restore(P("x.bck"), P("out")));
    EXPECT_EQ(ReadFileBytes(P("out/a.dat")), a);
    EXPECT_EQ(ReadFileBytes(P("out/b.dat")), b);
    EXPECT_EQ(f.TotalSize64(), total);
    ExpectProgressReachesHundredAtTheEnd();
}

TEST_F(LargeSizes, WithoutADetailsListTheTotalIsOnlyItsLeastValue)
{
    Tree();
    ASSERT_TRUE(f.Backup({dir.str() + "/in/*.*"}, P("x.bck")));
    EXPECT_EQ(f.TotalSize64(), 120'000) << "a backup counts every byte";
    EXPECT_EQ(VerifyFault(P("x.bck")), "");

    std::string title;
    f.GetArchiveInfo(P("x.bck"), nullptr, title);
    EXPECT_EQ(f.TotalSize, kBoundary);
    EXPECT_EQ(f.TotalSize64(), kBoundary);
    EXPECT_FALSE(f.TotalSizeKnown());

    // The restore's progress stops short of 100 until the run's last report.
    progress.clear();
    ASSERT_TRUE(f.Restore(P("x.bck"), P("out")));
    EXPECT_EQ(ReadFileBytes(P("out/a.dat")), a);
    ExpectProgressReachesHundredAtTheEnd();
    EXPECT_EQ(progress[progress.size() - 2], 99);
}

TEST_F(LargeSizes, VerifyHoldsTheHeaderTotalToTheEntries)
{
    struct Case {
        const char* what;
        std::size_t data;
        std::int32_t header;
        bool sound;
    };
    const Case cases[] = {
        {"exact below the boundary", 60'000, 60'000, true},
        {"saturated from the boundary on", 120'000, kBoundary, true},
        {"saturated at the boundary itself", kBoundary, kBoundary, true},
        {"below the boundary but not the entries' total", 120'000, kBoundary - 1, false},
        {"saturated for entries below the boundary", 60'000, kBoundary, false},
        {"past the saturated value", 120'000, kBoundary + 1, false},
    };
    for (const Case& c : cases) {
        ArchiveBuilder("T").totals(c.header, 1).file("/d/a.dat", kDate, testutil::RecordBytes(c.data)).end().writeTo(
            P("v.bck"));
        EXPECT_EQ(VerifyFault(P("v.bck")).empty(), c.sound) << c.what;
    }
}

TEST_F(LargeSizes, TheCatalogueTakesItsTotalFromTheListWhereTheHeaderSaturates)
{
    const std::string list = Line("/d/a.dat", 3'000'000'000) + Line("/d/b.dat", 5);
    const std::int64_t sum = 3'000'000'005 + static_cast<std::int64_t>(list.size());
    const auto withList = [](std::int32_t header, const std::string& text) {
        return ArchiveBuilder("T").totals(header, 2).details(text).end().volumes();
    };
    struct Case {
        const char* what;
        std::vector<Bytes> volumes;
        TTotalSize expected;
    };
    const Case cases[] = {
        {"exact header", withList(5000, list), {5000, false}},
        {"saturated, with a list", withList(kBoundary, list), {sum, false}},
        {"saturated, no list", ArchiveBuilder("T").totals(kBoundary, 2).end().volumes(), {kBoundary, true}},
        {"saturated, a line without a size", withList(kBoundary, list + "/d/c.dat\t1=x\r\n"), {kBoundary, true}},
        {"saturated, a list that adds up to less", withList(kBoundary, Line("/d/a.dat", 5)), {kBoundary, true}},
        {"damaged, negative", ArchiveBuilder("T").totals(-5, 2).end().volumes(), {0, true}},
        {"saturated, the list continued in the next volume",
         ArchiveBuilder("T")
             .totals(kBoundary, 2)
             .entry(kFileListName, 0)
             .raw(testutil::EncodeSegment(Bytes(list.begin(), list.end())))
             .nextVolume()
             .raw(testutil::EncodeSegment(Bytes(list.begin(), list.end())))
             .end()
             .volumes(),
         {kBoundary, true}},
    };
    for (const Case& c : cases) {
        TMemoryStream in(c.volumes.front());
        testutil::TRunHarness run;
        TCatalogueOptions options;
        options.archiveName = kStreamArchiveName;
        options.inStream = &in;
        const TCatalogue catalogue = ReadCatalogue(options, {run.events, run.control, run.codec});
        EXPECT_FALSE(catalogue.error) << c.what;
        EXPECT_EQ(catalogue.totalSize.bytes, c.expected.bytes) << c.what;
        EXPECT_EQ(catalogue.totalSize.atLeast, c.expected.atLeast) << c.what;
    }
}

// As a sparse copy does: a whole chunk of zeros is a hole, also at the end
// of a file and at the end of a volume's piece of it.
TEST_F(LargeSizes, ZeroChunksAreRestoredAsHoles)
{
    const Bytes zeros(20 * kChunkSize, 0);
    const Bytes head = testutil::RandomBytes(kChunkSize + 7, 5);
    Bytes middle = head;
    middle.insert(middle.end(), zeros.begin(), zeros.end());
    middle.insert(middle.end(), head.begin(), head.end());
    Bytes tail = head;
    tail.insert(tail.end(), zeros.begin(), zeros.end());
    Bytes split = zeros;
    split.insert(split.end(), head.begin(), head.end());
    ArchiveBuilder()
        .file("/middle.dat", kDate, middle)
        .file("/tail.dat", kDate, Bytes(tail.begin() + 7, tail.end()))  // whole chunks, the last of zeros
        .file("/split.dat", kDate, split, {20})  // the first volume's piece ends in a hole
        .file("/short.dat", kDate, Bytes(100, 0))
        .end()
        .writeTo(P("h.bck"));
    ASSERT_TRUE(f.Restore(P("h.bck"), P("out")));
    const auto check = [&](const std::string& name, const Bytes& expected) {
        EXPECT_EQ(ReadFileBytes(P("out/" + name)), expected) << name;
        struct stat st {};
        ASSERT_EQ(::stat(P("out/" + name).c_str(), &st), 0);
        EXPECT_LT(st.st_blocks * 512, st.st_size - static_cast<off_t>(zeros.size()) / 2) << name << " has no hole";
    };
    check("middle.dat", middle);
    check("tail.dat", Bytes(tail.begin() + 7, tail.end()));
    check("split.dat", split);
    EXPECT_EQ(ReadFileBytes(P("out/short.dat")), Bytes(100, 0));
}

// A full disk while a file's piece in a later volume is written fails that
// entry like any write failure: its temporary file goes, the file there stays
// as it was, and with KeepGoing the run goes on.
TEST_F(LargeSizes, ATargetThatFailsInALaterVolumeFailsOnlyItsEntry)
{
    ArchiveBuilder()
        .file("/x.dat", kDate, testutil::RandomBytes(3 * kChunkSize, 6), {2})
        .file("/y.dat", kDate, {1, 2})
        .end()
        .writeTo(P("f.bck"));
    for (const bool keepGoing : {false, true}) {
        SCOPED_TRACE(keepGoing ? "keep going" : "stop");
        fs::remove_all(P("out"));
        testutil::WriteTreeFile(dir.str(), "out/x.dat", {7});
        f.KeepGoing = keepGoing;
        errors.clear();
        TFaultPlan plan(TFileOp::Write, 2, false, ENOSPC);  // the first write in volume 2
        bool restored = true;
        {
            TFaultPlanScope scope(plan);
            restored = f.Restore(P("f.bck"), P("out"));
        }
        EXPECT_EQ(plan.failed, 1u);
        EXPECT_FALSE(restored);
        EXPECT_EQ(errors, std::vector<int>{1});
        EXPECT_NE(f.ErrorDetail().find("No space left on device"), std::string::npos) << f.ErrorDetail();
        EXPECT_EQ(ReadFileBytes(P("out/x.dat")), Bytes{7});
        const std::vector<std::string> expected =
            keepGoing ? std::vector<std::string>{"x.dat", "y.dat"} : std::vector<std::string>{"x.dat"};
        EXPECT_EQ(testutil::FilesBelow(P("out")), expected);
    }
}
