// The profile-file rules of set files: names without regard to case, trimmed
// and unquoted values, integers, first occurrences, line ends, updates.
#include "ini_file.h"
#include "platform/exceptions.h"
#include "test_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

using namespace backup;

// Most rules are checked on text in memory: FromText parses it, the Read and Write calls work on
// the parsed lines, and Text() gives back the whole file with CR LF line ends, whatever the input
// used. The rules for single values are tested on their own through ParseProfileInteger,
// ProfileValue and QuoteProfileValue. Only the last test goes to disk, where a file that cannot be
// read leaves an empty but usable object and UpdateFile writes the result out.
TEST(IniFile, IntegerRule)
{
    struct Case {
        const char* text;
        std::optional<std::int32_t> value;
    };
    // Decimals must fit a signed 32-bit integer, but hexadecimal digits are taken as a 32-bit
    // pattern, so 0xFFFFFFFF is -1 and only 0x100000000 is too large. Hexadecimal takes no sign,
    // and trailing characters void the whole text: "12abc" does not read as 12.
    const Case cases[] = {
        {"0", 0}, {"7", 7}, {"+5", 5}, {"-1", -1}, {"-7", -7},
        {"2147483647", 2147483647}, {"-2147483648", -2147483647 - 1},
        {"2147483648", std::nullopt}, {"99999999999999999999", std::nullopt},
        {"0x1", 1}, {"0X1f", 31}, {"0x7FFFFFFF", 2147483647}, {"0xFFFFFFFF", -1},
        {"0x100000000", std::nullopt}, {"0x", std::nullopt}, {"0xg", std::nullopt}, {"-0x1", std::nullopt},
        {"", std::nullopt}, {"-", std::nullopt}, {"abc", std::nullopt}, {"12abc", std::nullopt},
        {"1 2", std::nullopt}, {"1.5", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ParseProfileInteger(c.text), c.value) << '"' << c.text << '"';
}

TEST(IniFile, ValuesLoseBlanksAndOneEnclosingPairOfQuotes)
{
    struct Case {
        const char* raw;
        const char* value;
    };
    // Blanks are trimmed first, then one matching pair of quotes is removed, and what stood inside
    // it is kept, blanks included. A lone quote is no pair and stays.
    const Case cases[] = {
        {"  plain  ", "plain"}, {"\t tabbed\t", "tabbed"}, {"\"quoted\"", "quoted"}, {"'single'", "single"},
        {" \" kept blanks \" ", " kept blanks "}, {"\"mismatched'", "\"mismatched'"}, {"\"", "\""},
        {"\"\"", ""}, {"\"a\" and \"b\"", "a\" and \"b"}, {"in\"side", "in\"side"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProfileValue(c.raw), c.value) << '"' << c.raw << '"';
}

TEST(IniFile, ValuesThatReadingWouldChangeAreWrittenQuoted)
{
    // A file name may end in a blank or be quoted; losing that on a round
    // trip would silently point the entry at another file.
    for (const char* value : {"plain", "", "/data/trailing ", " leading", "\"quoted\"", "'single'", "\"", "a \"b\" c",
                              "\t", "'mixed\""}) {
        TIniFile ini = TIniFile::FromText("");
        ini.WriteString("Files", "0", value);
        // The text is parsed afresh, so quoting and unquoting are tested together. A value already
        // in quotes needs a second pair around it, because reading takes one pair off.
        EXPECT_EQ(TIniFile::FromText(ini.Text()).ReadString("Files", "0", "missing"), value) << '"' << value << '"';
    }
    EXPECT_EQ(QuoteProfileValue("plain"), "plain");
    EXPECT_EQ(QuoteProfileValue("a "), "\"a \"");
}

TEST(IniFile, NamesMatchWithoutCaseAndFirstOccurrenceWins)
{
    const TIniFile ini = TIniFile::FromText(
        "; a comment\n"
        "orphan=before any section\n"
        "  [ Backup Mode ]  \n"
        "  backupmode = 1 \n"
        "BACKUPMODE=0\n"
        "[backup mode]\n"
        "BackupMode=0\n"
        "Other=x=y=z\n");
    // The fallback -5 occurs nowhere in the text, so the result tells apart the first key (1), a
    // later duplicate (0) and a key that was not found (-5).
    EXPECT_EQ(ini.ReadInteger("BACKUP MODE", "BackupMode", -5), 1);
    EXPECT_EQ(ini.ReadString("Backup Mode", "Other", "missing"), "missing") << "second section of a name is not read";
    EXPECT_EQ(ini.ReadString("Backup Mode", "orphan", "missing"), "missing");
    EXPECT_EQ(ini.ReadSection("backup mode"), std::vector<std::string>{"backupmode"});
}

TEST(IniFile, SectionValuesKeepFileOrderFirstValueAndEqualsInValues)
{
    const TIniFile ini = TIniFile::FromText(
        "[Files]\n"
        "7=seven\n"
        "x=/data/a=b.txt\n"
        "; 3=commented out\n"
        "\n"
        "X=duplicate of x\n"
        "2=\n"
        "noequals\n"
        "7=again\n");
    using KV = std::pair<std::string, std::string>;
    // "X" is dropped as a repeat of "x", since keys match without case. An empty value is still
    // listed, and a line without "=" counts as a key with an empty value.
    const std::vector<KV> expected{{"7", "seven"}, {"x", "/data/a=b.txt"}, {"2", ""}, {"noequals", ""}};
    EXPECT_EQ(ini.ReadSectionValues("files"), expected);
}

TEST(IniFile, LineEndsReadAlike)
{
    // The variants mix both line ends within one text, leave the last line unended, and put a byte
    // order mark before the first section, which must not hide "[S]".
    for (const char* text : {"[S]\r\nK=v\r\nL=w\r\n", "[S]\nK=v\nL=w\n", "[S]\nK=v\r\nL=w", "\xEF\xBB\xBF[S]\nK=v\nL=w"}) {
        const TIniFile ini = TIniFile::FromText(text);
        EXPECT_EQ(ini.ReadString("S", "K", ""), "v");
        EXPECT_EQ(ini.ReadString("S", "L", ""), "w");
    }
}

TEST(IniFile, UpdatesKeepOtherLinesAndAppendKeysAtTheEndOfTheirSection)
{
    TIniFile ini = TIniFile::FromText("[A]\nk=1\n; note\n\n[B]\nj=2\n");
    ini.WriteString("a", "K", "one");   // existing key keeps its spelling
    ini.WriteString("A", "new", "n");   // after the last key, before the comment
    ini.WriteInteger("C", "i", -1);     // a new section at the end
    EXPECT_EQ(ini.Text(), "[A]\r\nk=one\r\nnew=n\r\n; note\r\n\r\n[B]\r\nj=2\r\n[C]\r\ni=-1\r\n");
}

TEST(IniFile, AnUpdateGoesToTheFirstKeyOrAfterTheLastKeyOfTheFirstSection)
{
    struct Case {
        const char* text;
        const char* section;
        const char* key;
        const char* expected;
    };
    // A new key goes right after the last key of its section, ahead of trailing comments and blank
    // lines, or directly under the header if there are no keys. Where a key or section occurs
    // twice only the first is changed, and lines before any section belong to none.
    const Case cases[] = {
        {"[A]\nk=1\n; mid\nj=2\n; end\n\n[B]\n", "A", "new",
         "[A]\r\nk=1\r\n; mid\r\nj=2\r\nnew=v\r\n; end\r\n\r\n[B]\r\n"},
        {"[A]\n; no keys yet\n", "a", "k", "[A]\r\nk=v\r\n; no keys yet\r\n"},
        {"[A]\nk=1\nK=2\n[a]\nk=3\n", "a", "K", "[A]\r\nk=v\r\nK=2\r\n[a]\r\nk=3\r\n"},
        {"k=before any section\n[A]\n", "A", "k", "k=before any section\r\n[A]\r\nk=v\r\n"},
        {"[A]\n[B]\nk=1\n", "B", "k2", "[A]\r\n[B]\r\nk=1\r\nk2=v\r\n"},
    };
    for (const Case& c : cases) {
        TIniFile ini = TIniFile::FromText(c.text);
        ini.WriteString(c.section, c.key, "v");
        EXPECT_EQ(ini.Text(), c.expected) << c.text;
        // Reading takes the first occurrence, so a value written to a later duplicate would be in
        // the file and yet never be read.
        EXPECT_EQ(ini.ReadString(c.section, c.key, "missing"), "v") << c.text;
    }
}

TEST(IniFile, RefusesLineBreaksThatWouldCorruptTheFile)
{
    TIniFile ini = TIniFile::FromText("", "set.bfs");
    EXPECT_THROW(ini.WriteString("Files", "0", "/data/a\nb"), EWriteError);
    EXPECT_THROW(ini.WriteString("Files", "0\r", "x"), EWriteError);
    // A refused write leaves nothing behind, not even the [Files] header it would have needed.
    EXPECT_EQ(ini.Text(), "");
}

TEST(IniFile, FileRoundTripAndUnreadableFiles)
{
    testutil::TempDir dir;
    TIniFile missing(dir.file("missing.bfs"));
    EXPECT_FALSE(missing.Loaded());
    // A missing file is no error for the reader: each value falls back to the default given by the
    // caller.
    EXPECT_EQ(missing.ReadString("Title", "Title", "dflt"), "dflt");

    EXPECT_FALSE(TIniFile(dir.str()).Loaded()) << "a folder is not read";
    const std::string fifo = dir.file("fifo.bfs");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_FALSE(TIniFile(fifo).Loaded()) << "a FIFO is neither waited on nor read";

    missing.WriteString("Title", "Title", "T");
    // The object built from a missing file can still be filled, and this call creates the file.
    missing.UpdateFile();
    const TIniFile back(dir.file("missing.bfs"));
    EXPECT_TRUE(back.Loaded());
    EXPECT_EQ(back.ReadString("Title", "Title", ""), "T");
    const testutil::Bytes bytes = testutil::ReadFileBytes(dir.file("missing.bfs"));
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "[Title]\r\nTitle=T\r\n");

    TIniFile nowhere(dir.file("no/such/folder/x.bfs"));
    // Neither opening nor writing a value fails for a folder that does not exist. The error comes
    // only from UpdateFile, so callers have to expect it there.
    nowhere.WriteString("S", "K", "v");
    try {
        nowhere.UpdateFile();
        FAIL() << "expected a creation error";
    } catch (const EFCreateError& e) {
        EXPECT_NE(std::string(e.what()).find("x.bfs"), std::string::npos) << e.what();
    }
}
