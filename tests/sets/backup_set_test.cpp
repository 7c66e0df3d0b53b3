// Backup sets on disk: the written layout, the reading defaults and clamping,
// and the options' mapping onto the component.
#include "backup_set.h"
#include "file_replace.h"
#include "ini_file.h"
#include "platform/exceptions.h"
#include "testing/fault_plan.h"
#include "test_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;

namespace {

// Each disk test works in its own scratch folder: a set is written, then checked either as raw
// bytes through FileText, so that CR LF and key order count, or by loading it back and comparing
// whole sets. SaveBackupSet gives the file exactly the set's content, while UpdateBackupSet needs
// an existing file and rewrites only the keys the set has. Reading goes through LoadBackupSet for
// files or ReadBackupSet for text already parsed by TIniFile. Loading returns false and resets the
// set to its defaults when the file cannot be read, which several tests prove by filling the set
// beforehand.
std::string FileText(const std::string& path)
{
    const testutil::Bytes b = testutil::ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// The names in a folder, sorted: a temporary file left behind would show here.
std::vector<std::string> Names(const testutil::TempDir& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        names.push_back(entry.path().filename().string());
    // Directory iteration has no defined order, so the comparisons with fixed lists depend on this
    // sort.
    std::sort(names.begin(), names.end());
    return names;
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
    // The empty entry still uses up key 1 in the file, so the third entry is written as key 2. The
    // last entry holds a "=" itself: only the first "=" of a line parts key from value, so
    // "2=/data/x=y.dbf" reads back whole.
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

// The platform's own options follow the five sections only when a value
// differs from its default, and read back; a section once written is kept
// up to date, so a value set back to its default sticks.
TEST(BackupSet, OwnOptionsAndExcludesFollowTheFiveSections)
{
    testutil::TempDir dir;
    TBackupSet set;
    set.Entries = {"a"};
    set.SkipHidden = true;
    // This is 2^32 - 1, the largest unsigned 32-bit value. ParseProfileInteger gives nothing for
    // decimals above 2147483647, so the size must be read by a rule of its own to come back
    // intact.
    set.VolumeSize = 4'294'967'295;
    set.Excludes = {"*.tmp", "/home/u/big"};
    SaveBackupSet(set, dir.file("s.bfs"));
    const std::string text = FileText(dir.file("s.bfs"));
    // One changed option brings out the whole [Options] section: StoreAttributes and IncludeCaches
    // are written too, though both still have their defaults.
    EXPECT_NE(text.find("[Files]\r\n0=a\r\n[Options]\r\nStoreAttributes=1\r\nSkipHidden=1\r\nIncludeCaches=0\r\n"
                        "VolumeSize=4294967295\r\n[Exclude]\r\n0=*.tmp\r\n1=/home/u/big\r\n"),
              std::string::npos)
        << text;
    TBackupSet back;
    ASSERT_TRUE(LoadBackupSet(dir.file("s.bfs"), back));
    EXPECT_EQ(back, set);

    set.SkipHidden = false;
    set.VolumeSize = 0;
    // Both options are back at their defaults here, so a writer that left out default values would
    // keep the old SkipHidden=1 and VolumeSize=4294967295 in the file, and the next load would
    // bring them back.
    UpdateBackupSet(set, dir.file("s.bfs"));
    ASSERT_TRUE(LoadBackupSet(dir.file("s.bfs"), back));
    EXPECT_FALSE(back.SkipHidden);
    EXPECT_EQ(back.VolumeSize, 0u);

    // A size that is no plain number reads as none.
    std::FILE* f = std::fopen(dir.file("odd.bfs").c_str(), "w");
    std::fputs("[Options]\nVolumeSize=-5\nStoreAttributes=0\n", f);
    std::fclose(f);
    ASSERT_TRUE(LoadBackupSet(dir.file("odd.bfs"), back));
    EXPECT_EQ(back.VolumeSize, 0u);
    EXPECT_FALSE(back.StoreAttributes);
}

TEST(BackupSet, SavingReplacesTheWholeFile)
{
    testutil::TempDir dir;
    TBackupSet set;
    set.Entries = {"a", "b", "c"};
    SaveBackupSet(set, dir.file("s.bfs"));
    // Going from three entries to one makes leftovers visible: had keys 1 and 2 survived the
    // second save, "b" and "c" would be loaded after "z".
    set.Entries = {"z"};
    SaveBackupSet(set, dir.file("s.bfs"));
    TBackupSet back;
    ASSERT_TRUE(LoadBackupSet(dir.file("s.bfs"), back));
    EXPECT_EQ(back.Entries, (std::vector<std::string>{"z"}));
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"s.bfs"})) << "no temporary file left";
}

TEST(BackupSet, UpdatingInPlaceKeepsTheOtherKeys)
{
    // What a save leaves when the file cannot be replaced and the user goes on.
    testutil::TempDir dir;
    TBackupSet set;
    set.Entries = {"a", "b", "c"};
    SaveBackupSet(set, dir.file("s.bfs"));
    set.Entries = {"z"};
    // Only key 0 is rewritten, since the set has one entry. Keys 1 and 2 stay in the file, so the
    // loaded list is longer than the set that was written.
    UpdateBackupSet(set, dir.file("s.bfs"));
    TBackupSet back;
    ASSERT_TRUE(LoadBackupSet(dir.file("s.bfs"), back));
    EXPECT_EQ(back.Entries, (std::vector<std::string>{"z", "b", "c"}));
}

TEST(BackupSet, ARefusedValueLeavesTheSavedFileAsItWas)
{
    testutil::TempDir dir;
    const std::string path = dir.file("s.bfs");
    const std::string saved = "[Title]\r\nTitle=Old\r\n[Files]\r\n0=/data/a.dbf\r\n";
    testutil::WriteFileBytes(path, testutil::Bytes(saved.begin(), saved.end()));
    TBackupSet set;
    // The good entry comes first on purpose: a writer that checked each value only as it wrote it
    // would already have replaced key 0 before meeting the line break. All values must pass before
    // the file is touched.
    set.Entries = {"/data/new.dbf", "/data/line\nbreak.dbf"};
    EXPECT_THROW(CheckBackupSet(set, path), EWriteError);
    EXPECT_THROW(SaveBackupSet(set, path), EWriteError);
    EXPECT_THROW(UpdateBackupSet(set, path), EWriteError);
    set.Entries = {"/data/new.dbf"};
    set.Title = "title\r";
    EXPECT_THROW(SaveBackupSet(set, path), EWriteError);
    // One comparison covers all the refusals above, because any of them that had changed the file
    // would still show here.
    EXPECT_EQ(FileText(path), saved);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"s.bfs"}));
    try {
        SaveBackupSet(set, path);
    } catch (const EWriteError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << "names the file: " << e.what();
    }
}

TEST(BackupSet, ReplacingKeepsThePermissionBits)
{
    testutil::TempDir dir;
    const std::string path = dir.file("s.bfs");
    TBackupSet set;
    SaveBackupSet(set, path);
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so a replacement
    // that did not carry the mode over would be noticed.
    ASSERT_EQ(chmod(path.c_str(), 0640), 0);
    set.Title = "Again";
    SaveBackupSet(set, path);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // A new file gets what the umask leaves of 0666, as any new file does.
    const mode_t mask = umask(027);
    SaveBackupSet(set, dir.file("new.bfs"));
    // The umask belongs to the whole process. It is put back before the next ASSERT, which could
    // leave the test early and pass 027 on to the tests that follow. With it, 0666 less 027 gives
    // the expected 0640.
    umask(mask);
    ASSERT_EQ(stat(dir.file("new.bfs").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(BackupSet, ALinkStaysALinkAndHardLinksStayTogether)
{
    testutil::TempDir dir;
    TBackupSet set;
    set.Title = "First";
    const std::string real = dir.file("real.bfs");
    SaveBackupSet(set, real);
    // The link's target is relative, so it is resolved from the folder the link stands in and not
    // from the working directory.
    ASSERT_EQ(symlink("real.bfs", dir.file("link.bfs").c_str()), 0);
    // The hard link is what tells rewriting from renaming: a new file renamed over real.bfs would
    // have another inode, and hard.bfs would go on showing "First".
    ASSERT_EQ(link(real.c_str(), dir.file("hard.bfs").c_str()), 0);

    set.Title = "Through the link";
    SaveBackupSet(set, dir.file("link.bfs"));
    struct stat st {};
    // lstat looks at the link itself. stat would follow it and report a regular file even where
    // the link is still in place.
    ASSERT_EQ(lstat(dir.file("link.bfs").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    TBackupSet back;
    ASSERT_TRUE(LoadBackupSet(dir.file("hard.bfs"), back));
    EXPECT_EQ(back.Title, "Through the link") << "both names of the file see the new set";
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"hard.bfs", "link.bfs", "real.bfs"}));
}

TEST(BackupSet, WhatCannotBeReplacedIsRefusedWithItsName)
{
    testutil::TempDir dir;
    TBackupSet set;
    const std::string fifo = dir.file("fifo.bfs");
    // Nobody reads from this FIFO, so a plain blocking open for writing would wait forever. The
    // save has to find out what the path is before it opens it that way.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_THROW(SaveBackupSet(set, fifo), EFCreateError);
    struct stat st {};
    ASSERT_EQ(lstat(fifo.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode)) << "left as it was";

    ASSERT_EQ(mkdir(dir.file("folder.bfs").c_str(), 0755), 0);
    EXPECT_THROW(SaveBackupSet(set, dir.file("folder.bfs")), EFCreateError);
    // Updating does not create a file: a missing one is an open error, not a creation error, and
    // the listing below shows that no missing.bfs came into being.
    EXPECT_THROW(UpdateBackupSet(set, dir.file("missing.bfs")), EFOpenError);
    EXPECT_EQ(Names(dir), (std::vector<std::string>{"fifo.bfs", "folder.bfs"})) << "no temporary file left";
}

TEST(BackupSet, CanReplaceFileAsksTheFolder)
{
    testutil::TempDir dir;
    // The file does not exist yet, so the answer has to come from the folder, where a replacement
    // would be created.
    EXPECT_TRUE(CanReplaceFile(dir.file("s.bfs")));
    EXPECT_FALSE(CanReplaceFile(dir.file("no/such/folder/s.bfs")));
    if (geteuid() != 0) {  // root may write anywhere
        ASSERT_EQ(chmod(dir.str().c_str(), 0555), 0);
        EXPECT_FALSE(CanReplaceFile(dir.file("s.bfs")));
        ASSERT_EQ(chmod(dir.str().c_str(), 0755), 0);
    }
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

    // Updated in place (the file could not be replaced): 30,000 keys
    // rewritten, the 10,000 beyond them left as they were.
    TBackupSet fewer = set;
    fewer.Entries.resize(30000);
    // Reversing gives key 0 what key 29999 held before, so keys that were skipped or rewritten in
    // the wrong order show up in the comparison.
    std::reverse(fewer.Entries.begin(), fewer.Entries.end());
    UpdateBackupSet(fewer, path);
    std::vector<std::string> expected = fewer.Entries;
    expected.insert(expected.end(), set.Entries.begin() + 30000, set.Entries.end());
    ASSERT_TRUE(LoadBackupSet(path, back));
    EXPECT_EQ(back.Entries, expected);

    // Saved as a new file it holds exactly the set.
    SaveBackupSet(fewer, path);
    ASSERT_TRUE(LoadBackupSet(path, back));
    EXPECT_EQ(back.Entries, fewer.Entries);
}

TEST(BackupSet, ReadingDefaultsAndClamping)
{
    struct Case {
        const char* name;
        const char* text;
        TBackupSet expected;
    };
    // The values are matched to the members of TBackupSet by position, so reordering its first
    // five members breaks this helper. Members after those, such as the excludes, keep their
    // defaults, and the comparison checks them as well.
    auto set = [](std::string title, bool details, int mode, int level, std::vector<std::string> entries) {
        return TBackupSet{std::move(title), details, mode, level, std::move(entries)};
    };
    // A number that parses is clamped, to -1..1 for the mode and -1..3 for the level: 5 becomes 1,
    // 9 becomes 3, -7 becomes -1. One that does not parse, or does not fit 32 bits, gives the
    // default 0 instead, so 99999999999999 reads as 0 and not as 1. Entries follow their order in
    // the file, whatever their keys, and a repeated key keeps its first value.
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
    // The array stands in item order. "None" is the fourth item, index 3, whereas -1 means that no
    // item is chosen and falls back to the first, clFastest.
    const TCompressionLevel levels[] = {clFastest, clDefault, clMax, clNone};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(CompressionLevelOfItem(i), levels[i]) << i;
    EXPECT_EQ(CompressionLevelOfItem(-1), clFastest);
}

// Set files as they may come from anywhere: each reads, without a crash or a
// wait, as the set the reading rules give (or as the empty set).
TEST(BackupSet, BadSetFilesTable)
{
    const std::string megabyte(1 << 20, 'x');
    std::string junk;
    // The multiplier is odd, so any 256 consecutive values of i give every byte value once, and
    // the 4096 bytes hold each one 16 times. NUL, CR, LF, "[" and "=" are all among them, and the
    // junk is the same on each run.
    for (int i = 0; i < 4096; ++i)
        junk.push_back(static_cast<char>((i * 7919) & 0xFF));
    struct Row {
        const char* what;
        std::string text;
        std::string title;
        std::int32_t mode;
        std::vector<std::string> entries;
    };
    // The NUL row passes explicit lengths because building a string from a plain literal would
    // stop at the NUL: the text is 8 bytes of header line, "0=/a", NUL, "b" and the line feed, 15
    // in all. In the CR-only row a lone CR ends no line, so neither the title nor the entry is
    // found.
    const std::vector<Row> table = {
        {"megabyte line as a title", "[Title]\nTitle=" + megabyte + "\n[Files]\n0=/a\n", megabyte, 0, {"/a"}},
        {"megabyte line without a key", "[Files]\n" + megabyte + "\n0=/a\n", "Untitled", 0, {"/a"}},
        {"huge number", "[Backup Mode]\nBackupMode=99999999999999999999\n", "Untitled", 0, {}},
        {"largest number", "[Backup Mode]\nBackupMode=2147483647\n", "Untitled", 1, {}},
        {"negative number", "[Backup Mode]\nBackupMode=-2147483648\n", "Untitled", -1, {}},
        {"hexadecimal past 32 bits", "[Backup Mode]\nBackupMode=0x1FFFFFFFF\n", "Untitled", 0, {}},
        {"byte order mark", "\xEF\xBB\xBF[Title]\r\nTitle=T\r\n[Files]\r\n0=/a\r\n", "T", 0, {"/a"}},
        {"CR-only lines are one line", "[Title]\rTitle=T\r[Files]\r0=/a\r", "Untitled", 0, {}},
        {"binary junk", junk, "Untitled", 0, {}},
        {"NUL inside a value", std::string("[Files]\n0=/a\0b\n", 15), "Untitled", 0, {std::string("/a\0b", 4)}},
    };
    testutil::TempDir dir;
    for (const Row& row : table) {
        const std::string path = dir.file("set.bfs");
        testutil::WriteFileBytes(path, testutil::Bytes(row.text.begin(), row.text.end()));
        TBackupSet set;
        EXPECT_TRUE(LoadBackupSet(path, set)) << row.what;
        EXPECT_EQ(set.Title, row.title) << row.what;
        EXPECT_EQ(set.BackupModeIndex, row.mode) << row.what;
        EXPECT_EQ(set.Entries, row.entries) << row.what;
    }

    // What is no set file at all reads as the empty set, at once.
    const std::string fifo = dir.file("fifo.bfs");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string tooLarge = dir.file("large.bfs");
    // This is 16 MiB plus one byte, 16,777,217 in all, and is refused for its size. The
    // one-megabyte lines in the table above still load.
    testutil::WriteFileBytes(tooLarge, testutil::Bytes(16 * 1024 * 1024 + 1, 'x'));
    for (const std::string& path : {dir.str(), fifo, std::string("/dev/null"), tooLarge}) {
        TBackupSet set;
        // A title that is not the default shows that a failed load resets the set rather than
        // leaving it alone.
        set.Title = "before";
        EXPECT_FALSE(LoadBackupSet(path, set)) << path;
        EXPECT_EQ(set, TBackupSet{}) << path;
    }

    // A read that fails half-way is no set either: the reader goes through
    // the platform streams and their errors.
    const std::string good = dir.file("good.bfs");
    testutil::WriteFileBytes(good, testutil::Bytes(100'000, '\n'));
    for (const TFileOp op : {TFileOp::Open, TFileOp::Read}) {
        TFaultPlan plan(op, op == TFileOp::Read ? 2 : 0, false, EIO);
        // The scope is declared after the plan and so ends before it, at the close of each round.
        // The second round therefore starts with a plan of its own.
        TFaultPlanScope scope(plan);
        TBackupSet set;
        EXPECT_FALSE(LoadBackupSet(good, set)) << FileOpName(op);
        // Exactly one failure ties the false result to the injected error, and shows that the
        // reader stopped there instead of trying again.
        EXPECT_EQ(plan.failed, 1u) << FileOpName(op);
    }
}
