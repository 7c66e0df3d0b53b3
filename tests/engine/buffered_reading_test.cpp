// Archives read through a buffer: the buffered stream is the file it reads,
// byte for byte and position for position, a failed read leaves positions
// true, and a whole restore through it spans volumes, meets data after the
// end and an archive cut short as before. A host's stream is never read past
// the end of the archive.
#include "archive_builder.h"
#include "format/archive_format.h"
#include "component/backup.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "platform/buffered_read_stream.h"
#include "platform/exceptions.h"
#include "testing/fault_plan.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <random>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;

namespace {

const std::int32_t kDate = testutil::Dos(2021, 3, 4, 5, 6, 8);

// One step taken on a stream, and what came of it.
struct Outcome {
    std::int64_t value = 0;  // a count or a position
    Bytes bytes;
    bool threw = false;
    bool operator==(const Outcome&) const = default;
};

Outcome Step(TStream& s, int kind, std::int64_t arg)
{
    Outcome out;
    try {
        switch (kind) {
        case 0: {
            out.bytes.resize(static_cast<std::size_t>(arg));
            out.value = static_cast<std::int64_t>(s.Read(out.bytes.data(), out.bytes.size()));
            out.bytes.resize(static_cast<std::size_t>(out.value));
            break;
        }
        case 1: out.value = s.Seek(arg, TSeekOrigin::soCurrent); break;
        case 2: out.value = s.Seek(arg, TSeekOrigin::soBeginning); break;
        case 3: out.value = s.Seek(-arg, TSeekOrigin::soEnd); break;
        default: out.value = s.Position(); break;
        }
    } catch (const EReadError&) {
        out.threw = true;
    }
    return out;
}

}  // namespace

// Random reads and seeks, forwards, backwards, before the start and past the
// end, give the same bytes, counts and positions as the file read directly,
// whatever the size of the buffer.
TEST(BufferedReadStream, ReadsAndSeeksAsTheFileItself)
{
    testutil::TempDir dir;
    const std::string path = dir.file("data");
    const Bytes data = testutil::RandomBytes(300, 7);
    WriteFileBytes(path, data);
    for (const std::size_t capacity : {1u, 5u, 16u, 64u, 4096u}) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        TFileStream plain(path, TFileStream::TMode::OpenRead);
        TFileStream file(path, TFileStream::TMode::OpenRead);
        TBufferedReadStream buffered(file, capacity);
        std::mt19937 random(static_cast<unsigned>(capacity));
        for (int i = 0; i < 2000; ++i) {
            const int kind = static_cast<int>(random() % 6);  // reads twice as often
            const std::int64_t arg = kind == 0 || kind == 5   ? random() % 90
                                     : kind == 1              ? static_cast<std::int64_t>(random() % 121) - 60
                                     : kind == 2              ? random() % 320
                                                              : random() % 40;
            const int op = kind == 5 ? 0 : kind;
            ASSERT_EQ(Step(buffered, op, arg), Step(plain, op, arg)) << "step " << i << ": " << op << " " << arg;
            ASSERT_EQ(buffered.Position(), plain.Position()) << "step " << i;
        }
        EXPECT_EQ(buffered.Size(), static_cast<std::int64_t>(data.size()));
    }
}

// A read that fails takes nothing the reader was not given: the position is
// where the bytes handed out end, and reading goes on from there.
TEST(BufferedReadStream, FailedReadLeavesThePositionTrue)
{
    testutil::TempDir dir;
    const std::string path = dir.file("data");
    const Bytes data = testutil::RandomBytes(100, 3);
    WriteFileBytes(path, data);
    TFileStream file(path, TFileStream::TMode::OpenRead);
    TBufferedReadStream buffered(file, 16);
    Bytes got(10);
    ASSERT_EQ(buffered.Read(got.data(), 10), 10u);  // the first block holds 16
    {
        TFaultPlan plan(TFileOp::Read, 0, false, EIO);
        TFaultPlanScope scope(plan);
        EXPECT_THROW(buffered.Read(got.data(), 10), EReadError);
    }
    EXPECT_EQ(buffered.Position(), 16);
    ASSERT_EQ(buffered.Read(got.data(), 10), 10u);
    EXPECT_EQ(got, Bytes(data.begin() + 16, data.begin() + 26));
    buffered.Seek(-20, TSeekOrigin::soCurrent);
    ASSERT_EQ(buffered.Read(got.data(), 4), 4u);
    EXPECT_EQ(got[0], data[6]);
}

class BufferedRestore : public ::testing::Test {
protected:
    BufferedRestore()
    {
        f.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = true; };
        f.OnError = [this](TObject*, int code, const std::string&) { errors.push_back(code); };
        f.RestoreFullPath = true;
    }
    std::string P(const std::string& rel) const { return dir.file(rel); }

    testutil::TempDir dir;
    TScriptedHost host;
    TBackupFile f{nullptr, &host};
    std::vector<int> errors;
};

// Volumes far larger than the buffer, a file cut over the change of volume:
// everything restores; a byte after the end record, or an end record cut
// short, is found as it was without the buffer.
TEST_F(BufferedRestore, VolumesLargerThanTheBufferAreReadWhole)
{
    const Bytes big = testutil::RandomBytes(40 * kChunkSize, 1);  // stored chunks: 640 KiB
    const Bytes text = testutil::RecordBytes(30 * kChunkSize + 5, 2);
    ArchiveBuilder archive;
    for (int i = 0; i < 50; ++i)
        archive.file("/small/s" + std::to_string(i) + ".txt", kDate, testutil::RecordBytes(100 + i, i));
    archive.file("/big.bin", kDate, big, {35}).file("/text.txt", kDate, text).end();
    const std::vector<Bytes> volumes = archive.volumes();
    ASSERT_EQ(volumes.size(), 2u);
    ASSERT_GT(volumes[0].size(), 2 * TBufferedReadStream::kCapacity);
    archive.writeTo(P("a.bck"));

    EXPECT_TRUE(f.Restore(P("a.bck"), P("out")));
    EXPECT_EQ(f.FilesDone, 52);
    EXPECT_EQ(ReadFileBytes(P("out/big.bin")), big);
    EXPECT_EQ(ReadFileBytes(P("out/text.txt")), text);
    EXPECT_EQ(ReadFileBytes(P("out/small/s49.txt")), testutil::RecordBytes(149, 49));

    Bytes longer = volumes[1];
    longer.push_back(0);
    WriteFileBytes(P("a.002"), longer);
    std::filesystem::remove_all(P("out"));
    try {
        f.Restore(P("a.bck"), P("out"));
        ADD_FAILURE() << "a byte after the end record went unnoticed";
    } catch (const EBackupError& e) {
        EXPECT_NE(std::string(e.what()).find("data follow the end-of-archive record"), std::string::npos) << e.what();
    }
    EXPECT_FALSE(std::filesystem::exists(P("out/text.txt"))) << "the last file is complete only with the end after it";

    WriteFileBytes(P("a.002"), Bytes(volumes[1].begin(), volumes[1].end() - 1));
    std::filesystem::remove_all(P("out"));
    EXPECT_THROW(f.Restore(P("a.bck"), P("out")), EReadError);
    EXPECT_EQ(ReadFileBytes(P("out/big.bin")), big);
    EXPECT_FALSE(std::filesystem::exists(P("out/text.txt")));
}

// The host may keep more in its stream after the archive: a restore leaves
// the stream right after the end record, and the rest is the host's.
TEST_F(BufferedRestore, HostStreamIsNotReadPastTheEndOfTheArchive)
{
    Bytes bytes = ArchiveBuilder().file("/a.txt", kDate, testutil::RecordBytes(3 * kChunkSize, 4)).end().single();
    const auto archiveEnd = static_cast<std::int64_t>(bytes.size());
    const Bytes tail = {'m', 'o', 'r', 'e'};
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    TMemoryStream in(bytes);
    f.InStream = &in;
    EXPECT_TRUE(f.Restore(kStreamArchiveName, P("out")));
    EXPECT_EQ(in.Position(), archiveEnd);
    Bytes rest(tail.size());
    EXPECT_EQ(in.Read(rest.data(), rest.size()), tail.size());
    EXPECT_EQ(rest, tail);
}
