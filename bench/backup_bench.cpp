// A whole backup, end to end: throughput and ratio per compression level on
// a folder tree, the peak memory of a run whatever the file sizes, and the
// time to expand a large tree against `find` on it. Each run also reports the
// longest wait between two message pumps, which is what keeps the dialog live.
//
//   build/bin/bench_backup [--corpus DIR] [--levels fast,default,max,none]
//                          [--big-mb N] [--selection-files N]
//
// Without --corpus a small synthetic tree is made in the system's temporary
// folder.
// Every run happens in a child process, so that its peak resident memory is
// its own; archives go beside the generated data and are deleted afterwards.
#include "component/backup.h"
#include "backup/file_selection.h"
#include "platform/file_system.h"
#include "pump_timing_host.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace backup;

namespace {

struct TOptions {
    std::string corpus;
    std::vector<std::string> levels = {"fast", "default", "max", "none"};
    int bigMb = 200;
    int selectionFiles = 20000;
};

// The child sends this struct through a pipe as raw bytes, so it must stay trivially copyable: a
// string or vector member would arrive as a pointer into another process. The child fills
// everything except peakKb, which the parent learns only once the child has ended. The defaults,
// with ok false, stand for a run that could not be measured.
struct TRunResult {
    double seconds = 0;
    std::int64_t input = 0;
    std::int64_t archive = 0;
    bool ok = false;
    long peakKb = 0;
    double longestPumpGapMs = 0;
};

// Every name but the three tested here, "fast" included, gives clFastest.
TCompressionLevel LevelOf(const std::string& name)
{
    if (name == "default")
        return clDefault;
    if (name == "max")
        return clMax;
    if (name == "none")
        return clNone;
    return clFastest;
}

// Fixed-width records, the kind of data the tool mostly stores.
void WriteRecords(const fs::path& path, std::size_t size, std::uint32_t seed)
{
    // The draws are used directly, so a given seed produces the same bytes on each run and results
    // can be compared.
    std::mt19937 rng(seed);
    static const char* names[] = {"MUELLER   ", "SCHMIDT   ", "SMITH     ", "DUBOIS    ", "ROSSI     "};
    std::ofstream out(path, std::ios::binary);
    std::string rec;
    std::size_t written = 0;
    while (written < size) {
        rec = " ";
        rec += names[rng() % 5];
        rec += std::to_string(100000 + rng() % 900000);
        rec += " 20240101 ";
        rec += std::to_string(rng() % 100000);
        // The fields so far take 28 to 32 characters, so at least 64 of the 96 are blanks and the
        // files compress well.
        rec.resize(96, ' ');
        const std::size_t n = std::min(rec.size(), size - written);
        out.write(rec.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

void WriteRandom(const fs::path& path, std::size_t size, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::vector<char> block(1 << 16);
    std::ofstream out(path, std::ios::binary);
    for (std::size_t written = 0; written < size;) {
        for (char& c : block)
            c = static_cast<char>(rng());
        const std::size_t n = std::min(block.size(), size - written);
        out.write(block.data(), static_cast<std::streamsize>(n));
        written += n;
    }
}

// Runs one backup of entry in a child process and measures it.
TRunResult MeasureBackup(const std::string& entry, const std::string& archive, TCompressionLevel level)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        TRunResult r;
        // The host's clock starts when it is constructed, so it is made just before the backup and
        // the wait up to the first pump counts too.
        TPumpTimingHost host;
        TBackupFile f;
        f.SetHost(&host);
        f.CompressionLevel = level;
        f.SaveFileID = true;
        const auto start = std::chrono::steady_clock::now();
        try {
            r.ok = f.Backup({entry}, archive);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "backup failed: %s\n", e.what());
        }
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Closes the last gap; without it, a long stretch between the final pump and the end of
        // the backup would go unseen.
        host.Mark();
        r.longestPumpGapMs = host.LongestGapMs();
        r.input = f.TotalSize64();
        std::error_code ec;
        r.archive = static_cast<std::int64_t>(fs::file_size(archive, ec));
        if (write(fds[1], &r, sizeof r) != static_cast<ssize_t>(sizeof r))
            _exit(1);
        // _exit skips the flushing of stdio buffers. The child has a copy of whatever the parent
        // had printed but not yet flushed, and a normal exit would print that text a second time.
        _exit(0);
    }
    // The parent must drop its own write end before reading. Otherwise a child that died without
    // writing would never cause an end of file, and the read would wait forever.
    close(fds[1]);
    TRunResult r;
    const bool got = read(fds[0], &r, sizeof r) == static_cast<ssize_t>(sizeof r);
    close(fds[0]);
    int status = 0;
    struct rusage usage {};
    // wait4 reports the usage of this one child, whereas getrusage for children gives the largest
    // peak among all those waited for so far. Coming before the check on got, it reaps a failed
    // child as well.
    wait4(pid, &status, 0, &usage);
    if (!got)
        return {};
    // Linux gives ru_maxrss in kilobytes, which is why PrintRun divides by 1024 to get megabytes.
    r.peakKb = usage.ru_maxrss;
    fs::remove(archive);
    return r;
}

// Sizes and speeds use megabytes of 1,000,000 bytes, and the ratio is the archive's share of the
// input, so lower is better. For 20,000,000 bytes packed into 5,000,000 in half a second it prints
// 20.0 MB, 40.0 MB/s and 25.0 %. No input or no elapsed time prints 0 in place of a division by
// zero.
void PrintRun(const std::string& what, const std::string& level, const TRunResult& r)
{
    const double mb = static_cast<double>(r.input) / 1e6;
    std::printf("%-26s %-8s %9.1f MB %8.1f MB/s   ratio %5.1f %%   peak RSS %6.1f MB   pump gap %6.1f ms%s\n",
                what.c_str(), level.c_str(), mb, r.seconds > 0 ? mb / r.seconds : 0.0,
                r.input > 0 ? 100.0 * static_cast<double>(r.archive) / static_cast<double>(r.input) : 0.0,
                static_cast<double>(r.peakKb) / 1024.0, r.longestPumpGapMs, r.ok ? "" : "   (FAILED)");
    std::fflush(stdout);
}

double TimeFind(const std::string& dir)
{
    const std::string cmd = "find '" + dir + "' -type f > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(cmd.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TOptions ParseArgs(int argc, char** argv)
{
    TOptions o;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "%s needs a value\n", a.c_str());
                std::exit(2);
            }
            return argv[++i];
        };
        if (a == "--corpus")
            o.corpus = next();
        else if (a == "--big-mb")
            o.bigMb = std::stoi(next());
        else if (a == "--selection-files")
            o.selectionFiles = std::stoi(next());
        else if (a == "--levels") {
            o.levels.clear();
            std::string list = next();
            // Each round takes the name up to the next comma or the end. For "fast,max" p goes
            // from 0 to 5 to 9, which is past the size of 8 and ends the loop. Because p may equal
            // the size, an empty list still yields one empty name, which LevelOf maps to
            // clFastest.
            for (std::size_t p = 0; p <= list.size();) {
                const auto comma = std::min(list.find(',', p), list.size());
                o.levels.push_back(list.substr(p, comma - p));
                p = comma + 1;
            }
        } else {
            std::fprintf(stderr, "usage: bench_backup [--corpus DIR] [--levels L,L] [--big-mb N] [--selection-files N]\n");
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv)
{
    const TOptions o = ParseArgs(argc, argv);
    // mkdtemp writes the final letters over the X's in place, so it needs this modifiable string,
    // and work then holds the real name.
    std::string work = TempFolder() + "bench_backup-XXXXXX";
    if (mkdtemp(work.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path base(work);

    // 1. Throughput and ratio per level on the corpus (or a synthetic tree).
    std::string corpus = o.corpus;
    if (corpus.empty()) {
        const fs::path tree = base / "tree";
        for (int i = 0; i < 400; ++i) {
            const fs::path folder = tree / ("dept" + std::to_string(i % 20));
            fs::create_directories(folder);
            // Sizes lie between 1000 and 20999 bytes in a scattered but repeatable order: file 3
            // gets 1000 + 23757 % 20000 = 4757.
            WriteRecords(folder / ("table" + std::to_string(i) + ".dbf"), 1000 + (i * 7919) % 20000, i);
        }
        WriteRecords(tree / "ledger.dbf", 20'000'000, 1);
        WriteRandom(tree / "photos.zip", 6'000'000, 2);
        corpus = tree.string();
    }
    std::printf("Backup of %s\n", corpus.c_str());
    for (const std::string& level : o.levels)
        PrintRun("tree", level, MeasureBackup(corpus + "/*.* /s", (base / "out.bck").string(), LevelOf(level)));

    // 2. Peak memory against file size: many small files, one big file.
    std::printf("\nPeak memory by file size (level fast)\n");
    const fs::path small = base / "small";
    fs::create_directories(small);
    // 20 MB in small files here and bigMb in a single one below: similar peaks mean that memory
    // does not grow with file size.
    for (int i = 0; i < 2000; ++i)
        WriteRecords(small / ("f" + std::to_string(i) + ".dat"), 10'000, i);
    PrintRun("2000 files of 10 kB", "fast", MeasureBackup(small.string() + "/*.*", (base / "m.bck").string(), clFastest));
    const fs::path big = base / "big";
    fs::create_directories(big);
    // The cast comes before the multiplication so that it is done in size_t; as an int, 3000 MB
    // would overflow.
    WriteRecords(big / "one.dat", static_cast<std::size_t>(o.bigMb) * 1'000'000, 3);
    PrintRun("one file of " + std::to_string(o.bigMb) + " MB", "fast",
             MeasureBackup(big.string() + "/*.*", (base / "m.bck").string(), clFastest));
    fs::remove_all(big);

    // 3. Expanding a large tree against find.
    if (o.selectionFiles > 0) {
        const fs::path sel = base / "selection";
        const int perFolder = 100;
        for (int i = 0; i < o.selectionFiles; ++i) {
            // A hundred files to a folder and ten such folders to a parent: file 2345 goes to
            // d2/e23.
            const fs::path folder = sel / ("d" + std::to_string(i / (perFolder * 10))) / ("e" + std::to_string(i / perFolder));
            if (i % perFolder == 0)
                fs::create_directories(folder);
            std::ofstream(folder / ("file" + std::to_string(i) + ".txt")).close();
        }
        const double findSeconds = TimeFind(sel.string());
        const auto start = std::chrono::steady_clock::now();
        TFileSelection selection;
        TFileSelector selector(selection, {}, bmAll);
        selector.ExpandEntry(sel.string() + "/*.* /s");
        const double expandSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::printf("\nSelection of %zu files: ExpandEntry %.3f s, find %.3f s\n", selection.Size(), expandSeconds,
                    findSeconds);
    }

    fs::remove_all(base);
    return 0;
}
