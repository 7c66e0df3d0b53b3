// The state store's share of a backup of many small files: the one
// transaction that records every file read, and the walk's reading of a
// folder's records, for stores of 10,000 and 100,000 files in folders of 30.
#include "state/state_store.h"

#include <benchmark/benchmark.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>

using namespace backup;

namespace {

constexpr std::size_t kFilesPerFolder = 30;

// Paths follow from the index alone: 1234 lies in folder 41 (1234 / 30), the fifth file there, so
// it becomes "/home/user/projects/d1/f41/file4.txt". Files of one folder stand next to each other,
// which BM_ReadEveryFolder relies on.
std::vector<std::pair<std::string, TFileState>> Records(std::size_t count)
{
    std::vector<std::pair<std::string, TFileState>> records;
    records.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t folder = i / kFilesPerFolder;
        std::string path = "/home/user/projects/d" + std::to_string(folder % 40) + "/f" + std::to_string(folder) +
                           "/file" + std::to_string(i % kFilesPerFolder) + ".txt";
        const auto n = static_cast<std::int64_t>(i);
        // The second value differs for every record, while the third repeats after 5000 records,
        // running from 700 to 5699.
        records.emplace_back(std::move(path), TFileState{2049, 1000000 + i, 700 + n % 5000, n * 1000003, n * 1000033});
    }
    return records;
}

class TScratchStore {
public:
    TScratchStore()
    {
        // mkdtemp writes the final name into its argument, so this must be a writable array and
        // not a string literal.
        char dir[] = "/tmp/state-bench-XXXXXX";
        folder_ = ::mkdtemp(dir);
    }
    ~TScratchStore() { std::filesystem::remove_all(folder_); }
    std::string Path() const { return folder_ + "/state.sqlite"; }
    void Reset() const
    {
        // SQLite keeps "-wal" and "-shm" files beside the database. Removing a file that is not
        // there is no error, so the first round passes too.
        for (const char* end : {"", "-wal", "-shm"})
            std::filesystem::remove(Path() + end);
    }

private:
    std::string folder_;
};

void BM_RecordAFullBackup(benchmark::State& state)
{
    const auto records = Records(static_cast<std::size_t>(state.range(0)));
    TScratchStore scratch;
    for (auto _ : state) {
        state.PauseTiming();
        scratch.Reset();
        // Opening is not timed. The store lives for one round and is closed before the next Reset
        // deletes its files.
        TStateStore store(scratch.Path());
        state.ResumeTiming();
        store.Update(records, {});
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_RecordAFullBackup)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_RecordAgainOverTheLastRun(benchmark::State& state)
{
    const auto records = Records(static_cast<std::size_t>(state.range(0)));
    TScratchStore scratch;
    TStateStore store(scratch.Path());
    // This untimed update fills the store, so each timed one finds every path already recorded.
    store.Update(records, {});
    for (auto _ : state)
        store.Update(records, {});
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_RecordAgainOverTheLastRun)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_ReadEveryFolder(benchmark::State& state)
{
    const auto records = Records(static_cast<std::size_t>(state.range(0)));
    TScratchStore scratch;
    TStateStore store(scratch.Path());
    store.Update(records, {});
    std::vector<std::string> folders;
    // Stepping by 30 lands on the first record of each folder, and the name keeps its closing
    // slash. 100,000 records give 3,334 folders, the last holding 10 files.
    for (std::size_t i = 0; i < records.size(); i += kFilesPerFolder)
        folders.push_back(records[i].first.substr(0, records[i].first.rfind('/') + 1));
    std::vector<TStoredFile> files;
    for (auto _ : state)
        for (const std::string& folder : folders)
            store.FolderRecords(folder, files);
    // Items are records, not folders, so the rate compares with the writing benchmarks.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * records.size()));
}
BENCHMARK(BM_ReadEveryFolder)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
