// Restore throughput (MB/s of restored data) and the catalogue's cost on a
// small and a large archive holding the same file list.
//
//   build/bin/bench_restore                      synthetic corpus (about 75 MB)
//   BCK_BENCH_CORPUS=DIR build/bin/bench_restore  every file below DIR
//
// DIR is a tree made by make_corpus.py. The archive is written once, before
// the runs, by a backup at the fastest level with the file-details list.
#include "component/backup.h"
#include "pump_timing_host.h"

#include <benchmark/benchmark.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

using namespace backup;
namespace fs = std::filesystem;

namespace {

class TScratch {
public:
    TScratch()
    {
        std::string pattern = (fs::temp_directory_path() / "bckbench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TScratch()
    {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& Path() const { return path_; }

private:
    fs::path path_;
};

TScratch& Scratch()
{
    static TScratch scratch;
    return scratch;
}

void WriteBytes(const fs::path& path, const std::vector<std::uint8_t>& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                static_cast<std::streamsize>(data.size()));
}

// Fixed-width business records with some noise, and a share of random bytes.
std::vector<std::uint8_t> SyntheticFile(std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> b;
    b.reserve(size);
    const bool random = seed % 7 == 0;
    static const char* names[] = {"SCHMIDT   ", "MUELLER   ", "DUBOIS    ", "SMITH     ", "ROSSI     "};
    while (b.size() < size) {
        if (random) {
            b.push_back(static_cast<std::uint8_t>(rng()));
            continue;
        }
        std::string rec = " " + std::string(names[rng() % 5]) + std::to_string(100000 + rng() % 900000) +
                          " 2024" + std::to_string(1000 + rng() % 9000) + " " + std::to_string(rng() % 100000);
        rec.resize(128, ' ');
        b.insert(b.end(), rec.begin(), rec.end());
    }
    b.resize(size);
    return b;
}

// A tree of files: a few large ones and many small ones.
fs::path SyntheticCorpus(const std::string& name, std::size_t files, std::size_t largeBytes, std::size_t smallBytes)
{
    const fs::path root = Scratch().Path() / name;
    for (std::size_t i = 0; i < files; ++i) {
        const std::size_t size = i < 3 ? largeBytes : smallBytes + (i * 977) % smallBytes;
        WriteBytes(root / ("dir" + std::to_string(i % 10)) / ("file" + std::to_string(i) + ".dbf"),
                   SyntheticFile(size, static_cast<std::uint32_t>(i + 1)));
    }
    return root;
}

struct TArchiveInfo {
    std::string path;
    std::int64_t dataBytes = 0;
};

// Backs up every file below root, the file-details list first.
TArchiveInfo WriteArchive(const fs::path& root, const std::string& archiveName)
{
    const std::string path = (Scratch().Path() / archiveName).string();
    TBackupFile writer;
    writer.SaveFileID = true;
    if (!writer.Backup({root.string() + "/*.* /s"}, path))
        throw std::runtime_error("the backup of " + root.string() + " failed");
    return {path, writer.TotalSize64()};
}

const TArchiveInfo& MainArchive()
{
    static const TArchiveInfo archive = [] {
        const char* corpus = std::getenv("BCK_BENCH_CORPUS");
        const fs::path root = corpus != nullptr && *corpus != '\0'
                                  ? fs::path(corpus)
                                  : SyntheticCorpus("corpus", 400, 12 * 1000 * 1000, 64 * 1000);
        return WriteArchive(root, "main.bck");
    }();
    return archive;
}

void BM_Restore(benchmark::State& state)
{
    const TArchiveInfo& archive = MainArchive();
    const fs::path target = Scratch().Path() / "restored";
    TPumpTimingHost host;
    TBackupFile f;
    f.SetHost(&host);
    f.RestoreFullPath = true;
    double longestPumpGapMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        fs::remove_all(target);
        host.Restart();
        state.ResumeTiming();
        if (!f.Restore(archive.path, target.string()))
            state.SkipWithError("restore failed");
        host.Mark();
        longestPumpGapMs = std::max(longestPumpGapMs, host.LongestGapMs());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * archive.dataBytes);
    state.counters["files"] = f.FilesDone;
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive.path)) / 1e6;
    state.counters["pump_gap_ms"] = longestPumpGapMs;  // the longest wait between two message pumps
}

// The same 200 names in both; only the size of the files differs (about
// 1 MB against 200 MB of data). The catalogue reads the front alone.
const std::string& InfoArchive(bool large)
{
    static const std::string small = WriteArchive(SyntheticCorpus("info-small", 200, 4000, 4000), "small.bck").path;
    static const std::string big =
        WriteArchive(SyntheticCorpus("info-large", 200, 30 * 1000 * 1000, 500 * 1000), "large.bck").path;
    return large ? big : small;
}

void BM_ArchiveInfo(benchmark::State& state)
{
    const std::string& archive = InfoArchive(state.range(0) != 0);
    TBackupFile f;
    TStrings lines;
    std::string title;
    for (auto _ : state) {
        f.GetArchiveInfo(archive, &lines, title);
        benchmark::DoNotOptimize(lines.data());
    }
    state.counters["archive_MB"] = static_cast<double>(fs::file_size(archive)) / 1e6;
    state.counters["data_MB"] = static_cast<double>(f.TotalSize64()) / 1e6;
}

}  // namespace

BENCHMARK(BM_Restore)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ArchiveInfo)->ArgName("large")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
