// The chunk pipeline and the codec back ends: the archive's bytes and what
// the host sees (events, pumps, counters, their order) are those of one
// thread whatever the thread count, and zlib and libdeflate read each other.
#include "archive_walker.h"
#include "component/backup.h"
#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "platform/sha256.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>

using namespace backup;
using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

// What one backup leaves behind to compare. The trace ends with the counters and the number of
// files still to be backed up, so comparing two traces covers those as well; volumes stays empty
// when the run failed.
struct Outcome {
    bool ok = false;
    std::vector<std::string> trace;  // every event and pump, in order
    std::vector<Bytes> volumes;
};

// The run with one thread is the reference and each run with more threads must equal it. Archives
// and state stores lie beside src, not in it, so no run backs up what an earlier one wrote.
class ThreadCounts : public ::testing::Test {
protected:
    void SetUp() override
    {
        File("src/a.dbf", testutil::RecordBytes(300'000, 1));
        File("src/b.bin", testutil::RandomBytes(100'000, 2));  // stored chunks
        File("src/c.txt", testutil::RecordBytes(500, 3));
        File("src/empty", {});
        File("src/sub/d.dat", testutil::RecordBytes(70'000, 4));
        // Many small files: the run reads ahead across them, so that several
        // entries are in flight at once; empty ones hold no job at all. So
        // many that the files' status and their archive attributes are
        // shared with a helper thread when there are several.
        for (int i = 0; i < 40; ++i)
            File("src/many/f" + std::to_string(i), testutil::RecordBytes(i % 6 == 0 ? 0 : 700 * i, 10 + i));
    }

    std::string File(const std::string& rel, const Bytes& data) { return testutil::WriteTreeFile(root, rel, data); }
    std::string P(const std::string& rel) const { return root + "/" + rel; }

    // A component whose events and pumps all go into trace.
    void Trace(TBackupFile& f, TScriptedHost& host, std::vector<std::string>& trace) const
    {
        // Pumps in a row count as one: while a volume is stored the host is
        // pumped for as long as the disk takes.
        host.onPump = [&trace] {
            // Only neighbours are merged: a pump after any other event is a new entry, so the
            // place of the pumps among the events is still compared.
            if (trace.empty() || trace.back() != "pump")
                trace.push_back("pump");
        };
        f.OnProgress = [&trace](TObject*, const std::string& file, TPercentage p, bool&) {
            trace.push_back("progress " + file + " " + std::to_string(p));
        };
        f.OnNeedDisk = [&trace](TObject*, std::uint16_t disk, bool&) { trace.push_back("disk " + std::to_string(disk)); };
        // The detail text is read while the event is being reported. It becomes part of the trace,
        // so a text that named the archive would differ between one.bck and many.bck.
        f.OnError = [&trace, &f](TObject*, int code, const std::string&) {
            trace.push_back("error " + std::to_string(code) + " " + f.ErrorDetail());
        };
    }

    // Called once a run is over, whether it succeeded or not. The rate brings the bytes written
    // into the trace, which matters where a failed run has no volumes to compare.
    static void Counters(const TBackupFile& f, std::vector<std::string>& trace)
    {
        trace.push_back("counters " + std::to_string(f.FileCount) + " " + std::to_string(f.FilesDone) + " " +
                        std::to_string(f.TotalSize) + " " + std::to_string(f.CompressionRate()));
    }

    // Backs up src with a fresh component and host. arm is called after Trace has set its
    // handlers, so it can wrap them; the other way round Trace would overwrite what arm had set.
    Outcome Backup(unsigned threads, std::int32_t maxSize, const std::string& name,
                   const std::function<void(TBackupFile&)>& arm = {})
    {
        Outcome o;
        TScriptedHost host;
        TBackupFile f(nullptr, &host);
        f.Threads = threads;
        // Without the file-details list: its entry carries the date of a
        // temporary file, which differs from run to run.
        f.MaxSize = maxSize;
        f.SetArchiveFlag = true;
        // A store of its own: every run begins with every file to be backed up.
        const std::string store = P(name + ".state");
        // Names are used again: one.bck is written for both volume sizes, and without this the
        // second run would find the files that the first had recorded.
        fs::remove(store);
        f.StateStore = store;
        Trace(f, host, o.trace);
        if (arm)
            arm(f);
        // FilesBelow gives paths relative to src, while the store is asked by full path, so each
        // gets its prefix back before the count below.
        std::vector<std::string> files = testutil::FilesBelow(P("src"));
        for (std::string& file : files)
            file = P("src/" + file);
        o.ok = f.Backup({P("src/*.* /s")}, P(name));
        Counters(f, o.trace);
        // Tells how many files the run recorded as done, so a cancelled run must leave the same
        // number open at any thread count.
        o.trace.push_back("still to be backed up " +
                          std::to_string(std::count_if(files.begin(), files.end(),
                                                      [&store](const std::string& file) { return testutil::ToBeBackedUp(file, store); })));
        if (o.ok)
            o.volumes = testutil::ReadVolumes(P(name));
        return o;
    }

    testutil::TempDir dir;
    // Initialised from dir, so it has to stay declared after it.
    std::string root = dir.str();
};

TEST_F(ThreadCounts, BackupWritesTheSameBytesAndShowsTheSameEvents)
{
    // With 0 there is one volume. With 60'000 the 100'000 random bytes of b.bin, which are stored
    // uncompressed, cannot fit in a single volume, so a split is certain.
    for (const std::int32_t maxSize : {0, 60'000}) {
        SCOPED_TRACE(maxSize);
        const Outcome one = Backup(1, maxSize, "one.bck");
        ASSERT_TRUE(one.ok);
        EXPECT_EQ(one.volumes.size() > 1, maxSize != 0) << "several volumes when split";
        for (const unsigned threads : {2u, 5u}) {
            SCOPED_TRACE(threads);
            const Outcome many = Backup(threads, maxSize, "many" + std::to_string(threads) + ".bck");
            EXPECT_TRUE(many.volumes == one.volumes) << "the archive's bytes";
            EXPECT_EQ(many.trace, one.trace);
        }
    }
}

TEST_F(ThreadCounts, CancelStopsAtTheSameChunk)
{
    // A cancel in the middle of a.dbf, and a refused disk.
    const auto cancelAtTenth = [](TBackupFile& f) {
        // Shared because copies of the handler must count together. Every call of the arm makes a
        // new counter, so each run counts from zero.
        auto shown = std::make_shared<int>(0);
        // The capture copies Trace's handler before the assignment replaces it. It reports first,
        // so the tenth progress event is itself in the trace when Abort is called.
        f.OnProgress = [&f, shown, report = f.OnProgress](TObject* s, const std::string& n, TPercentage p, bool& go) {
            report(s, n, p, go);
            if (++*shown == 10)
                f.Abort();
        };
    };
    const auto refuseDisk3 = [](TBackupFile& f) {
        f.OnNeedDisk = [report = f.OnNeedDisk](TObject* s, std::uint16_t disk, bool& go) {
            report(s, disk, go);
            // Set after the traced handler has run, so the request for disk 3 is in the trace
            // although it is refused; every other disk is granted.
            go = disk != 3;
        };
    };
    // The two lambdas have different types. Wrapping both in the same std::function type gives the
    // pairs one type, which the braced list needs.
    for (const auto& [maxSize, arm] : {std::pair{0, std::function<void(TBackupFile&)>(cancelAtTenth)},
                                       std::pair{60'000, std::function<void(TBackupFile&)>(refuseDisk3)}}) {
        const Outcome one = Backup(1, maxSize, "one.bck", arm);
        EXPECT_FALSE(one.ok);
        const Outcome many = Backup(4, maxSize, "many.bck", arm);
        EXPECT_EQ(many.trace, one.trace);
        // A failed run must not leave a first volume that looks like an archive.
        EXPECT_FALSE(fs::exists(P("many.bck")));
    }

    // Into a host's stream, where what was written stays visible.
    std::vector<Bytes> written;
    for (const unsigned threads : {1u, 4u}) {
        TMemoryStream out;
        const Outcome o = Backup(threads, 0, ":STREAM", [&](TBackupFile& f) {
            f.OutStream = &out;
            cancelAtTenth(f);
        });
        (void)o;
        written.push_back(out.Data());
    }
    EXPECT_TRUE(written[0] == written[1]);
}

TEST_F(ThreadCounts, RestoreShowsTheSameEventsAndWritesTheSameFiles)
{
    // One archive, written by one thread, serves both restores, so a difference between the traces
    // can come only from the restore.
    ASSERT_TRUE(Backup(1, 60'000, "a.bck").ok);
    std::vector<std::string> traces[2];
    const unsigned counts[2] = {1, 5};
    for (int i = 0; i < 2; ++i) {
        TScriptedHost host;
        TBackupFile f(nullptr, &host);
        f.Threads = counts[i];
        f.RestoreFullPath = true;
        Trace(f, host, traces[i]);
        // Each restore has its own target. The handlers below cut this prefix off the names, as
        // to0 and to1 would otherwise make every entry differ.
        const std::string to = P("to" + std::to_string(i));
        f.OnRestoreFile = [&, to](TObject*, std::string& name, std::int32_t, bool&) {
            traces[i].push_back("restore " + name.substr(to.size()));
        };
        auto& trace = traces[i];
        // Replaces the handler set by Trace. An empty name is passed on as it is, because substr
        // with a start past the end of the string throws.
        f.OnProgress = [&trace, to](TObject*, const std::string& file, TPercentage p, bool&) {
            trace.push_back("progress " + (file.empty() ? file : file.substr(to.size())) + " " + std::to_string(p));
        };
        EXPECT_TRUE(f.Restore(P("a.bck"), to));
        Counters(f, traces[i]);
        // With RestoreFullPath the whole source path is rebuilt below the target, hence to +
        // P(...): root/to0 is followed by root again and src/a.dbf. The files in src/many are
        // compared through the trace alone.
        for (const char* rel : {"a.dbf", "b.bin", "c.txt", "empty", "sub/d.dat"})
            EXPECT_EQ(testutil::ReadFileBytes(to + P("src/" + std::string(rel))),
                      testutil::ReadFileBytes(P("src/" + std::string(rel))))
                << rel;
    }
    EXPECT_EQ(traces[1], traces[0]);
}

// ---------------------------------------------------------------------------

struct Sample {
    const char* what;
    Bytes data;
};

// Whole chunks that compress well or not at all, a chunk shorter than the rest, and one without
// any bytes, so that both the compressed and the stored outcome can occur.
std::vector<Sample> Samples()
{
    return {{"records", testutil::RecordBytes(kChunkSize, 5)},
            {"random", testutil::RandomBytes(kChunkSize, 6)},
            {"short random", testutil::RandomBytes(1000, 7)},
            {"zeros", Bytes(kChunkSize, 0)},
            {"empty", {}}};
}

TEST(CodecBackEnds, EachDecodesTheOthersChunks)
{
    if (!BackEndAvailable(TCodecBackEnd::Libdeflate))
        GTEST_SKIP() << "a build with zlib alone";
    const TCodecBackEnd ends[] = {TCodecBackEnd::Zlib, TCodecBackEnd::Libdeflate};
    for (const TCodecBackEnd from : ends) {
        // In zlib's terms 0 is no compression, -1 the default level and 9 the best.
        for (const int level : {0, 1, -1, 9}) {
            // One encoder takes all samples in turn, so anything it carried over from one chunk
            // would spoil the next.
            TChunkEncoder encoder(level, from);
            for (const Sample& s : Samples()) {
                SCOPED_TRACE(std::string(s.what) + " level " + std::to_string(level));
                const TEncodedChunk chunk = encoder.Encode(s.data.data(), s.data.size());
                ASSERT_NE(chunk.kind, TChunkKind::Failed);
                if (chunk.kind == TChunkKind::Stored) {
                    // A stored chunk is marked by a negative length: 1000 random bytes give -1000.
                    // It holds no deflate stream, so there is nothing to decode.
                    EXPECT_EQ(chunk.length, -static_cast<std::int32_t>(s.data.size()));
                    continue;
                }
                for (const TCodecBackEnd to : ends) {
                    TChunkDecoder decoder(to);
                    Bytes out(kChunkSize);
                    // The compressed stream begins after the record's first four bytes, and length
                    // counts the stream without them. Inflate is given no size for the output, so
                    // the buffer must hold a whole chunk.
                    const TDecodedChunk d = decoder.Inflate(chunk.record + 4, static_cast<std::size_t>(chunk.length),
                                                            out.data());
                    EXPECT_TRUE(d.complete && !d.failed);
                    out.resize(d.size);
                    EXPECT_EQ(out, s.data);
                }
            }
        }
    }
    // The faster back end is the faster only if it is also as small: at
    // level 1 it gives records within a few per cent of zlib's.
    std::size_t sizes[2] = {0, 0};
    for (int e = 0; e < 2; ++e) {
        TChunkEncoder encoder(1, ends[e]);
        const Bytes data = testutil::RecordBytes(kChunkSize * 8, 8);
        // The data is an exact multiple of kChunkSize, so reading a full chunk at each step does
        // not run past the end.
        for (std::size_t off = 0; off < data.size(); off += kChunkSize)
            sizes[e] += encoder.Encode(data.data() + off, kChunkSize).recordSize;
    }
    // Index 0 is zlib and 1 libdeflate, as in ends. In whole numbers, 1000 bytes from zlib allow
    // libdeflate 1050.
    EXPECT_LE(sizes[1], sizes[0] * 105 / 100);
}

TEST(CodecBackEnds, DamagedChunksGiveWhatZlibGives)
{
    if (!BackEndAvailable(TCodecBackEnd::Libdeflate))
        GTEST_SKIP() << "a build with zlib alone";
    TChunkEncoder encoder(1, TCodecBackEnd::Libdeflate);
    const Bytes data = testutil::RecordBytes(kChunkSize, 9);
    const TEncodedChunk chunk = encoder.Encode(data.data(), data.size());
    ASSERT_EQ(chunk.kind, TChunkKind::Compressed);
    // The stream without the record's four leading bytes, copied so that each case can damage its
    // own.
    const Bytes good(chunk.record + 4, chunk.record + chunk.recordSize);

    struct Case {
        const char* what;
        Bytes payload;
    };
    Bytes badCheck = good;
    // The last byte belongs to the check value, so the deflate data before it is intact and only
    // the final comparison can fail.
    badCheck.back() ^= 0x55;
    Bytes badMiddle = good;
    badMiddle[good.size() / 2] ^= 0xFF;
    Bytes trailing = good;
    // The stream itself is whole here; it still counts as incomplete because the input is not used
    // up exactly.
    trailing.push_back(0);
    const Bytes twoChunks = testutil::RecordBytes(2 * kChunkSize, 10);
    TChunkEncoder zlibEncoder(9, TCodecBackEnd::Zlib);
    Bytes tooLong(twoChunks.size() + 100);
    // Goes in as the room available and comes back as the length written, to which the buffer is
    // then cut. Too little room would give Z_BUF_ERROR and stop the test here.
    uLongf tooLongSize = tooLong.size();
    ASSERT_EQ(compress2(tooLong.data(), &tooLongSize, twoChunks.data(), twoChunks.size(), 1), Z_OK);
    tooLong.resize(tooLongSize);
    // Cutting ten bytes removes the four-byte check value at the end of a zlib stream and six
    // bytes of deflate data before it.
    const Case cases[] = {
        {"check value broken", badCheck},
        {"deflate data broken", badMiddle},
        {"cut short", Bytes(good.begin(), good.end() - 10)},
        {"a byte after the stream", trailing},
        {"decodes to more than a chunk", tooLong},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes outs[2];
        TDecodedChunk results[2];
        int i = 0;
        for (const TCodecBackEnd end : {TCodecBackEnd::Zlib, TCodecBackEnd::Libdeflate}) {
            TChunkDecoder decoder(end);
            // Both decoders start from the same filler, so a byte that one counts as output
            // without writing it shows up as 0xAA against the other's real byte.
            outs[i].assign(kChunkSize, 0xAA);
            results[i] = decoder.Inflate(c.payload.data(), c.payload.size(), outs[i].data());
            // Only the bytes a decoder counts as output are compared; the rest of the buffer is
            // left out.
            outs[i].resize(results[i].size);
            ++i;
        }
        EXPECT_FALSE(results[0].complete);
        EXPECT_EQ(results[1].complete, results[0].complete);
        EXPECT_EQ(results[1].failed, results[0].failed);
        EXPECT_EQ(outs[1], outs[0]) << "the partial output";
    }
}

}  // namespace

// Checksums taken on the pipeline's threads come out as one thread takes
// them: each file's chunks in order, files interleaved, with any number of
// threads; a run dropped part-way leaves nothing running.
TEST(PipelineDigests, EachFileIsDigestedInOrderWhateverTheThreads)
{
    const Bytes data = testutil::RandomBytes(kChunkSize * 40, 9);
    for (const unsigned threads : {1u, 2u, 4u}) {
        SCOPED_TRACE(threads);
        // Jobs hold pointers into got, so it is declared before the pipeline and destroyed after
        // it.
        TSha256 expected[3], got[3];
        TChunkPipeline pipeline(threads);
        std::size_t at = 0;
        for (int i = 0; at < data.size(); ++i) {
            // Files take turns in runs of uneven length; some jobs carry none.
            const int file = (i / 3) % 4;
            // Between 1 and kChunkSize, so the loop always advances and the input buffer is never
            // overrun; the last piece is cut to what is left. The first piece, with i = 0, is a
            // single byte.
            const std::size_t size = std::min<std::size_t>(data.size() - at, 1 + (i * 7919) % kChunkSize);
            // A full pipeline has to give up its oldest job, by Front and then PopFront, before
            // NewJob is called.
            if (pipeline.Full()) {
                pipeline.Front();
                pipeline.PopFront();
            }
            TChunkJob& job = pipeline.NewJob();
            job.kind = TJobKind::Encode;
            std::copy_n(data.data() + at, size, job.input.data());
            job.inputSize = size;
            // Files change every three jobs: i = 0 to 2 is file 0, 9 to 11 is file 3, and 12
            // starts again at file 0. File 3 leaves digest unset, so a pointer kept from an
            // earlier job would corrupt that file's checksum.
            if (file < 3) {
                job.digest = &got[file];
                // Taken here on the test's own thread, in the order of submission, as the
                // reference.
                expected[file].Update(data.data() + at, size);
            }
            pipeline.Submit();
            at += size;
        }
        // The digests may be read only when every job is out of the pipeline; until then a thread
        // may still be updating them.
        while (!pipeline.Empty()) {
            pipeline.Front();
            pipeline.PopFront();
        }
        for (int f = 0; f < 3; ++f)
            EXPECT_EQ(HexText(got[f].Final()), HexText(expected[f].Final())) << "file " << f;

        // Declared after the pipeline and so destroyed before it: once Drop returns, no thread may
        // still use this digest.
        TSha256 dropped;
        // Five jobs at most, fewer if the pipeline fills up first. None is taken out, so Drop
        // meets them in whatever state they have reached.
        for (int i = 0; i < 5 && !pipeline.Full(); ++i) {
            TChunkJob& job = pipeline.NewJob();
            job.inputSize = kChunkSize;
            job.digest = &dropped;
            pipeline.Submit();
        }
        pipeline.Drop();
        EXPECT_TRUE(pipeline.Empty());
    }
}
