// Round trips through `bck backup` and `bck restore` of generated trees: the
// restored files are byte-identical, with their time stamps to the DOS
// resolution of two seconds, at every compression level, in one volume and
// in many, into a folder and back to the stored places.
#include "run_program.h"
#include "test_util.h"
#include "tree_util.h"

#include "format/archive_format.h"
#include "platform/dos_time.h"
#include "platform/file_system.h"

#include <filesystem>
#include <algorithm>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <fcntl.h>
#include <sys/stat.h>

using namespace backup;
using testutil::Bytes;

namespace {

testutil::ProgramResult RunBck(const std::vector<std::string>& args)
{
    return testutil::RunProgram(BCK_PATH, args);
}

namespace fs = std::filesystem;

// Sizes around the chunk boundaries, compressible and random data, names
// with blanks and non-ASCII bytes, nested folders, odd seconds in the dates.
void MakeTree(const std::string& root)
{
    struct File {
        const char* name;
        std::size_t size;
        bool random;
    };
    const File files[] = {
        {"empty.dbf", 0, false},
        {"one.txt", 1, false},
        {"a/chunk-1.dbf", 16383, false},
        {"a/chunk.dbf", 16384, true},
        {"a/chunk+1.dbf", 16385, false},
        {"a/b/records.dbf", 150000, false},
        {"a/b/noise.bin", 70000, true},
        {"a/b/c/with blank.txt", 3000, false},
        {"a/b/c/caf\xC3\xA9.ini", 500, false},
        {"a/.hidden-file", 40, false},
    };
    std::uint32_t seed = 1;
    time_t stamp = 1600000001;  // an odd second
    for (const File& f : files) {
        const std::string path = root + "/" + f.name;
        fs::create_directories(fs::path(path).parent_path());
        testutil::WriteFileBytes(path, f.random ? testutil::RandomBytes(f.size, seed) : testutil::RecordBytes(f.size, seed));
        const struct timespec times[2] = {{stamp, 0}, {stamp, 0}};
        utimensat(AT_FDCWD, path.c_str(), times, 0);
        ++seed;
        stamp += 86400 + 3;
    }
}

// Every file below src is in dst, byte for byte, with the DOS time stamp of
// the original; dst holds nothing else.
void ExpectSameTree(const std::string& src, const std::string& dst, const std::string& what)
{
    const std::vector<std::string> files = testutil::FilesBelow(src);
    EXPECT_EQ(testutil::FilesBelow(dst), files) << what;
    for (const std::string& f : files) {
        EXPECT_EQ(testutil::ReadFileBytes(dst + "/" + f), testutil::ReadFileBytes(src + "/" + f)) << what << ": " << f;
        EXPECT_EQ(FileAge(dst + "/" + f), FileAge(src + "/" + f)) << what << ": " << f;
    }
}

}  // namespace

TEST(RoundTrip, EveryLevelInOneVolumeAndInMany)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    MakeTree(src);
    for (const char* level : {"fast", "default", "max", "none"})
        for (const char* volumeSize : {"0", "20000"}) {
            const std::string what = std::string(level) + ", volumes of " + volumeSize;
            const std::string archive = dir.file(std::string("a-") + level + "-" + volumeSize + ".bck");
            const auto backup = RunBck({"backup", archive, src + "/*.* /s", "--level", level, "--volume-size",
                                        volumeSize, "--title", what});
            ASSERT_EQ(backup.exitCode, 0) << what << ": " << backup.err;
            if (std::string(volumeSize) != "0") {
                EXPECT_TRUE(FileExists(VolumeName(archive, 3))) << what << ": several volumes";
            }

            const auto verify = RunBck({"verify", archive});
            EXPECT_EQ(verify.exitCode, 0) << what << ": " << verify.err;
            const auto info = RunBck({"info", archive, "--json"});
            ASSERT_EQ(info.exitCode, 0) << what << ": " << info.err;
            const nlohmann::json catalogue = nlohmann::json::parse(info.out);
            EXPECT_EQ(catalogue["title"], what);
            EXPECT_EQ(catalogue["details"].size(), 10u) << what;
            const auto list = RunBck({"list", archive});
            EXPECT_EQ(std::count(list.out.begin(), list.out.end(), '\n'), 10) << what << ": " << list.err;

            const std::string out = dir.file(std::string("out-") + level + "-" + volumeSize);
            const auto restore = RunBck({"restore", archive, "--to", out, "--full-path"});
            ASSERT_EQ(restore.exitCode, 0) << what << ": " << restore.err;
            EXPECT_EQ(restore.out, "Restore successfully finished, 10 files of 10 restored\n") << what;
            ExpectSameTree(src, out + src, what);
        }
}

TEST(RoundTrip, BackToTheStoredPlaces)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    MakeTree(src);
    const auto backup = RunBck({"backup", dir.file("a.bck"), src + "/*.* /s", "--volume-size", "30000"});
    ASSERT_EQ(backup.exitCode, 0) << backup.err;

    const std::string copy = dir.file("copy");
    fs::rename(src, copy);  // keeps the time stamps to compare with
    const auto restore = RunBck({"restore", dir.file("a.bck")});
    ASSERT_EQ(restore.exitCode, 0) << restore.err;
    ExpectSameTree(copy, src, "stored places");
}
