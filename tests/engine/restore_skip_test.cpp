// A restore's file whose data meet a damaged chunk: the host skips it (the
// run goes on, nothing of it is left under its name, the damage is noted) or
// stops the run as before. And what the end of a run says of two entries of
// one name when writes fail.
#include "archive_builder.h"
#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "restore/restore_run.h"
#include "run/run_summary.h"
#include "test_util.h"
#include "testing/fault_plan.h"
#include "tree_util.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

const std::int32_t kDate = testutil::Dos(2020, 6, 15, 12, 0, 0);

class TAnsweringEvents : public IRunEvents {
public:
    explicit TAnsweringEvents(TFailureAction answer) : answer_(answer) {}
    TFailureAction EntryFailed(const TEntryFailure& failure) override
    {
        asked.push_back(failure);
        return answer_;
    }
    std::vector<TEntryFailure> asked;

private:
    TFailureAction answer_;
};

// Flips the last byte of the payload of the n-th chunk record after the
// first segment marker at or after `from`: its check then fails.
void DamageChunk(Bytes& volume, std::size_t from, int n)
{
    const auto marker = std::search(volume.begin() + static_cast<std::ptrdiff_t>(from), volume.end(),
                                    kSegmentMarker.begin(), kSegmentMarker.end());
    ASSERT_NE(marker, volume.end());
    std::size_t at = static_cast<std::size_t>(marker - volume.begin()) + kSegmentMarker.size();
    for (;;) {
        std::int32_t length = 0;
        std::memcpy(&length, &volume[at], 4);
        ASSERT_GT(length, 0) << "a compressed chunk";
        if (n-- == 0) {
            volume[at + 4 + static_cast<std::size_t>(length) - 1] ^= 0xFF;
            return;
        }
        at += 4 + static_cast<std::size_t>(length);
    }
}

std::size_t Find(const Bytes& volume, const std::string& text)
{
    return static_cast<std::size_t>(std::search(volume.begin(), volume.end(), text.begin(), text.end()) -
                                    volume.begin());
}

}  // namespace

// The damaged chunk in the file's first piece, or in its piece in the second
// volume: Skip restores the files after it and leaves the old copy as it was;
// Stop ends the run with the compression error, as without a host.
TEST(RestoreDamageSkip, SkipGoesOnAndLeavesNothingStopEndsTheRun)
{
    struct Case {
        const char* what;
        bool split;  // the second chunk in volume 2
        int chunk;
        TFailureAction answer;
    };
    const Bytes big = testutil::RecordBytes(3 * 16384, 5);
    for (const Case& c : {Case{"first chunk, skip", false, 0, TFailureAction::Skip},
                          Case{"first chunk, stop", false, 0, TFailureAction::Stop},
                          Case{"in volume 2, skip", true, 1, TFailureAction::Skip},
                          Case{"in volume 2, stop", true, 1, TFailureAction::Stop}}) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        std::vector<Bytes> volumes = ArchiveBuilder()
                                         .file("/src/big.txt", kDate, big, c.split ? std::vector<int>{1} : std::vector<int>{})
                                         .file("/src/after.txt", kDate, {'z'})
                                         .end()
                                         .volumes();
        ASSERT_EQ(volumes.size(), c.split ? 2u : 1u);
        Bytes& hit = volumes[c.split ? 1 : 0];
        DamageChunk(hit, c.split ? 0 : Find(hit, "/src/big.txt"), c.split ? 0 : c.chunk);
        testutil::WriteFileBytes(dir.file("a.bck"), volumes[0]);
        if (c.split)
            testutil::WriteFileBytes(dir.file("a.002"), volumes[1]);
        const std::string out = dir.file("out");
        fs::create_directories(out);
        testutil::WriteFileBytes(out + "/big.txt", {'O', 'L', 'D'});

        TAnsweringEvents events(c.answer);
        TRunControl control;
        TCodecContext codec;
        TRunReport report;
        TRestoreOptions options;
        options.archiveName = dir.file("a.bck");
        options.targetPath = out;
        EXPECT_FALSE(RunRestore(options, {events, control, codec}, report));

        ASSERT_EQ(events.asked.size(), 1u);
        EXPECT_EQ(events.asked[0].kind, TFailureKind::Damaged);
        EXPECT_EQ(events.asked[0].name, out + "/big.txt");
        EXPECT_NE(events.asked[0].message.find("a chunk of its data is damaged"), std::string::npos);
        EXPECT_EQ(testutil::ReadFileBytes(out + "/big.txt"), (Bytes{'O', 'L', 'D'}));
        std::vector<std::string> left;
        for (const auto& e : fs::directory_iterator(out))
            left.push_back(e.path().filename().string());
        std::sort(left.begin(), left.end());
        if (c.answer == TFailureAction::Skip) {
            EXPECT_EQ(left, (std::vector<std::string>{"after.txt", "big.txt"})) << "no partial copy anywhere";
            EXPECT_EQ(report.error.code, TErrorCode::CannotReadFile);
            ASSERT_EQ(report.skipped.size(), 1u);
            ASSERT_EQ(report.damage.entries.size(), 1u);
            EXPECT_EQ(report.damage.entries[0].name, "/src/big.txt");
            EXPECT_EQ(report.counts.filesDone, 1);
        } else {
            EXPECT_EQ(left, (std::vector<std::string>{"big.txt"}));
            EXPECT_EQ(report.error.code, TErrorCode::CompressionError);
            EXPECT_TRUE(report.skipped.empty());
            EXPECT_TRUE(report.damage.Any()) << "where it stopped";
        }
    }
}

// Two entries of one name into one folder: the end of the run says which
// copy stands there, also when a write failed and was skipped.
TEST(RestoreClashes, TheReportTellsWhatWasWrittenNotWhatWasMeant)
{
    struct Case {
        const char* what;
        std::uint64_t failAt;
        bool forever;
        bool secondKept;
        bool firstKept;
        const char* line;
    };
    for (const Case& c : {Case{"both written", TFaultPlan::kNever, false, true, false, "copy of \"/y/report.txt\" is kept"},
                          Case{"the second fails", 1, false, false, true, "copy of \"/x/report.txt\" is kept"},
                          Case{"both fail", 0, true, false, false, "neither copy was restored"}}) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        ArchiveBuilder()
            .file("/x/report.txt", kDate, {1})
            .file("/y/report.txt", kDate, {2})
            .end()
            .writeTo(dir.file("a.bck"));
        TAnsweringEvents events(TFailureAction::Skip);
        TRunControl control;
        TCodecContext codec;
        TRunReport report;
        TRestoreOptions options;
        options.archiveName = dir.file("a.bck");
        options.targetPath = dir.file("out");
        TFaultPlan plan(TFileOp::Write, c.failAt, c.forever, ENOSPC);
        plan.countAll = false;
        {
            TFaultPlanScope scope(plan);
            RunRestore(options, {events, control, codec}, report);
        }
        ASSERT_EQ(report.clashes.size(), 1u);
        EXPECT_EQ(report.clashes[0].secondKept, c.secondKept);
        EXPECT_EQ(report.clashes[0].firstKept, c.firstKept);
        const std::vector<std::string> lines = ClashLines(report.clashes);
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
}
