// File selection: entry parsing, order, duplicates, the archive itself,
// incremental mode and the folders " /s" must not enter.
#include "backup/file_selection.h"
#include "platform/archive_attribute.h"
#include "test_util.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
namespace fs = std::filesystem;

namespace {

class Selection : public ::testing::Test {
protected:
    void SetUp() override { root = dir.str(); }

    void File(const std::string& rel, std::size_t size = 1)
    {
        const fs::path p = fs::path(root) / rel;
        fs::create_directories(p.parent_path());
        testutil::WriteFileBytes(p.string(), testutil::Bytes(size, 'x'));
    }

    // The selection; stopAt: the folder at which onFolder says no (a
    // cancel), counted from 1.
    std::vector<std::string> Expand(const std::vector<std::string>& entries, const std::string& archive = {},
                                    TBackupMode mode = bmAll, int stopAt = 0)
    {
        TFileSelection selection;
        TFileSelector selector(selection, archive, mode);
        int seen = 0;
        selector.onFolder = [&seen, stopAt] { return ++seen != stopAt; };
        for (const std::string& e : entries)
            selector.ExpandEntry(e);
        return {selection.begin(), selection.end()};
    }

    std::string P(const std::string& rel) const { return root + "/" + rel; }

    testutil::TempDir dir;
    std::string root;
};

}  // namespace

TEST(ParseEntry, RecursionSwitchOnlyAsATrailingBlankSlashS)
{
    struct Case {
        const char* entry;
        const char* pattern;
        bool recursive;
    };
    const Case cases[] = {
        {"/data/*.dat /s", "/data/*.dat", true},
        {"/data/*.dat /S", "/data/*.dat", true},
        {"  /data/*.dat   /s  \t", "/data/*.dat", true},
        {"/data/*.dat\t/s", "/data/*.dat", true},
        {"/srv/sales/*.dat", "/srv/sales/*.dat", false},  // "/s" inside a path is no switch
        {"/data/s", "/data/s", false},
        {"/data/x/s", "/data/x/s", false},
        {"/s", "/s", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        const TParsedEntry p = ParseEntry(c.entry);
        EXPECT_EQ(p.pattern, c.pattern) << '"' << c.entry << '"';
        EXPECT_EQ(p.recursive, c.recursive) << '"' << c.entry << '"';
    }
}

TEST_F(Selection, SubfolderMatchesComeFirstDepthFirstInNameOrder)
{
    for (const char* f : {"z.txt", "a.txt", "a/b/deep.txt", "a/mid.txt", "b/other.txt", "a/b/skip.dat"})
        File(f);
    EXPECT_EQ(Expand({root + "/*.txt /s"}),
              (std::vector<std::string>{P("a/b/deep.txt"), P("a/mid.txt"), P("b/other.txt"), P("a.txt"), P("z.txt")}));
}

TEST_F(Selection, PatternIgnoresCaseWhilePathsKeepTheirs)
{
    File("Data/Orders.DAT");
    File("Data/items.dat");
    File("Data/notes.txt");
    EXPECT_EQ(Expand({root + "/Data/*.dat"}), (std::vector<std::string>{P("Data/Orders.DAT"), P("Data/items.dat")}));
    // A name without wildcards is one file, letter case included.
    EXPECT_EQ(Expand({root + "/Data/Orders.DAT"}), (std::vector<std::string>{P("Data/Orders.DAT")}));
    EXPECT_TRUE(Expand({root + "/Data/ORDERS.dat"}).empty());
    EXPECT_TRUE(Expand({root + "/Data/orders.dat /s"}).empty());
    EXPECT_TRUE(Expand({root + "/data/*.dat"}).empty()) << "folder names are not folded";
}

TEST_F(Selection, FirstMatchWinsAcrossEntriesAndDuplicatesCompareExactly)
{
    File("b.txt");
    File("a.txt");
    File("sub/c.txt");
    const auto got = Expand({P("b.txt"), root + "/*.* /s", P("sub/../a.txt"), P("b.txt")});
    EXPECT_EQ(got, (std::vector<std::string>{P("b.txt"), P("sub/c.txt"), P("a.txt")}));
}

TEST_F(Selection, RelativeEntriesBecomeFullPaths)
{
    File("rel/one.txt");
    const fs::path saved = fs::current_path();
    fs::current_path(root);
    const auto got = Expand({"rel/*.txt", "./rel/../rel/one.txt"});
    fs::current_path(saved);
    EXPECT_EQ(got, (std::vector<std::string>{P("rel/one.txt")}));
}

TEST_F(Selection, ArchiveLeftOutWhenItsFullPathIsPassed)
{
    File("a.dat");
    File("backup.bck");
    EXPECT_EQ(Expand({root + "/*.*"}, P("backup.bck")), (std::vector<std::string>{P("a.dat")}));
    // The name is compared as passed, not expanded.
    EXPECT_EQ(Expand({root + "/*.*"}, "backup.bck").size(), 2u);
}

TEST_F(Selection, HiddenAndLinkedFoldersAreNotEnteredButHiddenFilesMatch)
{
    File(".hidden/secret.txt");
    File("real/.dot.txt");
    File("real/plain.txt");
    fs::create_directories(P("elsewhere"));
    File("elsewhere/outside.txt");
    fs::create_symlink(P("elsewhere"), P("real/linked"));
    fs::create_symlink(P("real"), P("real/loop"));            // a loop
    fs::create_symlink(P("real/plain.txt"), P("real/z-link.txt"));
    fs::create_symlink(P("gone.txt"), P("real/broken.txt"));
    ASSERT_EQ(mkfifo(P("real/pipe.txt").c_str(), 0600), 0);

    EXPECT_EQ(Expand({P("real/*.txt /s")}),
              (std::vector<std::string>{P("real/.dot.txt"), P("real/plain.txt"), P("real/z-link.txt")}));
    // Named directly, a hidden folder is searched like any other.
    EXPECT_EQ(Expand({P(".hidden/*.*")}), (std::vector<std::string>{P(".hidden/secret.txt")}));
}

TEST_F(Selection, EntriesThatMatchNothingAddNothing)
{
    File("a.txt");
    for (const std::string& e : {std::string(), P("missing/*.*"), P("missing/*.* /s"), root, root + "/",
                                 P("*.none"), std::string(" /s"), P("a.txt/*.*")})
        EXPECT_TRUE(Expand({e}).empty()) << '"' << e << '"';
}

TEST_F(Selection, IncrementalTakesOnlyFilesWithTheArchiveAttribute)
{
    File("new.dat");
    File("done.dat");
    File("changed.dat");
    const std::string done = P("done.dat");
    const std::string changed = P("changed.dat");
    if (!ClearArchiveAttribute(done, *FileStampOf(done)))
        GTEST_SKIP() << "no user extended attributes on this file system";
    ASSERT_TRUE(ClearArchiveAttribute(changed, *FileStampOf(changed)));
    File("changed.dat", 5);

    EXPECT_EQ(Expand({root + "/*.dat"}, {}, bmIncremental),
              (std::vector<std::string>{P("changed.dat"), P("new.dat")}));
    // Named exactly, a file without the attribute stays out too.
    EXPECT_TRUE(Expand({done}, {}, bmIncremental).empty());
    EXPECT_EQ(Expand({done}, {}, bmAll), (std::vector<std::string>{done}));
}

TEST_F(Selection, TreesOfEveryShape)
{
    // Wide, deep, a chain of single folders, empty folders, hidden ones.
    for (int i = 0; i < 30; ++i)
        File("wide/w" + std::to_string(i % 7) + "/d" + std::to_string(i) + "/f" + std::to_string(i) + ".txt");
    std::string chain = "chain";
    for (int i = 0; i < 12; ++i) {
        chain += "/c" + std::to_string(i);
        File(chain + "/x" + std::to_string(i) + ".txt");
    }
    for (int i = 0; i < 5; ++i)
        fs::create_directories(P("empty/e" + std::to_string(i) + "/inner"));
    File("wide/.hidden/h.txt");
    File("top.txt");
    const std::vector<std::string> all = Expand({root + "/*.* /s"});
    EXPECT_EQ(all.size(), 30u + 12u + 1u);
    EXPECT_EQ(all.back(), P("top.txt"));
    // Cancelled at every folder: the selection stops growing there.
    for (int stopAt = 1; stopAt < 70; ++stopAt)
        EXPECT_LE(Expand({root + "/*.txt /s", P("chain/*.* /s")}, {}, bmAll, stopAt).size(), all.size());
}

