// Throughput of the chunk codec per compression level, on compressible
// records and on random data: the encoder (one reused encoder; on each back
// end too) and the segment reader (decoding a whole segment into memory).
//
//   build/bin/bench_codec [--benchmark_filter=...]
#include "format/archive_format.h"
#include "run/run_options.h"
#include "run/run_state.h"
#include "codec/chunk_codec.h"
#include "read/segment_reader.h"
#include "platform/stream.h"

#include <benchmark/benchmark.h>
#include <random>
#include <vector>

using namespace backup;

namespace {

// The benchmark loops hand the codec a full kChunkSize at every step, so this must be a whole
// multiple of kChunkSize; a remainder would make the last call read past the end of the data.
constexpr std::size_t kDataSize = 4 * 1024 * 1024;

// Fixed-width business records, like the tables the tool is mostly used on.
std::vector<std::uint8_t> Records()
{
    std::mt19937 rng(7);
    static const char* names[] = {"SMITH     ", "JONES     ", "BROWN     ", "TAYLOR    ", "WILSON    ", "EVANS     "};
    std::vector<std::uint8_t> b;
    b.reserve(kDataSize);
    while (b.size() < kDataSize) {
        std::string rec = " ";
        rec += names[rng() % 6];
        rec += std::to_string(100000 + rng() % 900000);
        rec += "  20240101";
        rec += std::to_string(rng() % 100000);
        rec += " NOTES: order placed by phone ";
        rec.resize(96, ' ');
        b.insert(b.end(), rec.begin(), rec.end());
    }
    // 4,194,304 is not a multiple of 96, so the loop stops after 43,691 records, 32 bytes over,
    // and the excess is cut here.
    b.resize(kDataSize);
    return b;
}

std::vector<std::uint8_t> Random()
{
    std::mt19937 rng(11);
    std::vector<std::uint8_t> b(kDataSize);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

// Both sets are built on the first call and kept until the program ends, so callers can hold the
// reference and every benchmark works on the same bytes.
const std::vector<std::uint8_t>& Data(int kind)
{
    static const auto records = Records();
    static const auto random = Random();
    return kind == 0 ? records : random;
}

// Takes three arguments: the level, the kind of data and the back end. The encoder is made before
// the timed loop, so its setup does not count.
void BM_EncodeChunk(benchmark::State& state)
{
    const auto level = static_cast<TCompressionLevel>(state.range(0));
    const auto& data = Data(static_cast<int>(state.range(1)));
    TChunkEncoder encoder(ZlibLevel(level), static_cast<TCodecBackEnd>(state.range(2)));
    std::size_t written = 0;
    for (auto _ : state) {
        // Reset in each pass, so that the ratio below compares one pass over the data with its
        // size, however many passes are run.
        written = 0;
        for (std::size_t off = 0; off < data.size(); off += kChunkSize) {
            const TEncodedChunk c = encoder.Encode(data.data() + off, kChunkSize);
            written += c.recordSize;
            benchmark::DoNotOptimize(c.record);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
    state.counters["ratio%"] = 100.0 * static_cast<double>(written) / static_cast<double>(data.size());
}

// For comparison: a new zlib stream set up and torn down for every chunk.
void BM_EncodeFreshStream(benchmark::State& state)
{
    const auto level = static_cast<TCompressionLevel>(state.range(0));
    const auto& data = Data(static_cast<int>(state.range(1)));
    for (auto _ : state) {
        for (std::size_t off = 0; off < data.size(); off += kChunkSize) {
            // Constructed and destroyed within the timed loop, unlike the encoder in
            // BM_EncodeChunk. It names no back end, so the third registered argument has no effect
            // here.
            TChunkEncoder encoder(ZlibLevel(level));
            benchmark::DoNotOptimize(encoder.Encode(data.data() + off, kChunkSize).record);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

// Builds one segment untimed, as a marker, the encoded chunks and an end record, then decodes it
// again in every pass.
void BM_ReadSegment(benchmark::State& state)
{
    const auto level = static_cast<TCompressionLevel>(state.range(0));
    const auto& data = Data(static_cast<int>(state.range(1)));
    TMemoryStream segment;
    WriteSegmentMarker(segment);
    TChunkEncoder encoder(ZlibLevel(level));
    for (std::size_t off = 0; off < data.size(); off += kChunkSize) {
        const TEncodedChunk c = encoder.Encode(data.data() + off, kChunkSize);
        segment.WriteBuffer(c.record, c.recordSize);
    }
    WriteEndRecord(segment);

    IRunEvents events;
    TRunControl control;
    TCodecContext codec;
    TRunReport report;
    TRunState run({events, control, codec}, report);
    TMemoryStream target;
    for (auto _ : state) {
        // Each pass has to start with the segment rewound and the target empty; otherwise the
        // second would begin at the end of the segment, with the earlier output still in the
        // target.
        segment.SetPosition(0);
        target.Clear();
        run.Begin();
        TArchiveWalker walker(kStreamArchiveName, &segment, codec);
        TSegmentReader(walker, run).ReadSegment(&target, true);
    }
    // Compared once, after the loop, so the check costs no measured time; it sees the output of
    // the last pass, as target is emptied before each one.
    if (target.Data() != data)
        state.SkipWithError("decoded bytes differ");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * data.size()));
}

}  // namespace

// Registers 24 benchmarks first, three operations on two kinds of data at four levels, and then
// four more for each back end that is available. The order of Args must match the range indexes
// the functions read.
int main(int argc, char** argv)
{
    struct Level {
        const char* name;
        TCompressionLevel level;
    };
    const Level levels[] = {{"fastest", clFastest}, {"none", clNone}, {"default", clDefault}, {"max", clMax}};
    using Fn = void (*)(benchmark::State&);
    const std::pair<const char*, Fn> ops[] = {
        {"EncodeChunk", BM_EncodeChunk}, {"EncodeFreshStream", BM_EncodeFreshStream}, {"ReadSegment", BM_ReadSegment}};
    for (const auto& [op, fn] : ops)
        for (const int kind : {0, 1})
            for (const Level& l : levels) {
                const std::string name = std::string(op) + "/" + l.name + (kind == 0 ? "/records" : "/random");
                benchmark::RegisterBenchmark(name.c_str(), fn)
                    ->Args({l.level, kind, static_cast<int>(DefaultBackEnd())})
                    ->Unit(benchmark::kMillisecond);
            }
    // The encoder on each back end this build has.
    for (const TCodecBackEnd end : {TCodecBackEnd::Zlib, TCodecBackEnd::Libdeflate})
        if (BackEndAvailable(end))
            for (const Level& l : levels) {
                const std::string name = std::string("EncodeChunk/") + l.name + "/records/" +
                                         (end == TCodecBackEnd::Zlib ? "zlib" : "libdeflate");
                benchmark::RegisterBenchmark(name.c_str(), BM_EncodeChunk)
                    ->Args({l.level, 0, static_cast<int>(end)})
                    ->Unit(benchmark::kMillisecond);
            }
    // Registration has to be complete by now, since RunSpecifiedBenchmarks runs only what is
    // already registered.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
