// The chunk codec: what EncodeChunk writes for each level and size, and how
// ReadSegment decodes, skips and refuses segments.
#include "format/archive_format.h"
#include "component/backup.h"
#include "codec/chunk_codec.h"
#include "platform/exceptions.h"
#include "run_harness.h"
#include "test_util.h"
#include "testing/scripted_host.h"

#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace backup;
using testutil::ByteBuilder;
using testutil::Bytes;

namespace {

// Checks the chunk codec from both ends: small helpers drive TChunkEncoder and cut its record into
// length and payload, and the later tests feed hand-built segments to ReadSegment through a run
// harness. A segment is a marker, then records of a 4-byte length and a payload, then a length of
// 0. A positive length means a zlib stream, a negative one means raw bytes of that many, and
// neither may go beyond 16384. Bad framing is thrown as an exception, while a payload that does
// not decode properly is recorded as code 6 and clears the continue flag.
struct Encoded {
    std::int32_t recordSize;
    std::int32_t length;
    Bytes payload;
};

// Encodes one chunk and splits the record the way a reader meets it: the length is read back from
// the first 4 bytes and compared with the length the encoder returned, and the rest is the
// payload. The result owns its bytes, so it outlives the local encoder.
Encoded EncodeWith(TCompressionLevel level, const Bytes& chunk)
{
    TChunkEncoder encoder(ZlibLevel(level));
    const TEncodedChunk c = encoder.Encode(chunk.data(), chunk.size());
    EXPECT_NE(c.kind, TChunkKind::Failed);
    const Bytes record(c.record, c.record + c.recordSize);
    TMemoryStream out(record);
    Encoded e{static_cast<std::int32_t>(c.recordSize), ReadInt32(out), {}};
    e.payload.assign(record.begin() + 4, record.end());
    EXPECT_EQ(e.length, c.length);
    return e;
}

Bytes Inflated(const Bytes& payload)
{
    Bytes out(kChunkSize + 100);
    // uncompress takes the capacity here and puts the real size back, hence the resize below. A
    // stream that gives more than a chunk plus 100 bytes fails the Z_OK check.
    uLongf outLen = out.size();
    EXPECT_EQ(uncompress(out.data(), &outLen, payload.data(), payload.size()), Z_OK);
    out.resize(outLen);
    return out;
}

// One segment holding the given chunks, each encoded at level.
Bytes Segment(const std::vector<Bytes>& chunks, TCompressionLevel level = clDefault)
{
    ByteBuilder b;
    b.marker();
    for (const Bytes& c : chunks) {
        const Encoded e = EncodeWith(level, c);
        b.i32(e.length).bytes(e.payload);
    }
    // The zero length ends the segment. With no chunks at all the result is 8 bytes, marker and
    // zero.
    b.i32(0);
    return b.data();
}

}  // namespace

TEST(EncodeChunk, HundredBytesAtNoneMakeA119ByteSegmentAndRateMinus19)
{
    const Bytes data = testutil::RecordBytes(100);
    const Encoded e = EncodeWith(clNone, data);
    EXPECT_EQ(e.length, 111) << "2 header + 5 stored-block header + 100 + 4 Adler-32";
    EXPECT_EQ(e.recordSize, 115);
    EXPECT_EQ(Inflated(e.payload), data);

    // A backup of that one file: 4 marker bytes and the record, against 100.
    testutil::TempDir dir;
    testutil::WriteFileBytes(dir.file("a.dbf"), data);
    TBackupFile f;
    f.CompressionLevel = clNone;
    TMemoryStream out;
    f.OutStream = &out;
    ASSERT_TRUE(f.Backup({dir.file("a.dbf")}, kStreamArchiveName));
    EXPECT_EQ(f.TotalSize, 100);
    // The 119 bytes are the marker and the 115-byte record, so the rate is 100 - 119 = -19. The 4
    // bytes of the closing zero are not counted; with them it would be -23.
    EXPECT_EQ(f.CompressionRate(), -19);
}

Bytes Repeated(const Bytes& block, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), block.begin(), block.end());
    return out;
}

// Takes the first block by value, so the append works on a copy and the caller's bytes stay as
// they were.
Bytes Joined(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A chunk is stored raw when its zlib stream would not fit into 16384 bytes. At clNone the stream
// adds at least 2 + 5 + 4 bytes, so a full chunk would need 16395 and is stored, while 16000 bytes
// need about 16011 and stay a zlib stream, though longer than the data. Both mixed cases at the
// end are exactly full chunks: 4 x 4096 and 12000 + 4384.
TEST(EncodeChunk, KindsBySizeAndLevel)
{
    struct Case {
        const char* what;
        TCompressionLevel level;
        Bytes data;
        bool stored;
    };
    const Case cases[] = {
        {"full chunk at none is stored", clNone, testutil::RecordBytes(16384), true},
        {"random data at max is stored", clMax, testutil::RandomBytes(16384), true},
        {"zeros at fastest compress", clFastest, Bytes(16384, 0), false},
        {"records at default compress", clDefault, testutil::RecordBytes(16384), false},
        {"0-byte chunk is a tiny zlib stream", clFastest, Bytes{}, false},
        {"0-byte chunk at none too", clNone, Bytes{}, false},
        {"short random chunk a bit longer compressed", clMax, testutil::RandomBytes(1000), false},
        {"short chunk at none compressed", clNone, testutil::RandomBytes(16000), false},
        // A full chunk whose bytes look random is stored without a try; one
        // whose random bytes repeat still compresses.
        {"random data at fastest is stored", clFastest, testutil::RandomBytes(16384), true},
        {"a random block four times compresses", clFastest, Repeated(testutil::RandomBytes(4096, 3), 4), false},
        {"random bytes with a text tail compress", clFastest, Joined(testutil::RandomBytes(12000, 4), testutil::RecordBytes(4384)), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Encoded e = EncodeWith(c.level, c.data);
        if (c.stored) {
            // The sign alone tells the reader that the payload is raw.
            EXPECT_EQ(e.length, -static_cast<std::int32_t>(c.data.size()));
            EXPECT_EQ(e.payload, c.data);
        } else {
            // This matters for the 0-byte chunk: stored raw it would have length 0, which a reader
            // takes for the end of the segment.
            EXPECT_GT(e.length, 0);
            // ReadSegment refuses longer records, so an encoder going over this would write
            // archives that cannot be read back.
            EXPECT_LE(e.length, kChunkSize);
            EXPECT_EQ(Inflated(e.payload), c.data);
        }
        EXPECT_EQ(e.recordSize, 4 + static_cast<std::int32_t>(e.payload.size()));
    }
    EXPECT_LT(EncodeWith(clFastest, Bytes(16384, 0)).length, 200);
    // An empty zlib stream is a 2-byte header, a very short empty block and 4 bytes of Adler-32.
    EXPECT_LT(EncodeWith(clFastest, Bytes{}).length, 16);
}

// One encoder serves many chunks, so nothing of an earlier chunk may show in a later record. Odd
// seeds give full chunks of records and even seeds 9000 random bytes, so size and content change
// on every round and leftover state would make the bytes differ from those of a new encoder.
TEST(EncodeChunk, ReusedStreamGivesTheBytesOfAFreshOne)
{
    for (const TCompressionLevel level : {clFastest, clNone, clDefault, clMax}) {
        TChunkEncoder reused(ZlibLevel(level));
        for (std::uint32_t seed = 1; seed <= 4; ++seed) {
            const Bytes data = seed % 2 ? testutil::RecordBytes(16384, seed) : testutil::RandomBytes(9000, seed);
            const TEncodedChunk a = reused.Encode(data.data(), data.size());
            const Bytes fromReused(a.record, a.record + a.recordSize);
            TChunkEncoder fresh(ZlibLevel(level));
            const TEncodedChunk b = fresh.Encode(data.data(), data.size());
            EXPECT_EQ(fromReused, Bytes(b.record, b.record + b.recordSize)) << "level " << level << " seed " << seed;
        }
    }
}


TEST(EncodeChunk, FileOfOneChunkAndOneByteMore)
{
    // 16384 bytes are one chunk; 16385 bytes are two, the second holding 1 byte.
    const Bytes data = testutil::RecordBytes(16385);
    const Bytes first(data.begin(), data.begin() + 16384);
    const Bytes last(data.begin() + 16384, data.end());
    const Bytes seg = Segment({first, last});
    testutil::TRunHarness run;
    TMemoryStream in(seg);
    TMemoryStream out;
    run.ReadSegment(in, &out, true);
    EXPECT_EQ(out.Data(), data);
    // Standing at the end proves that the closing zero was consumed along with both chunks.
    EXPECT_EQ(in.Position(), in.Size());
}

// --- ReadSegment --------------------------------------------------------------

class ReadSegmentTest : public ::testing::Test {
protected:
    testutil::TRunHarness run;
    // These two references point into run, so run has to stay declared before them.
    testutil::TRecordingEvents& host = run.events;
    std::vector<std::pair<std::string, int>>& progress = run.events.progress;
};

TEST_F(ReadSegmentTest, EmptySegmentDecodesToNothing)
{
    TMemoryStream in(ByteBuilder().marker().i32(0).data());
    testutil::TempDir dir;
    // A file target is used because memory targets report no progress in any case; only here does
    // the empty progress list say something about empty segments.
    TFileStream target(dir.file("t"), TFileStream::TMode::Create);
    run.ReadSegment(in, &target, true);
    EXPECT_EQ(target.Size(), 0);
    EXPECT_TRUE(progress.empty());
    EXPECT_EQ(host.pumps, 1) << "the end-of-segment record is pumped too";
    // 4 marker bytes and the 4 bytes of the zero length.
    EXPECT_EQ(in.Position(), 8);
}

TEST_F(ReadSegmentTest, FileTargetsReportProgressAfterEveryChunk)
{
    const Bytes a = testutil::RecordBytes(16384, 1);
    const Bytes b = testutil::RandomBytes(16384, 2);  // stored
    TMemoryStream in(Segment({a, b}, clMax));
    testutil::TempDir dir;
    TFileStream target(dir.file("t"), TFileStream::TMode::Create);
    // Twice the size of the data, so the two reports are 16384 / 65536 = 25 and 32768 / 65536 = 50
    // percent.
    run.report.counts.totalSize = 65536;
    run.state.currentFile = "/data/a.dbf";
    run.ReadSegment(in, &target, true);
    EXPECT_EQ(target.Size(), 32768);
    EXPECT_EQ(run.report.counts.bytesProcessed, 32768);
    EXPECT_EQ(progress, (std::vector<std::pair<std::string, int>>{{"/data/a.dbf", 25}, {"/data/a.dbf", 50}}));
    // One pump for each of the two chunks and one for the end record.
    EXPECT_EQ(host.pumps, 3);
}

TEST_F(ReadSegmentTest, MemoryTargetsFillWithoutProgress)
{
    const Bytes text = testutil::RecordBytes(20000);
    TMemoryStream in(Segment({Bytes(text.begin(), text.begin() + 16384), Bytes(text.begin() + 16384, text.end())}));
    TMemoryStream target;
    run.report.counts.totalSize = 20000;
    run.ReadSegment(in, &target, true);
    EXPECT_EQ(target.Data(), text);
    // The bytes of a memory target do not count towards the total either, so reading a list into
    // memory does not shift the percentages of the files.
    EXPECT_EQ(run.report.counts.bytesProcessed, 0);
    EXPECT_TRUE(progress.empty());
}

// A total of 0 must not lead to a division by zero; the one chunk is reported as 100 percent.
TEST_F(ReadSegmentTest, ProgressWithZeroTotalNeverFails)
{
    TMemoryStream in(Segment({Bytes(10, 'x')}));
    testutil::TempDir dir;
    TFileStream target(dir.file("t"), TFileStream::TMode::Create);
    run.report.counts.totalSize = 0;
    run.ReadSegment(in, &target, true);
    ASSERT_EQ(progress.size(), 1u);
    EXPECT_EQ(progress[0].second, 100);
}

// Skipping takes the distance from the size of the length whatever its sign, so the records of 300
// and -300 both move on by 300 bytes. The 77 behind the end record stands for whatever follows the
// segment in an archive: one byte too many or too few and it would not be read back.
TEST_F(ReadSegmentTest, SkippingSeeksOverPayloadsWithoutDecoding)
{
    // Payloads that are no zlib streams: decoding them would set code 6.
    const Bytes garbage(300, 0xAB);
    TMemoryStream in(ByteBuilder().marker().i32(300).bytes(garbage).i32(-300).bytes(garbage).i32(0).i32(77).data());
    run.ReadSegment(in, nullptr, false);
    EXPECT_EQ(run.ErrorCode(), TErrorCode::None);
    EXPECT_TRUE(run.control.Flag());
    EXPECT_EQ(ReadInt32(in), 77) << "stands right after the end-of-segment record";
    EXPECT_TRUE(progress.empty());
}

TEST_F(ReadSegmentTest, DamagedPayloadSetsCode6AndKeepsThePartialOutput)
{
    const Bytes data = testutil::RecordBytes(16384);
    Encoded e = EncodeWith(clDefault, data);
    e.payload.back() ^= 0xFF;  // breaks the Adler-32 trailer: every byte decodes, then the check fails
    // A second, sound record follows only to show that the loop has stopped: if it were read, its
    // 100 bytes would be in the target and the position would be further on.
    const Bytes next = testutil::RecordBytes(100, 9);
    const Encoded e2 = EncodeWith(clDefault, next);
    TMemoryStream in(ByteBuilder().marker().i32(e.length).bytes(e.payload).i32(e2.length).bytes(e2.payload).i32(0).data());
    TMemoryStream target;
    run.ReadSegment(in, &target, true);
    EXPECT_EQ(run.ErrorCode(), TErrorCode::CompressionError);
    EXPECT_FALSE(run.control.Flag());
    EXPECT_EQ(target.Data(), data) << "what inflate produced is written";
    EXPECT_EQ(in.Position(), 4 + 4 + e.length) << "the loop ends after the damaged record";
}

// The first two bytes already fail the zlib header check: 0x6865 is 26725, which leaves 3 when
// divided by 31 where a valid header leaves 0. So inflate produces nothing and the target stays
// empty.
TEST_F(ReadSegmentTest, PayloadThatIsNoZlibStreamSetsCode6)
{
    TMemoryStream in(ByteBuilder().marker().i32(5).text("hello").i32(0).data());
    TMemoryStream target;
    run.ReadSegment(in, &target, true);
    EXPECT_EQ(run.ErrorCode(), TErrorCode::CompressionError);
    EXPECT_EQ(target.Size(), 0);
}

// A damaged record length cuts a stream short or lets it run into the next
// record; zlib reports neither as an error, but the bytes are not the chunk.
TEST_F(ReadSegmentTest, StreamThatStopsShortOrRunsOnIsCode6AndKeepsItsBytes)
{
    const Bytes data = testutil::RecordBytes(16384);
    const Encoded e = EncodeWith(clNone, Bytes(data.begin(), data.begin() + 1000));
    // At clNone the payload is 2 + 5 + 1000 + 4 = 1011 bytes. Cut to 600, it ends inside the
    // stored block, after 593 data bytes, with no Adler-32 to check.
    const Bytes cut(e.payload.begin(), e.payload.begin() + 600);
    TMemoryStream in(ByteBuilder().marker().i32(600).bytes(cut).i32(0).data());
    TMemoryStream target;
    run.ReadSegment(in, &target, true);
    EXPECT_EQ(run.ErrorCode(), TErrorCode::CompressionError);
    EXPECT_FALSE(run.control.Flag());
    EXPECT_EQ(target.Size(), 600 - 2 - 5) << "what inflate produced is written";

    Bytes longer = e.payload;
    // The opposite case: the stream is complete after 1011 bytes but the record claims 1012, so
    // one byte is left over.
    longer.push_back(0);
    TMemoryStream in2(ByteBuilder().marker().i32(static_cast<std::int32_t>(longer.size())).bytes(longer).i32(0).data());
    TMemoryStream target2;
    // The first half left code 6 and a cleared flag behind. Both are reset, or the check below
    // would pass on the old code.
    run.report.error = {};
    run.control.Begin();
    run.ReadSegment(in2, &target2, true);
    EXPECT_EQ(run.ErrorCode(), TErrorCode::CompressionError);
    EXPECT_EQ(target2.Data(), Bytes(data.begin(), data.begin() + 1000));
}

// The marker is checked even when the segment is only skipped. A refusal is thrown and no code is
// recorded in the run, so turning it into a report is left to the caller.
TEST_F(ReadSegmentTest, WrongMarkersAreRefused)
{
    for (const Bytes& marker : {Bytes{0x45, 0x43, 0x32, 0x20}, Bytes{0, 0, 0, 0}, Bytes{0x65, 0x63, 0x32, 0}}) {
        TMemoryStream in(ByteBuilder().bytes(marker).i32(0).data());
        try {
            run.ReadSegment(in, nullptr, false);
            ADD_FAILURE() << "accepted a wrong marker";
        } catch (const EBackupError& e) {
            EXPECT_STREQ(e.what(), "Invalid archive type");
        }
        EXPECT_EQ(in.Position(), 4) << "nothing is read after the marker";
        EXPECT_EQ(run.ErrorCode(), TErrorCode::None);
    }
}

TEST_F(ReadSegmentTest, OversizedRecordLengthsAreRefusedBeforeReading)
{
    for (const bool decode : {true, false}) {
        // INT32_MIN is the awkward one: its negation does not fit into 32 bits, so a limit check
        // that simply flips the sign would overflow.
        for (const std::int32_t len : {16385, -16385, INT32_MIN, INT32_MAX}) {
            // 20000 bytes follow, enough for a record of 16385, so the refusal comes from the
            // limit and not from running out of data. Position 8 below is just behind the marker
            // and the length.
            TMemoryStream in(ByteBuilder().marker().i32(len).bytes(Bytes(20000, 0)).data());
            TMemoryStream target;
            try {
                run.ReadSegment(in, decode ? &target : nullptr, decode);
                ADD_FAILURE() << "accepted length " << len;
            } catch (const EBackupError& e) {
                EXPECT_STREQ(e.what(), "Invalid archive type");
            }
            EXPECT_EQ(in.Position(), 8) << len;
            EXPECT_EQ(target.Size(), 0);
        }
    }
}

TEST_F(ReadSegmentTest, TruncatedSegmentsAreReadErrors)
{
    const Encoded e = EncodeWith(clDefault, testutil::RecordBytes(5000));
    const Bytes whole = ByteBuilder().marker().i32(e.length).bytes(e.payload).i32(0).data();
    // The cuts fall inside the marker, inside the length, 10 bytes into the payload (4 + 4 + 10)
    // and inside the closing zero. Skipping must notice the third one as well, though it decodes
    // nothing.
    for (std::size_t cut : {std::size_t{2}, std::size_t{6}, std::size_t{8 + 10}, whole.size() - 2}) {
        for (const bool decode : {true, false}) {
            TMemoryStream in(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
            TMemoryStream target;
            EXPECT_THROW(run.ReadSegment(in, decode ? &target : nullptr, decode), EReadError) << cut;
        }
    }
}

// Cancelling is not an error: the record being handled is still written whole, the third is not
// started, and ReadSegment returns normally.
TEST_F(ReadSegmentTest, ClearingContinueStopsAfterTheCurrentRecord)
{
    const Bytes c = testutil::RecordBytes(16384);
    TMemoryStream in(Segment({c, c, c}));
    TMemoryStream target;
    host.onPump = [&] {
        if (host.pumps == 2)
            run.control.Cancel();
    };
    run.ReadSegment(in, &target, true);
    EXPECT_EQ(target.Size(), 2 * 16384);
    EXPECT_EQ(host.pumps, 2);
}

// On Linux /dev/full opens normally and refuses every write for lack of space. The error has to
// come out of ReadSegment itself, even for 1000 bytes, and not be turned into code 6.
TEST_F(ReadSegmentTest, FullDiskTargetRaisesWriteError)
{
    TMemoryStream in(Segment({testutil::RecordBytes(1000)}));
    TFileStream full("/dev/full", TFileStream::TMode::OpenWrite);
    EXPECT_THROW(run.ReadSegment(in, &full, true), EWriteError);
}
