// The platform pieces under file selection: the pattern matcher, the folder
// listing and the emulated archive attribute.
#include "platform/dir_search.h"
#include "platform/read_access.h"
#include "platform/wildcard.h"
#include "test_util.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
namespace fs = std::filesystem;

TEST(Wildcard, MatchesLikeTheDirectorySearch)
{
    struct Case {
        const char* name;
        const char* mask;
        bool match;
    };
    const Case cases[] = {
        {"orders.dat", "*.dat", true},
        {"ORDERS.DAT", "*.dat", true},      // case does not matter
        {"orders.dat", "Orders.DAT", true},
        {"orders.dat", "*.da", false},
        {"orders.dat", "o?ders.*", true},
        {"orders", "*.*", true},            // "*.*" takes names without a dot too
        {".profile", "*.*", true},          // hidden files match
        {"a.b.c", "*.*", true},
        {"report", "report.*", true},       // a trailing ".*" may match nothing
        {"report.old", "report.*", true},
        {"reports", "report.*", false},
        {"a.txt", "*", true},
        {"", "*", true},
        {"abc", "a?c", true},
        {"ac", "a?c", false},
        {"äbc", "?bc", true},               // "?" is one character, not one byte
        {"aXbXc", "a*b*c", true},
        {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "*a*a*a*a*a*a*a*a*c", false},  // no blow-up
        {"data.txt", "data.txt", true},
        {"data.txt", "data.tx", false},
        {"data.txt", "", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesMask(c.name, c.mask), c.match) << c.name << " ~ " << c.mask;
}

TEST(Wildcard, OptionsChooseCaseSlashesAndTheDotStarRule)
{
    struct Case {
        const char* text;
        const char* pattern;
        TGlobOptions options;
        bool match;
    };
    const TGlobOptions exact{false, true, TDotStarRule::Plain};
    const TGlobOptions inPart{false, false, TDotStarRule::Plain};
    const TGlobOptions lastPart{false, true, TDotStarRule::NoDotInLastPart};
    const Case cases[] = {
        {"Report.TXT", "report.txt", exact, false},
        {"Report.TXT", "report.txt", kMaskOptions, true},
        {"/a/b/c.txt", "/a/*.txt", exact, true},          // "*" takes "b/c"
        {"/a/b/c.txt", "/a/*.txt", inPart, false},         // ... or stops at "/"
        {"/a/b/c.txt", "/*/*/*.txt", inPart, true},
        {"/a/b/c.txt", "/a/?/c.txt", inPart, true},
        {"/a//c.txt", "/a/?/c.txt", inPart, false},        // "?" does not take "/" either
        {"/a/b/c.txt", "*", inPart, false},
        {"a/b", "a*b", inPart, false},
        {"xa/ya/c", "*a/*a/c", inPart, true},
        {"report", "report.*", exact, false},              // ".*" only as written
        {"/docs.old/report", "/docs.old/report.*", kMaskOptions, false},  // the text has a dot
        {"/docs.old/report", "/docs.old/report.*", lastPart, true},       // its last part has none
        {"c:\\data.1\\report", "c:\\data.1\\report.*", lastPart, true},  // drive names part at "\"
        {"/data.1\\report", "/data.1\\report.*", lastPart, false},       // ... a "/" name only at "/"
    };
    for (const Case& c : cases)
        EXPECT_EQ(MatchesGlob(c.text, c.pattern, c.options), c.match) << c.text << " ~ " << c.pattern;
}

TEST(DirSearch, ListsByNameWithKindsAndLinksLookedThroughOnce)
{
    testutil::TempDir dir;
    const fs::path root = dir.path();
    fs::create_directories(root / "sub");
    fs::create_directories(root / ".hidden");
    testutil::WriteFileBytes((root / "b.txt").string(), {1});
    testutil::WriteFileBytes((root / "A.txt").string(), {2});
    fs::create_symlink(root / "b.txt", root / "link-to-file");
    fs::create_symlink(root / "sub", root / "link-to-folder");
    fs::create_symlink(root / "missing", root / "broken-link");
    ASSERT_EQ(mkfifo((root / "fifo").c_str(), 0600), 0);

    std::vector<TDirItem> items;
    ASSERT_TRUE(ListFolder(root.string(), items));
    std::vector<std::pair<std::string, TDirItemKind>> got;
    for (const TDirItem& i : items)
        got.emplace_back(i.name, i.kind);
    const std::vector<std::pair<std::string, TDirItemKind>> expected = {
        {".hidden", TDirItemKind::Folder},      {"A.txt", TDirItemKind::File},
        {"b.txt", TDirItemKind::File},          {"broken-link", TDirItemKind::Other},
        {"fifo", TDirItemKind::Other},          {"link-to-file", TDirItemKind::File},
        {"link-to-folder", TDirItemKind::Other}, {"sub", TDirItemKind::Folder},
    };
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(IsHiddenName(".hidden"));
    EXPECT_FALSE(IsHiddenName("sub"));

    EXPECT_FALSE(ListFolder((root / "nope").string(), items));
    EXPECT_TRUE(items.empty());
}



// Whether a backup may take a file as readable from its status alone: only
// where the system's answer is certain; everywhere else it opens the file.
TEST(ReadAccess, CertainOnlyWhereTheBitsDecide)
{
    testutil::TempDir dir;
    const std::string mine = (dir.path() / "mine").string();
    const std::string locked = (dir.path() / "locked").string();
    testutil::WriteFileBytes(mine, {1});
    testutil::WriteFileBytes(locked, {1});
    ASSERT_EQ(::chmod(locked.c_str(), 0), 0);
    const auto certain = [](const std::string& path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 && CertainlyReadable(st, AT_FDCWD, path.c_str());
    };
    EXPECT_TRUE(certain(mine));
    // Its owner, with no bits, reads it only if an open says so (the
    // superuser may read it anyway).
    if (::geteuid() != 0) {
        EXPECT_FALSE(certain(locked));
    }
    // The kernel's own files refuse readers whatever their bits say.
    EXPECT_FALSE(certain("/proc/sys/vm/drop_caches"));
    EXPECT_FALSE(certain("/proc/self/status"));
}
