// bck backup run as a user would: a real folder tree, the real binary, and
// the archive's bytes checked against the layout.
#include "format/archive_format.h"
#include "backup/selection_rules.h"
#include "archive_walker.h"
#include "platform/dos_time.h"
#include "run_program.h"
#include "test_util.h"

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <numeric>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

class BckBackup : public ::testing::Test {
protected:
    void SetUp() override { root = dir.str(); }

    std::string File(const std::string& rel, const Bytes& data) { return testutil::WriteTreeFile(root, rel, data); }
    std::string P(const std::string& rel) const { return root + "/" + rel; }
    testutil::ProgramResult Bck(const std::vector<std::string>& args) const
    {
        return testutil::RunProgram(BCK_PATH, args, root);
    }

    testutil::TempDir dir;
    std::string root;
};

}  // namespace

TEST_F(BckBackup, WritesAnArchiveThatFollowsTheLayout)
{
    // Files of every shape the layout distinguishes, in an order the
    // selection rules fix: subfolders first, names in byte order.
    struct Source {
        const char* rel;
        Bytes data;
    };
    const std::vector<Source> sources = {
        {"docs/reports/2024/q1.txt", testutil::RecordBytes(16385, 1)},  // one full chunk and one byte
        {"docs/reports/summary.TXT", testutil::RecordBytes(16384, 2)},  // exactly one chunk
        {"docs/empty.txt", {}},
        {"docs/photo.jpg", testutil::RandomBytes(40000, 3)},            // stored chunks
        {"docs/readme", testutil::RecordBytes(5, 4)},                  // no extension: "*.*" takes it
        {"ledger.dbf", testutil::RecordBytes(100000, 5)},
    };
    for (const Source& s : sources)
        File(s.rel, s.data);
    // A tagged cache folder is left out, and the closing line says so.
    const std::string tag = std::string(backup::kCacheTagSignature) + "\n";
    File("docs/build/CACHEDIR.TAG", Bytes(tag.begin(), tag.end()));
    File("docs/build/skip.txt", {1});
    fs::create_symlink(P("docs"), P("docs/loop"));

    const auto r = Bck({"backup", "nightly.bck", "docs/*.* /s", "*.dbf", "--title", "Nightly"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "") << "nothing but results without a terminal";
    EXPECT_NE(r.out.find("Backup complete"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Compression rate = "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nleft out: 1 cache folder\n"), std::string::npos) << r.out;

    const Bytes bytes = testutil::ReadFileBytes(P("nightly.bck"));
    const auto a = testutil::WalkArchive({bytes});
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.trailingBytes, 0u);
    EXPECT_EQ(a.title, "Nightly");
    EXPECT_EQ(a.fileCount, static_cast<std::int32_t>(sources.size()));

    std::string details;
    std::size_t dataSize = 0;
    for (const Source& s : sources) {
        details += backup::FileDetailsLine(P(s.rel), backup::FileAge(P(s.rel)), static_cast<std::int64_t>(s.data.size()));
        dataSize += s.data.size();
    }
    EXPECT_EQ(a.totalSize, static_cast<std::int32_t>(dataSize + details.size()));

    // The details list first, the attributes entry last.
    ASSERT_EQ(a.entries.size(), sources.size() + 2);
    EXPECT_EQ(a.entries.back().name, "FILE:ATTR");
    EXPECT_EQ(a.entries[0].name, "FILE:LIST");
    EXPECT_EQ(std::string(a.entries[0].data.begin(), a.entries[0].data.end()), details);
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const testutil::WalkedEntry& e = a.entries[i + 1];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(e.name, P(sources[i].rel));
        EXPECT_EQ(e.dosTime, backup::FileAge(e.name));
        EXPECT_EQ(e.segments, 1);
        EXPECT_EQ(e.data, sources[i].data);
        EXPECT_EQ(e.chunkLengths.size(), (sources[i].data.size() + 16383) / 16384);
    }
    // Full random chunks are stored raw; record data compress.
    EXPECT_EQ(a.entries[4].chunkLengths[0], -16384);
    EXPECT_GT(a.entries[6].chunkLengths[0], 0);

    // Everything was marked as backed up: an incremental run finds nothing.
    const auto again =
        Bck({"backup", "again.bck", "docs/*.* /s", "*.dbf", "--incremental", "--no-details", "--no-attributes"});
    ASSERT_EQ(again.exitCode, 0) << again.err;
    // Without --title the archive's file name is its title.
    Bytes empty = {5, 0, 0, 0, 'a', 'g', 'a', 'i', 'n'};
    empty.resize(empty.size() + 12, 0);
    EXPECT_EQ(testutil::ReadFileBytes(P("again.bck")), empty);
}

TEST_F(BckBackup, VolumesLandBesideTheFirstWithoutATerminal)
{
    const Bytes data = testutil::RandomBytes(60000, 6);
    File("src/data.bin", data);
    const auto r = Bck({"backup", "out.bck", "src/*.*", "--volume-size", "20000", "--level", "max", "--no-attributes"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("volumes"), std::string::npos) << r.out;
    const auto volumes = testutil::ReadVolumes(P("out.bck"));
    EXPECT_GE(volumes.size(), 3u);
    const auto a = testutil::WalkArchive(volumes);
    ASSERT_TRUE(a.complete);
    EXPECT_EQ(a.entries.back().data, data);
}

// Volume sizes past 2 GiB are taken (a FAT32 stick's, a DVD's): a small
// backup stays one volume.
TEST_F(BckBackup, VolumeSizesPastTwoGiBAreTaken)
{
    File("a.txt", {1, 2, 3});
    for (const char* size : {"4294967295", "4700000000"}) {
        const auto r = Bck({"backup", "out.bck", "a.txt", "--volume-size", size});
        EXPECT_EQ(r.exitCode, 0) << size << '\n' << r.err;
        EXPECT_EQ(testutil::ReadVolumes(P("out.bck")).size(), 1u);
        fs::remove(P("out.bck"));
    }
}

TEST_F(BckBackup, UsageErrorsExitWithTwo)
{
    File("a.txt", {1});
    const std::vector<std::vector<std::string>> cases = {
        {"backup", "out.bck", "a.txt", "--volume-size", "16488"},
        {"backup", "out.bck", "a.txt", "--volume-size", "1"},
        {"backup", "out.bck", "a.txt", "--volume-size", "-5"},
        {"backup", "out.bck", "a.txt", "--volume-size", "4G"},
        {"backup", "out.bck", "a.txt", "--level", "fastest"},
        {"backup", "out.bck", "a.txt", "--details", "--no-details"},
        {"backup", "out.bck"},
        {"backup"},
        {"backup", "out.bck", "*.txt", "/s"},
    };
    for (const auto& args : cases) {
        const auto r = Bck(args);
        EXPECT_EQ(r.exitCode, 2) << args.back() << '\n' << r.err;
        EXPECT_FALSE(r.err.empty());
    }
    EXPECT_FALSE(fs::exists(P("out.bck")));
}

TEST_F(BckBackup, FailureExitsWithOneAndSaysWhy)
{
    File("a.txt", {1});
    const auto r = Bck({"backup", "missing/out.bck", "a.txt"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find("Cannot write to archive"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("missing/out.bck"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Backup failed or aborted"), std::string::npos) << r.err;
}

// A FIFO (or a folder, a device) as the archive is refused before the run:
// writing into it could block for ever.
TEST_F(BckBackup, ArchiveThatIsNoRegularFileIsRefused)
{
    File("a.txt", {1});
    ASSERT_EQ(mkfifo(P("pipe.bck").c_str(), 0600), 0);
    fs::create_directory(P("folder.bck"));
    for (const char* name : {"pipe.bck", "folder.bck"}) {
        const auto r = Bck({"backup", name, "a.txt"});
        EXPECT_EQ(r.exitCode, 1) << name;
        EXPECT_NE(r.err.find("it is not a regular file"), std::string::npos) << r.err;
    }
}

TEST_F(BckBackup, SeparateSwitchIsExplained)
{
    File("a.txt", {1});
    const auto r = Bck({"backup", "out.bck", "*.txt", "/s"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("belongs inside the quoted entry"), std::string::npos) << r.err;
}

// Entries that select nothing are named; a plain file name that is missing
// fails the run after the archive of the rest is written.
TEST_F(BckBackup, EntriesThatSelectNothingAreNamed)
{
    File("a.txt", {1});
    File("B.txt", {2});
    struct Case {
        std::vector<std::string> entries;
        int exitCode;
        std::vector<std::string> said;
        bool written = true;
    };
    const Case cases[] = {
        {{"a.txt", "*.none"}, 0, {"bck: no file matches \"*.none\""}},
        {{"a.txt", "missing.txt"}, 1, {"bck: no such file: \"missing.txt\""}},
        {{"a.txt", "b.txt"}, 1, {"bck: no such file: \"b.txt\""}},  // letter case counts
        {{"*.TXT", "a.txt"}, 0, {}},  // a file taken already is a match
        // Nothing selected at all: a failure, and no archive.
        {{"gone/*.* /s", "gone/x.txt"},
         1,
         {"nothing was backed up: no file matches the set's entries", "no file matches \"gone/*.* /s\"",
          "no such file: \"gone/x.txt\""},
         false},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"backup", "out.bck"};
        args.insert(args.end(), c.entries.begin(), c.entries.end());
        fs::remove(P("out.bck"));
        const auto r = Bck(args);
        SCOPED_TRACE(c.entries.back() + ": " + r.err);
        EXPECT_EQ(r.exitCode, c.exitCode);
        for (const std::string& line : c.said)
            EXPECT_NE(r.err.find(line), std::string::npos) << line;
        if (c.said.empty()) {
            EXPECT_EQ(r.err, "");
        }
        if (c.written) {
            EXPECT_TRUE(testutil::WalkArchive(testutil::ReadVolumes(P("out.bck"))).complete) << "the rest is written";
        } else {
            EXPECT_FALSE(fs::exists(P("out.bck")));
        }
    }
}

TEST_F(BckBackup, HelpDocumentsTheCommand)
{
    const auto top = Bck({"--help"});
    EXPECT_EQ(top.exitCode, 0);
    EXPECT_NE(top.out.find("backup"), std::string::npos);
    const auto sub = Bck({"backup", "--help"});
    EXPECT_EQ(sub.exitCode, 0);
    for (const char* word : {"ARCHIVE", "ENTRY", "--title", "--level", "--incremental", "--details", "--no-details",
                             "--volume-size", "--yes", " /s", "Exit status"})
        EXPECT_NE(sub.out.find(word), std::string::npos) << word;
}

namespace {

// Starts bck in folder cwd with its output into files, as a user's shell
// would, so that a signal can be sent while it runs.
pid_t StartBck(const std::vector<std::string>& args, const std::string& cwd, const std::string& log)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(120);
        const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::dup2(out, 1);
        ::dup2(out, 2);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(BCK_PATH));
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(BCK_PATH, argv.data());
        ::_exit(127);
    }
    return pid;
}

// True once a file of the folder carries a name the run made for itself.
bool RunFileIn(const std::string& folder)
{
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename().string().find(".bck-tmp-") != std::string::npos)
            return true;
    return false;
}

}  // namespace

// A closed terminal (SIGHUP) ends a run as Ctrl-C does: the previous archive
// stays, nothing of the run stays. A kill leaves the run's files behind, and
// the next run removes them.
TEST_F(BckBackup, HangUpEndsARunCleanlyAndAKilledRunIsTidiedByTheNext)
{
    File("src/small.txt", testutil::RecordBytes(100, 1));
    fs::create_directories(P("out"));
    ASSERT_EQ(Bck({"backup", "out/a.bck", "src/*.*"}).exitCode, 0);
    const Bytes previous = testutil::ReadFileBytes(P("out/a.bck"));
    File("src/big.dat", testutil::RecordBytes(40'000'000, 2));

    for (const int sig : {SIGHUP, SIGKILL}) {
        SCOPED_TRACE(sig == SIGHUP ? "SIGHUP" : "SIGKILL");
        const pid_t pid = StartBck({"backup", "out/a.bck", "src/*.*", "--level", "max", "--threads", "1"}, root, P("log"));
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!RunFileIn(P("out")) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ::kill(pid, sig);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const Bytes logBytes = testutil::ReadFileBytes(P("log"));
        const std::string log(logBytes.begin(), logBytes.end());
        EXPECT_EQ(testutil::ReadFileBytes(P("out/a.bck")), previous) << "the previous archive stays";
        if (sig == SIGHUP) {
            ASSERT_TRUE(WIFEXITED(status)) << log;
            EXPECT_EQ(WEXITSTATUS(status), 1) << log;
            EXPECT_NE(log.find("Interrupted"), std::string::npos) << log;
            EXPECT_EQ(fs::directory_iterator(P("out"))->path().filename(), "a.bck");
            EXPECT_EQ(std::distance(fs::directory_iterator(P("out")), fs::directory_iterator()), 1) << "nothing left";
        } else {
            EXPECT_TRUE(WIFSIGNALED(status));
            EXPECT_TRUE(RunFileIn(P("out"))) << "a kill leaves the run's files";
        }
    }
    // The next run into the folder removes what the killed one left.
    fs::remove(P("src/big.dat"));
    ASSERT_EQ(Bck({"backup", "out/a.bck", "src/*.*"}).exitCode, 0);
    EXPECT_EQ(std::distance(fs::directory_iterator(P("out")), fs::directory_iterator()), 1);
}

// The smaller things a user meets: a device named as a file, a set file far
// too large, and an archive sent to standard output into a folder it backs up.
TEST_F(BckBackup, ClearWordsForOddInputs)
{
    File("src/a.txt", {1});
    const auto device = Bck({"backup", "a.bck", "/dev/zero"});
    EXPECT_EQ(device.exitCode, 1);
    EXPECT_NE(device.err.find("not a regular file: \"/dev/zero\""), std::string::npos) << device.err;

    std::string big = "[Files]\r\n";
    while (big.size() < 17u * 1024 * 1024)
        big += "0=" + std::string(200, 'x') + "\r\n";
    testutil::WriteFileBytes(P("big.bfs"), Bytes(big.begin(), big.end()));
    const auto set = Bck({"backup", "b.bck", "--set", "big.bfs"});
    EXPECT_EQ(set.exitCode, 2);
    EXPECT_NE(set.err.find("larger than 16 MiB"), std::string::npos) << set.err;

    const auto piped = testutil::RunProgram(
        "/bin/sh", {"-c", std::string(BCK_PATH) + " backup --no-attributes - 'src/*.*' > src/self.bck"}, root);
    EXPECT_EQ(piped.exitCode, 0) << piped.err;
    const auto a = testutil::WalkArchive({testutil::ReadFileBytes(P("src/self.bck"))});
    ASSERT_EQ(a.entries.size(), 2u) << "the details list and a.txt, not the archive itself";
    EXPECT_EQ(a.entries[1].name, P("src/a.txt"));
}
