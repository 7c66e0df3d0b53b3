// Backup sets on disk: the written layout, the reading defaults and clamping,
// and the options' mapping onto the component.
#include "backup_set.h"
#include "ini_file.h"
#include "test_util.h"

#include <algorithm>
#include <gtest/gtest.h>

using namespace backup;

namespace {

std::string FileText(const std::string& path)
{
    const testutil::Bytes b = testutil::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

}  // namespace

TEST(BackupSet, WritesTheFiveSectionsInOrderWithCrLf)
{
    testutil::TempDir dir;
    TBackupSet set;
    set.Title = "Weekly";
    set.SaveFileDetails = false;
    set.BackupModeIndex = 1;
    set.CompressionLevelIndex = -1;
    set.Entries = {"a", "", "/data/x=y.dbf"};
    SaveBackupSet(set, dir.file("s.bfs"));
    EXPECT_EQ(FileText(dir.file("s.bfs")),
              "[Title]\r\nTitle=Weekly\r\n"
              "[Save File Details]\r\nSaveFileDetails=0\r\n"
              "[Backup Mode]\r\nBackupMode=1\r\n"
              "[CompressionLevel]\r\nCompressionLevel=-1\r\n"
              "[Files]\r\n0=a\r\n1=\r\n2=/data/x=y.dbf\r\n");

    TBackupSet back;
    ASSERT_TRUE(LoadBackupSet(dir.file("s.bfs"), back));
    set.Entries = {"a", "/data/x=y.dbf"};  // the empty entry is not loaded again
    EXPECT_EQ(back, set);
}

TEST(BackupSet, SavingOverAnExistingFileUpdatesItKeyByKey)
{
    // What a save leaves when the old file could not be deleted first.
    testutil::TempDir dir;
    TBackupSet set;
    set.Entries = {"a", "b", "c"};
    SaveBackupSet(set, dir.file("s.bfs"));
    set.Entries = {"z"};
    SaveBackupSet(set, dir.file("s.bfs"));
    TBackupSet back;
    ASSERT_TRUE(LoadBackupSet(dir.file("s.bfs"), back));
    EXPECT_EQ(back.Entries, (std::vector<std::string>{"z", "b", "c"}));
}

TEST(BackupSet, FortyThousandEntriesRoundTripInOrder)
{
    // Sets made by scripts grow large; their speed is measured by bench_sets.
    testutil::TempDir dir;
    const std::string path = dir.file("big.bfs");
    TBackupSet set;
    set.Title = "Nightly";
    for (int i = 0; i < 40000; ++i)  // every value stands 40 times
        set.Entries.push_back("/srv/data/" + std::to_string(i % 1000) + (i % 3 == 0 ? "/*.* /s" : "/*.dbf"));
    SaveBackupSet(set, path);
    TBackupSet back;
    ASSERT_TRUE(LoadBackupSet(path, back));
    EXPECT_EQ(back, set);

    // Saved over the file (not deleted first): 30,000 keys updated in place,
    // the 10,000 beyond them left as they were.
    TBackupSet fewer = set;
    fewer.Entries.resize(30000);
    std::reverse(fewer.Entries.begin(), fewer.Entries.end());
    SaveBackupSet(fewer, path);
    std::vector<std::string> expected = fewer.Entries;
    expected.insert(expected.end(), set.Entries.begin() + 30000, set.Entries.end());
    ASSERT_TRUE(LoadBackupSet(path, back));
    EXPECT_EQ(back.Entries, expected);
}

TEST(BackupSet, ReadingDefaultsAndClamping)
{
    struct Case {
        const char* name;
        const char* text;
        TBackupSet expected;
    };
    auto set = [](std::string title, bool details, int mode, int level, std::vector<std::string> entries) {
        return TBackupSet{std::move(title), details, mode, level, std::move(entries)};
    };
    const Case cases[] = {
        {"empty file", "", set("Untitled", true, 0, 0, {})},
        {"odd sections only", "[Other]\nTitle=x\n[Files2]\n0=y\n", set("Untitled", true, 0, 0, {})},
        {"empty title", "[Title]\nTitle=\n", set("", true, 0, 0, {})},
        {"details 0, 2, abc", "[save file details]\nsavefiledetails=0\n", set("Untitled", false, 0, 0, {})},
        {"details 2", "[Save File Details]\nSaveFileDetails=2\n", set("Untitled", true, 0, 0, {})},
        {"details abc", "[Save File Details]\nSaveFileDetails=abc\n", set("Untitled", true, 0, 0, {})},
        {"mode 5 level 9", "[Backup Mode]\nBackupMode=5\n[CompressionLevel]\nCompressionLevel=9\n",
         set("Untitled", true, 1, 3, {})},
        {"level abc, mode 0x1", "[Backup Mode]\nBackupMode=0x1\n[CompressionLevel]\nCompressionLevel=abc\n",
         set("Untitled", true, 1, 0, {})},
        {"below -1 is none", "[Backup Mode]\nBackupMode=-7\n[CompressionLevel]\nCompressionLevel=-1\n",
         set("Untitled", true, -1, -1, {})},
        {"huge values", "[Backup Mode]\nBackupMode=99999999999999\n[CompressionLevel]\nCompressionLevel=0x7fffffff\n",
         set("Untitled", true, 0, 3, {})},
        {"keys 7 x 2", "[Files]\n7=seven\nx=ex\n2=two\n", set("Untitled", true, 0, 0, {"seven", "ex", "two"})},
        {"duplicate keys", "[Files]\n0=a\n1=b\n0=c\n", set("Untitled", true, 0, 0, {"a", "b"})},
        {"duplicate values", "[Files]\n0=a\n1=a\n", set("Untitled", true, 0, 0, {"a", "a"})},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ReadBackupSet(TIniFile::FromText(c.text)), c.expected) << c.name;
}

TEST(BackupSet, UnreadableFileReadsAsEmptySet)
{
    testutil::TempDir dir;
    TBackupSet set;
    set.Entries = {"left over"};
    EXPECT_FALSE(LoadBackupSet(dir.file("none.bfs"), set));
    EXPECT_EQ(set, TBackupSet{});
}

TEST(BackupSet, OptionItemsMapOntoTheComponentByName)
{
    EXPECT_EQ(BackupModeOfItem(0), bmAll);
    EXPECT_EQ(BackupModeOfItem(1), bmIncremental);
    EXPECT_EQ(BackupModeOfItem(-1), bmAll) << "no item chosen hands the first item";
    const TCompressionLevel levels[] = {clFastest, clDefault, clMax, clNone};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(CompressionLevelOfItem(i), levels[i]) << i;
    EXPECT_EQ(CompressionLevelOfItem(-1), clFastest);
}
