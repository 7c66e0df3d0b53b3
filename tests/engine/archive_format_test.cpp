// Byte layout of archives, volume names, the file-details text and DOS time stamps.
#include "format/archive_format.h"
#include "format/details_lines.h"
#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "run/run_error.h"
#include "platform/stream.h"
#include "test_util.h"

#include <climits>
#include <gtest/gtest.h>
#include <optional>
#include <vector>

using namespace backup;
using testutil::ByteBuilder;
using testutil::Bytes;

// The lowest byte comes first: -16384 is 0xFFFFC000 and is stored as 00 C0 FF FF. INT32_MIN covers
// the case where just the sign bit is set.
TEST(ArchiveFormat, Int32IsLittleEndianTwosComplement)
{
    TMemoryStream s;
    WriteInt32(s, 0x01020304);
    WriteInt32(s, -16384);
    WriteInt32(s, INT32_MIN);
    EXPECT_EQ(s.Data(), (Bytes{4, 3, 2, 1, 0x00, 0xC0, 0xFF, 0xFF, 0, 0, 0, 0x80}));
    // Writing leaves the position at the end, so it goes back to the start before reading. Three
    // reads use up the twelve bytes, and the fourth finds none.
    s.SetPosition(0);
    EXPECT_EQ(ReadInt32(s), 0x01020304);
    EXPECT_EQ(ReadInt32(s), -16384);
    EXPECT_EQ(ReadInt32(s), INT32_MIN);
    EXPECT_THROW(ReadInt32(s), EReadError);
}

// Three of the four bytes are there: a partial integer must throw and not give a value made from
// what was read.
TEST(ArchiveFormat, ShortReadOfAnIntegerIsAReadError)
{
    TMemoryStream s(Bytes{1, 2, 3});
    EXPECT_THROW(ReadInt32(s), EReadError);
}

// The header takes twelve bytes: a title length of 0, a total size of 0 and a file count of 0. The
// end record adds four more zero bytes.
TEST(ArchiveFormat, EmptyArchiveIsSixteenBytes)
{
    TMemoryStream s;
    WriteArchiveHeader(s, {});
    WriteEndRecord(s);
    EXPECT_EQ(s.Data(), Bytes(16, 0));
}

TEST(ArchiveFormat, HeaderLayoutAndRoundTrip)
{
    TMemoryStream s;
    WriteArchiveHeader(s, {"Weekly", 1234, 7});
    // The title is stored as its length and then its characters, with the total size and file
    // count after it.
    EXPECT_EQ(s.Data(), ByteBuilder().lenText("Weekly").i32(1234).i32(7).data());
    s.SetPosition(0);
    const TArchiveHeader h = ReadArchiveHeader(s);
    EXPECT_EQ(h.title, "Weekly");
    EXPECT_EQ(h.totalSize, 1234);
    EXPECT_EQ(h.fileCount, 7);
}

TEST(ArchiveFormat, BadTitleLengthsAreReadErrorsWithoutHugeAllocations)
{
    // A negative length, and one past the end of the data.
    for (const std::int32_t len : {-1, INT32_MIN, 100, 64 * 1024}) {
        // Five bytes follow the length, so 100 asks for more than there is. 64 * 1024 is the
        // largest length still accepted, and so it fails for lack of data and not for its size.
        TMemoryStream s(ByteBuilder().i32(len).text("short").data());
        EXPECT_THROW(ReadArchiveHeader(s), EReadError) << len;
    }
    // Longer than any title or name may be: damage, whatever the data hold.
    for (const std::int32_t len : {64 * 1024 + 1, INT32_MAX}) {
        // One above the limit is already refused for its size, with a different exception from the
        // one for missing data.
        TMemoryStream s(ByteBuilder().i32(len).text("short").data());
        EXPECT_THROW(ReadArchiveHeader(s), EBackupError) << len;
    }
}

// The volume number replaces the extension as three digits. Larger numbers keep their last three,
// so 1000 gives 000 and 65535 gives 535. Names therefore repeat after a thousand volumes.
TEST(ArchiveFormat, VolumeNames)
{
    struct Case {
        const char* archive;
        unsigned volume;
        const char* expected;
    };
    const Case cases[] = {
        {"/srv/backup.bck", 2, "/srv/backup.002"},
        {"/srv/backup.bck", 10, "/srv/backup.010"},
        {"/srv/backup.bck", 100, "/srv/backup.100"},
        {"/srv/backup.bck", 1000, "/srv/backup.000"},
        {"/srv/backup.bck", 65535, "/srv/backup.535"},
        {"/srv/backup", 2, "/srv/backup.002"},               // no extension: appended
        {"/srv/data.v1/backup", 3, "/srv/data.v1/backup.003"},  // dot in a folder name
        {"/srv/backup.002", 3, "/srv/backup.003"},
        {"backup.tar.bck", 2, "backup.tar.002"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(VolumeName(c.archive, c.volume), c.expected) << c.archive << " " << c.volume;
    EXPECT_EQ(VolumeDigits(2), "002");
    EXPECT_EQ(VolumeDigits(12), "012");
    EXPECT_EQ(VolumeDigits(1000), "000");
}

// The record is a length and a text, like a stored name: nine characters of "NEXT:DISK" and three
// digits make 12.
TEST(ArchiveFormat, ContinuationRecord)
{
    TMemoryStream s;
    WriteContinuationRecord(s, 2);
    EXPECT_EQ(s.Data(), ByteBuilder().i32(12).text("NEXT:DISK002").data());
    EXPECT_TRUE(IsContinuationName("NEXT:DISK002"));
    // Only the beginning is compared, so whatever follows "NEXT:DISK" is accepted. A shorter text
    // or one in small letters is not.
    EXPECT_TRUE(IsContinuationName("NEXT:DISKxyz and more"));
    EXPECT_FALSE(IsContinuationName("NEXT:DIS"));
    EXPECT_FALSE(IsContinuationName("next:disk002"));
    EXPECT_FALSE(IsContinuationName("FILE:LIST"));
}

TEST(ArchiveFormat, FileDetailsLines)
{
    // The order is path, tab, time stamp, equals sign, size and line end. A stamp of -1 is written
    // like any other number.
    EXPECT_EQ(FileDetailsLine("/data/orders.dbf", 1234567, 4096), "/data/orders.dbf\t1234567=4096\r\n");
    EXPECT_EQ(FileDetailsLine("/x", -1, 0), "/x\t-1=0\r\n");

    TFileDetails d;
    // The path itself holds an equals sign, so the tab has to end the path first and the separator
    // is the equals sign after it. The parser gets the line without its line end, and the size
    // stays text.
    ASSERT_TRUE(ParseFileDetailsLine("/a=b/c.txt\t-1=12", d));
    EXPECT_EQ(d.path, "/a=b/c.txt");
    EXPECT_EQ(d.dosTime, -1);
    EXPECT_EQ(d.size, "12");
    EXPECT_FALSE(ParseFileDetailsLine("no tab here=1", d));
    EXPECT_FALSE(ParseFileDetailsLine("/p\tno equals", d));
    // The time stamp must be a number.
    EXPECT_FALSE(ParseFileDetailsLine("/p\tabc=1", d));
}

TEST(ArchiveFormat, DetailsTextSplitsAtCrLfOrCrLfAndStopsAtNul)
{
    using V = std::vector<std::string>;
    // Runs the text through the sink in one write and compares the lines with those of a separate
    // reference function, so each case below checks both. Finish tells the sink that the text has
    // ended; a last line such as "c" has no line end of its own.
    const auto split = [](const std::string& text) {
        TDetailsLines held;
        TDetailsLineSink sink(held);
        sink.WriteBuffer(text.data(), text.size());
        sink.Finish();
        const V lines = held.Strings();
        EXPECT_EQ(lines, testutil::SplitDetailsText(text)) << "the reference split";
        return lines;
    };
    EXPECT_EQ(split(""), V{});
    EXPECT_EQ(split("a\r\nb\r\n"), (V{"a", "b"}));
    EXPECT_EQ(split("a\rb\nc"), (V{"a", "b", "c"}));
    // Only CR followed by LF is one line end. In the reverse order they are two, with an empty
    // line between.
    EXPECT_EQ(split("a\n\rb"), (V{"a", "", "b"}));
    EXPECT_EQ(split("a\r\n\r\nb"), (V{"a", "", "b"}));
    // The length 8 is given because the string would otherwise end at the NUL. The text before the
    // NUL still counts as a line, and "c" is dropped.
    EXPECT_EQ(split(std::string("a\r\nb\0c\r\n", 8)), (V{"a", "b"}));
}

// --- DOS date-time --------------------------------------------------------

TEST(DosTime, PackingAndRoundTrips)
{
    struct tm lt {};
    lt.tm_year = 2024 - 1900;
    lt.tm_mon = 2 - 1;
    lt.tm_mday = 29;
    lt.tm_hour = 13;
    lt.tm_min = 45;
    lt.tm_sec = 59;
    // -1 lets mktime work out whether summer time applies on that date.
    lt.tm_isdst = -1;
    const std::time_t t = mktime(&lt);
    const std::int32_t dos = DateTimeToDos(t);
    // The year counts from 1980, so 2024 is 44, and the month from 1. Seconds are stored halved:
    // 59 becomes 29, the same as for 58.
    const std::uint32_t expected = (44u << 25) | (2u << 21) | (29u << 16) | (13u << 11) | (45u << 5) | (58u / 2);
    EXPECT_EQ(static_cast<std::uint32_t>(dos), expected);
    // Seconds are kept to 2 s: the round trip lands on the even second below.
    EXPECT_EQ(DosToDateTime(dos), t - 1);
    // The second is even by now, so converting again loses nothing.
    EXPECT_EQ(DateTimeToDos(*DosToDateTime(dos)), dos);
}

// The year has seven bits counted from 1980, which covers 1980 to 2107. Times on either side give
// the invalid value, and stamps whose fields name no real date give no time.
TEST(DosTime, OutOfRangeTimesAreMinusOne)
{
    EXPECT_EQ(DateTimeToDos(0), kInvalidDosTime);                   // 1970
    EXPECT_EQ(DateTimeToDos(static_cast<std::time_t>(5000000000)), kInvalidDosTime);  // 2128
    EXPECT_FALSE(DosToDateTime(-1).has_value());
    EXPECT_FALSE(DosToDateTime(0).has_value());  // month 0, day 0
    // 31 February
    EXPECT_FALSE(DosToDateTime(static_cast<std::int32_t>((40u << 25) | (2u << 21) | (31u << 16))).has_value());
}

TEST(DosTime, UnpacksOnlyFieldsThatNameADateAndTime)
{
    // Puts the fields together without checking them, so impossible dates can be built. The last
    // argument is the second divided by two.
    const auto pack = [](unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute, unsigned half) {
        return static_cast<std::int32_t>(((year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
                                         (minute << 5) | half);
    };
    // The latest time that can be stored. Year 127 sets the top bit, so the stamp is a negative
    // number and still valid: a sign test cannot replace the comparison with -1.
    const std::optional<TDosFields> f = UnpackDosTime(pack(2107, 12, 31, 23, 59, 29));
    // ASSERT ends the test here, since the next lines read the value.
    ASSERT_TRUE(f.has_value());
    EXPECT_EQ(std::vector<int>({f->year, f->month, f->day, f->hour, f->minute, f->second}),
              std::vector<int>({2107, 12, 31, 23, 59, 58}));
    EXPECT_TRUE(UnpackDosTime(pack(2000, 2, 29, 0, 0, 0)).has_value());   // a leap year by 400
    EXPECT_FALSE(UnpackDosTime(pack(2100, 2, 29, 0, 0, 0)).has_value());  // none by 100
    EXPECT_FALSE(UnpackDosTime(pack(1980, 4, 31, 0, 0, 0)).has_value());
    EXPECT_FALSE(UnpackDosTime(pack(1980, 13, 1, 0, 0, 0)).has_value());
    EXPECT_FALSE(UnpackDosTime(pack(1980, 1, 1, 24, 0, 0)).has_value());
    EXPECT_FALSE(UnpackDosTime(pack(1980, 1, 1, 0, 60, 0)).has_value());
    EXPECT_FALSE(UnpackDosTime(pack(1980, 1, 1, 0, 0, 30)).has_value());  // second 60
    EXPECT_FALSE(UnpackDosTime(kInvalidDosTime).has_value());
}

TEST(DosTime, FileStampsFollowTheFile)
{
    testutil::TempDir dir;
    const std::string path = dir.file("f.dat");
    testutil::WriteFileBytes(path, {1, 2, 3});
    EXPECT_EQ(FileAge(dir.file("missing")), -1);
    EXPECT_EQ(FileAge(dir.str()), -1) << "a folder has no file age";

    struct tm lt {};
    lt.tm_year = 2001 - 1900;
    lt.tm_mon = 5;
    lt.tm_mday = 15;
    lt.tm_hour = 8;
    lt.tm_min = 30;
    // An even second, so the stamp can be compared exactly after the round trip.
    lt.tm_sec = 10;
    lt.tm_isdst = -1;
    const std::int32_t dos = DateTimeToDos(mktime(&lt));
    {
        // The block closes the file before its age is read by path.
        TFileStream f(path, TFileStream::TMode::OpenWrite);
        EXPECT_TRUE(FileSetDate(f.Handle(), dos));
        EXPECT_FALSE(FileSetDate(f.Handle(), -1)) << "-1 names no valid time";
        // The refused -1 must have left the earlier stamp in place.
        EXPECT_EQ(FileGetDate(f.Handle()), dos);
    }
    EXPECT_EQ(FileAge(path), dos);
}

// --- full reads and writes --------------------------------------------------

TEST(Streams, FullWriteToAFullDiskIsAWriteError)
{
    // Linux offers this device for such tests: opening it works, and each write fails as if the
    // disk were full.
    TFileStream full("/dev/full", TFileStream::TMode::OpenWrite);
    const Bytes data(100, 7);
    EXPECT_THROW(full.WriteBuffer(data.data(), data.size()), EWriteError);
    EXPECT_THROW(WriteInt32(full, 1), EWriteError);
}

TEST(Streams, OpeningAndCreatingFailuresNameTheFile)
{
    testutil::TempDir dir;
    // A try block and not EXPECT_THROW, because the message is checked too: it must contain the
    // file's name.
    try {
        TFileStream f(dir.file("missing"), TFileStream::TMode::OpenRead);
        FAIL() << "opened a missing file";
    } catch (const EFOpenError& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos);
    }
    // Linux lets a folder be opened for reading, so the stream has to find out for itself that it
    // is no file.
    EXPECT_THROW(TFileStream(dir.str(), TFileStream::TMode::OpenRead), EFOpenError) << "a folder is no file";
    // Creating a file does not create the folders above it.
    EXPECT_THROW(TFileStream(dir.file("no/such/folder"), TFileStream::TMode::Create), EFCreateError);
}
