// Reading and writing backup set files with many entries: the Files section
// of a set made by hand or by a script can hold tens of thousands of keys,
// and reading or saving it must stay proportional to its size. The fitted
// complexity printed at the end shows whether it does.
//
//   build/bin/bench_sets [--benchmark_filter=...]
#include "backup_set.h"
#include "ini_file.h"

#include <benchmark/benchmark.h>
#include <string>

using namespace backup;

namespace {

TBackupSet ManyEntries(std::int64_t count)
{
    TBackupSet set;
    set.Title = "Nightly";
    for (std::int64_t i = 0; i < count; ++i)
        set.Entries.push_back("/srv/data/customers/" + std::to_string(i) + "/*.dbf /s");
    return set;
}

// The file as the dialog saves it, made here rather than by the writer under test.
std::string SetText(const TBackupSet& set)
{
    std::string text = "[Title]\r\nTitle=" + set.Title +
                       "\r\n[Save File Details]\r\nSaveFileDetails=1\r\n[Backup Mode]\r\nBackupMode=0\r\n"
                       "[CompressionLevel]\r\nCompressionLevel=0\r\n[Files]\r\n";
    for (std::size_t i = 0; i < set.Entries.size(); ++i)
        text += std::to_string(i) + "=" + set.Entries[i] + "\r\n";
    return text;
}

// Open Set: parse the file's bytes and take the set out of them.
void BM_ReadSet(benchmark::State& state)
{
    const std::string text = SetText(ManyEntries(state.range(0)));
    for (auto _ : state) {
        const TBackupSet set = ReadBackupSet(TIniFile::FromText(text));
        benchmark::DoNotOptimize(set.Entries.data());
    }
    state.SetComplexityN(state.range(0));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ReadSet)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

// Save Set after the old file was deleted: every key is new.
void BM_WriteSet(benchmark::State& state)
{
    const TBackupSet set = ManyEntries(state.range(0));
    for (auto _ : state) {
        TIniFile ini = TIniFile::FromText("");
        WriteBackupSet(set, ini);
        benchmark::DoNotOptimize(ini.Text());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_WriteSet)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

// Save Set over a file that could not be deleted: every key is an update.
void BM_RewriteSet(benchmark::State& state)
{
    const TBackupSet set = ManyEntries(state.range(0));
    const std::string old = SetText(set);
    for (auto _ : state) {
        TIniFile ini = TIniFile::FromText(old);
        WriteBackupSet(set, ini);
        benchmark::DoNotOptimize(ini.Text());
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_RewriteSet)->Arg(5000)->Arg(10000)->Arg(20000)->Arg(40000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
