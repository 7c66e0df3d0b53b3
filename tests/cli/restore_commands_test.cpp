// bck restore, info, list and verify as the command-line contract says:
// what they print, their exit status, and their clear errors on bad archives
// and missing volumes (never a wait for a volume that cannot come).
#include "archive_builder.h"
#include "format/archive_format.h"
#include "run_program.h"
#include "test_util.h"
#include "tree_util.h"

#include "platform/dos_time.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sstream>
#include <nlohmann/json.hpp>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::ByteBuilder;
using testutil::Bytes;

namespace {

// No working folder is handed to the program, so the tests build their paths from dir.file() or
// pass absolute ones. A relative path here would depend on where the test binary was started.
testutil::ProgramResult RunBck(const std::vector<std::string>& args)
{
    return testutil::RunProgram(BCK_PATH, args);
}

// DOS times count in steps of two seconds. The even second 2 therefore survives packing and comes
// back as 12:00:02 in the listings and as the same number from FileAge.
const std::int32_t kDate = testutil::Dos(2020, 6, 15, 12, 0, 2);

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Each test starts with a fresh three-volume archive at archive(). Tests that need another shape
// write their own bytes over that path, and the first volume is the one handed to bck.
class BckTest : public ::testing::Test {
protected:
    // The members are initialised in their order of declaration before this body runs, so big
    // already has its size when the list text is put together. A list line is path, tab, DOS time,
    // "=", size, CR LF.
    BckTest()
    {
        // Three volumes: big.dbf runs over all of them, small.dbf ends the last.
        details = "/d/big.dbf\t" + std::to_string(kDate) + "=" + std::to_string(big.size()) + "\r\n/d/small.dbf\t" +
                  std::to_string(kDate) + "=3\r\n";
        // big needs four chunks, and the two breaks in {1, 2} spread them over three volumes. The
        // details list goes in first, since an archive carries it ahead of the files it names.
        spanned.details(details).file("/d/big.dbf", kDate, big, {1, 2}).file("/d/small.dbf", kDate, {1, 2, 3}).end();
        spanned.writeTo(archive());
    }

    // This is volume 1; the tests reach the later ones through VolumeName(archive(), n).
    std::string archive() const { return dir.file("a.bck"); }
    // The fixture only names this folder and does not make it, so a test can tell whether a run
    // created it.
    std::string out() const { return dir.file("out"); }

    testutil::TempDir dir;
    // Three full chunks and ten bytes: with 16384-byte chunks that is 49162 bytes, the last chunk
    // being a short one.
    const Bytes big = testutil::RecordBytes(3 * kChunkSize + 10);
    // Kept as a member because the totals that info and verify print include the length of this
    // list.
    std::string details;
    ArchiveBuilder spanned{"Weekly"};
};

}  // namespace

TEST_F(BckTest, InfoPrintsTheCatalogueAsTextAndJson)
{
    const auto text = RunBck({"info", archive()});
    EXPECT_EQ(text.exitCode, 0) << text.err;
    EXPECT_TRUE(Contains(text.out, "Title:      Weekly\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "Files:      2\n")) << text.out;
    EXPECT_TRUE(Contains(text.out, "2020-06-15 12:00:02  3  /d/small.dbf\n")) << text.out;

    const auto json = RunBck({"info", archive(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json info = nlohmann::json::parse(json.out);
    EXPECT_EQ(info["title"], "Weekly");
    EXPECT_EQ(info["file_count"], 2);
    // The total counts the list as well as the data: 49162 + 3 + 56 bytes of list = 49221. Leaving
    // the list out would disagree with the header's total.
    EXPECT_EQ(info["total_size"], static_cast<std::int64_t>(big.size() + 3 + details.size()));
    ASSERT_EQ(info["details"].size(), 2u);
    EXPECT_EQ(info["details"][0]["path"], "/d/big.dbf");
    EXPECT_EQ(info["details"][0]["dos_time"], kDate);
    EXPECT_EQ(info["details"][0]["size"], static_cast<std::int64_t>(big.size()));

    // Names are bytes, not always UTF-8: the JSON stays valid.
    ArchiveBuilder("caf\xE9").details("/d/caf\xE9\t1=2\r\n").end().writeTo(archive());
    // The byte E9 stands alone in both the title and the path. The parser rejects invalid UTF-8,
    // so parsing already proves the output valid; the path then shows U+FFFD (EF BF BD) in its
    // place. The list names a file the archive does not hold, which info accepts.
    const auto latin = RunBck({"info", archive(), "--json"});
    ASSERT_EQ(latin.exitCode, 0) << latin.err;
    EXPECT_EQ(nlohmann::json::parse(latin.out)["details"][0]["path"], "/d/caf\xEF\xBF\xBD");
}

// A header that says "2 GiB or more": the total comes from the list's sizes,
// or is given as the least it can be; never as a wrapped number.
TEST_F(BckTest, InfoGivesTotalsOfTwoGiBOrMore)
{
    const std::string list = "/d/a.img\t" + std::to_string(kDate) + "=3000000000\r\n/d/b.img\t" +
                             std::to_string(kDate) + "=5000000000\r\n";
    // Both sizes are beyond 32 bits together, and the list's own length is added as in any other
    // total. The sum must be 64-bit from the start, or the expectation itself would wrap.
    const std::int64_t sum = 8'000'000'000 + static_cast<std::int64_t>(list.size());
    // totals() takes the total first and the file count second. The archive holds no file entries,
    // so the sizes can come from nowhere but the list.
    ArchiveBuilder("Big").totals(kSaturatedTotal, 2).details(list).end().writeTo(archive());
    const auto json = RunBck({"info", archive(), "--json"});
    ASSERT_EQ(json.exitCode, 0) << json.err;
    const nlohmann::json info = nlohmann::json::parse(json.out);
    EXPECT_EQ(info["total_size"], sum);
    // An exact total and a lower bound exclude each other: here the sum is known, so the bound's
    // key is absent, while the archive below without a list has a null total and the bound.
    EXPECT_FALSE(info.contains("total_size_at_least"));
    EXPECT_EQ(info["details"][1]["size"], 5'000'000'000);
    EXPECT_TRUE(Contains(RunBck({"info", archive()}).out,
                         "Total size: " + std::to_string(sum) + " bytes (file data and file-details list)\n"));

    // Without a list nothing refines the saturated header value, so 2147483647 is all that can be
    // promised.
    ArchiveBuilder("Big").totals(kSaturatedTotal, 2).end().writeTo(archive());
    const nlohmann::json bare = nlohmann::json::parse(RunBck({"info", archive(), "--json"}).out);
    EXPECT_TRUE(bare["total_size"].is_null());
    EXPECT_EQ(bare["total_size_at_least"], kSaturatedTotal);
    const auto text = RunBck({"info", archive()});
    EXPECT_TRUE(Contains(text.out, "Total size: at least 2147483647 bytes (")) << text.out;

    // A damaged header and a line with a negative size show no negative number.
    ArchiveBuilder("Bad").totals(-5, 1).details("/d/a.img\t1=-5\r\n").end().writeTo(archive());
    const nlohmann::json bad = nlohmann::json::parse(RunBck({"info", archive(), "--json"}).out);
    EXPECT_TRUE(bad["total_size"].is_null());
    // The header's -5 is no usable bound, so the least possible total falls back to 0. The text
    // form says "unknown" instead of printing that 0.
    EXPECT_EQ(bad["total_size_at_least"], 0);
    EXPECT_TRUE(bad["details"][0]["size"].is_null());
    EXPECT_TRUE(Contains(RunBck({"info", archive()}).out, "Total size: unknown (the header's total is damaged)\n"));
}

// Failures met while reading exit with 1 and a wrong command line with 2; the last check covers
// the second kind.
TEST_F(BckTest, InfoFailures)
{
    const auto missing = RunBck({"info", dir.file("none.bck")});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.err, "bck: Cannot read archive: " + dir.file("none.bck") + ": No such file or directory\n");

    // An archive begins with its title's length as a 32-bit little-endian number. Read that way,
    // "Dear" would announce a title of 1918985540 bytes.
    testutil::WriteFileBytes(archive(), ByteBuilder().text("Dear Sir, ...").data());
    const auto letter = RunBck({"info", archive()});
    EXPECT_EQ(letter.exitCode, 1);
    EXPECT_TRUE(Contains(letter.err, "bck: Invalid archive type: " + archive())) << letter.err;
    EXPECT_EQ(letter.out, "");

    Bytes damaged = ArchiveBuilder("T").details(std::string(100, 'x')).end().single();
    // Counted from the end: four bytes of end-of-archive record, four of the zero length that
    // closes the segment, then the chunk's last four, its Adler-32. The flip hits that check value
    // and leaves all lengths intact, so the error must come from decompression and not from the
    // layout.
    damaged[damaged.size() - 12] ^= 0xFF;
    testutil::WriteFileBytes(archive(), damaged);
    const auto six = RunBck({"info", archive()});
    EXPECT_EQ(six.exitCode, 1);
    EXPECT_TRUE(Contains(six.err, "bck: Compression error: ")) << six.err;

    EXPECT_EQ(RunBck({"info"}).exitCode, 2);
}

TEST_F(BckTest, ListWalksEveryVolume)
{
    const auto list = RunBck({"list", archive()});
    EXPECT_EQ(list.exitCode, 0) << list.err;
    // Sizes are right-aligned, so the padding in this text fits a five-digit size: nine spaces
    // before 49162 take the same width as thirteen before 3.
    EXPECT_EQ(list.out, "2020-06-15 12:00:02         " + std::to_string(big.size()) +
                            "  /d/big.dbf\n2020-06-15 12:00:02             3  /d/small.dbf\n");

    // Only the end of big.dbf and small.dbf lie in volume 3. Listing still needs it, because
    // entries are found by walking from one to the next.
    std::filesystem::remove(VolumeName(archive(), 3));
    const auto missing = RunBck({"list", archive()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.err, "Volume 3 is missing: " + VolumeName(archive(), 3))) << missing.err;
}

TEST_F(BckTest, VerifyPassesOnlyCompleteUndamagedArchives)
{
    const auto good = RunBck({"verify", archive()});
    EXPECT_EQ(good.exitCode, 0) << good.err;
    // The same total as info's, which counts the file-details list too.
    EXPECT_EQ(good.out, "Archive complete and undamaged: 2 files, " + std::to_string(big.size() + 3 + details.size()) +
                            " bytes (file data and file-details list), 3 volumes\n");
    EXPECT_TRUE(Contains(RunBck({"info", archive()}).out,
                         "Total size: " + std::to_string(big.size() + 3 + details.size()) +
                             " bytes (file data and file-details list)\n"));

    const Bytes a = testutil::RecordBytes(2 * kChunkSize);
    // The segment holds two chunks and ends in a four-byte zero length. Thirty bytes from the end
    // is thus inside chunk 2's compressed data, ahead of its check value, and chunk 1 stays whole;
    // the message has to name chunk 2.
    Bytes damagedSegment = testutil::EncodeSegment(a);
    damagedSegment[damagedSegment.size() - 30] ^= 0x10;
    // `expected` is a part of standard error, so a case may leave out the wording around it.
    struct Case {
        const char* what;
        Bytes archive;
        const char* expected;
    };
    // The cases below cut this archive short: 4 bytes take away just the end-of-archive record, 20
    // reach back into the segment of b.dbf.
    const Bytes whole = ArchiveBuilder("T").file("/d/a.dbf", kDate, a).file("/d/b.dbf", kDate, {1}).end().single();
    // Each archive has one defect, so the message can be pinned to it. Where totals() is called,
    // the header is set by hand: totals(5, 1) claims 5 bytes while the one entry holds 1. The list
    // lines carry the date 1 although the entries have kDate; the disagreement expected in those
    // cases is over name, size or number of lines.
    const Case cases[] = {
        {"damaged chunk", ArchiveBuilder("T").file("/d/ok.dbf", kDate, {1}).entry("/d/a.dbf", kDate).raw(damagedSegment).end().single(),
         "entry \"/d/a.dbf\": chunk 2 is not a sound zlib stream"},
        {"no end record", Bytes(whole.begin(), whole.end() - 4),
         "entry \"/d/b.dbf\": the archive ends after this entry, before its end-of-archive record"},
        {"cut in a segment", Bytes(whole.begin(), whole.end() - 20), "entry \"/d/b.dbf\": the archive ends inside a data segment"},
        {"data after the end", ArchiveBuilder("T").end().raw({0}).single(), "data follow the end-of-archive record"},
        {"wrong marker", ArchiveBuilder("T").entry("/d/m.dbf", kDate).raw(ByteBuilder().text("EC2 ").i32(0).data()).end().single(),
         "entry \"/d/m.dbf\": the data segment does not begin with its marker"},
        {"oversized record", ArchiveBuilder("T").entry("/d/o.dbf", kDate).raw(ByteBuilder().marker().i32(16385).data()).end().single(),
         "entry \"/d/o.dbf\": chunk 1 has an impossible length 16385"},
        {"cut header", Bytes{5, 0, 0, 0, 'x'}, "Cannot read archive: "},
        // What the archive says of itself must hold too.
        {"file count", ArchiveBuilder("T").totals(1, 2).file("/d/a.dbf", kDate, {1}).end().single(),
         "the header counts 2 files, the archive holds 1"},
        {"total size", ArchiveBuilder("T").totals(5, 1).file("/d/a.dbf", kDate, {1}).end().single(),
         "the header gives a total of 5 bytes, the entries hold 1"},
        {"invalid date", ArchiveBuilder("T").file("/d/a.dbf", 0x7FFFFFFF, {1}).end().single(),
         "entry \"/d/a.dbf\": its date-time 2147483647 is no valid DOS date-time"},
        {"details line of another file",
         ArchiveBuilder("T").details("/d/x.dbf\t1=1\r\n").file("/d/a.dbf", kDate, {1}).end().single(),
         "entry \"/d/a.dbf\": its file-details line \"/d/x.dbf\\t1=1\" does not agree with it"},
        {"details line of another size",
         ArchiveBuilder("T").details("/d/a.dbf\t1=2\r\n").file("/d/a.dbf", kDate, {1}).end().single(),
         "does not agree with it (1 bytes)"},
        {"details line missing",
         ArchiveBuilder("T").details("/d/a.dbf\t1=1\r\n").file("/d/a.dbf", kDate, {1}).file("/d/b.dbf", kDate, {2}).end().single(),
         "entry \"/d/b.dbf\": the file-details list has no line for it"},
        {"details line too many",
         ArchiveBuilder("T").details("/d/a.dbf\t1=1\r\n/d/b.dbf\t1=1\r\n").file("/d/a.dbf", kDate, {1}).end().single(),
         "the file-details list names 2 files, the archive holds 1"},
        {"compressed chunk of nothing",
         ArchiveBuilder("T").totals(0, 1).entry("/d/e.dbf", kDate).raw(ByteBuilder().marker().i32(8).bytes({0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}).i32(0).data()).end().single(),
         "entry \"/d/e.dbf\": chunk 1 decodes to nothing"},
    };
    for (const Case& c : cases) {
        testutil::WriteFileBytes(archive(), c.archive);
        // The fixture's volumes 2 and 3 may still lie beside the archive; these cases are built as
        // single volumes and do not ask for them.
        const auto r = RunBck({"verify", archive()});
        EXPECT_EQ(r.exitCode, 1) << c.what;
        EXPECT_TRUE(Contains(r.err, c.expected)) << c.what << ": " << r.err;
        // On standard output only what the walk past the damage found.
        std::istringstream lines(r.out);
        // rfind(text, 0) == 0 tests for a prefix. Any other line fails the case, above all the
        // "Archive complete and undamaged" one.
        for (std::string line; std::getline(lines, line);)
            EXPECT_TRUE(line.rfind("damaged  ", 0) == 0 || line.rfind("lost     ", 0) == 0 ||
                        line.rfind("region   ", 0) == 0 || line.rfind("Damage: ", 0) == 0 ||
                        line.rfind("bck restore --salvage", 0) == 0)
                << c.what << ": " << line;
    }
}

// A volume that goes on in itself, or in any volume but the next, is damage:
// the walk ends instead of reading in circles.
TEST_F(BckTest, VolumesThatDoNotGoOnInTheNextAreDamage)
{
    // In turn: the volume itself, one that skips a volume, and the right name with a character too
    // many. The fixture's volume 3 exists, so the second must be refused for its number and not
    // for a missing file.
    for (const std::string wrong : {"NEXT:DISK001", "NEXT:DISK003", "NEXT:DISK002x"}) {
        // The single break gives two volumes, and the first one ends by naming DISK002. Only this
        // one is written.
        Bytes v1 = ArchiveBuilder("T").file("/d/a.dbf", kDate, big, {1}).end().volumes()[0];
        const std::string good = "NEXT:DISK002";
        auto it = std::search(v1.begin(), v1.end(), good.begin(), good.end());
        ASSERT_NE(it, v1.end());
        // Same length for the first two; the third grows the record by one byte.
        const auto at = it - v1.begin();
        // The name is preceded by its four-byte length, so both go: 4 + 12 bytes. `at` is an index
        // because erase and insert invalidate iterators into the vector.
        v1.erase(v1.begin() + at - 4, v1.begin() + at + static_cast<std::ptrdiff_t>(good.size()));
        const Bytes record = ByteBuilder().lenText(wrong).data();
        // The new record carries its own correct length, 13 for "NEXT:DISK002x", so the layout
        // stays sound and the name alone is wrong.
        v1.insert(v1.begin() + at - 4, record.begin(), record.end());
        testutil::WriteFileBytes(archive(), v1);
        for (const char* command : {"list", "verify"}) {
            const auto r = RunBck({command, archive(), "--yes"});
            EXPECT_EQ(r.exitCode, 1) << command << " " << wrong;
            EXPECT_TRUE(Contains(r.err, "Invalid archive type")) << r.err;
        }
        const auto restored = RunBck({"restore", archive(), "--to", out(), "--yes"});
        EXPECT_EQ(restored.exitCode, 1) << wrong;
        // Volume 1 does hold the first part of a.dbf, so this shows that the partial file is not
        // left behind.
        EXPECT_EQ(testutil::FilesBelow(out()), std::vector<std::string>{}) << wrong;
    }
}

// Chunks stored raw carry no check value: verify says how many it could not check.
TEST_F(BckTest, VerifyCountsTheChunksItCannotCheck)
{
    // Two full chunks and a five-byte one. The full ones are stored raw and carry no check value;
    // the short one is not among those reported, hence "2 of 3".
    const Bytes random = testutil::RandomBytes(2 * kChunkSize + 5);
    ArchiveBuilder("T", backup::clNone).file("/d/r.bin", kDate, random).end().writeTo(archive());
    const auto r = RunBck({"verify", archive()});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_TRUE(Contains(r.out, "2 of 3 chunks are stored uncompressed and could not be checked (bck compare can)\n")) << r.out;
}

TEST_F(BckTest, RestoreIntoAFolderWithModesAndVolumes)
{
    // With --full-path the stored path is rebuilt below the target, so /d/big.dbf lands in
    // out()/d. Without it only the file name is used, as the later tests expect.
    const auto r = RunBck({"restore", archive(), "--to", out(), "--full-path", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Restore successfully finished, 2 files of 2 restored\n");
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/d/big.dbf"), big);
    // The date is the archived one, not the time of the restore.
    EXPECT_EQ(FileAge(out() + "/d/small.dbf"), kDate);

    // "no-overwrite" keeps what is there; without --yes and without a terminal
    // the later volumes are still taken from beside the first.
    testutil::WriteFileBytes(out() + "/d/small.dbf", {9});
    // The trailing slash must make no difference to the target. big.dbf is still there from the
    // first run, so both files are kept: "0 files of 2" is a success and exits with 0.
    const auto keep = RunBck({"restore", archive(), "--to", out() + "/", "--full-path", "--mode", "no-overwrite"});
    EXPECT_EQ(keep.exitCode, 0) << keep.err;
    EXPECT_EQ(keep.out, "Restore successfully finished, 0 files of 2 restored\n");
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/d/small.dbf"), (Bytes{9}));

    EXPECT_EQ(RunBck({"restore", archive(), "--mode", "sometimes"}).exitCode, 2);
}

// What a restore could not give back is said, though the files are whole:
// here an attributes entry whose only chunk is damaged leaves them private.
TEST_F(BckTest, RestoreSaysWhatItCouldNotGiveBack)
{
    // The length 6 matches the six bytes that follow, so the walk can pass over this entry; only
    // its content cannot be decoded.
    const Bytes broken = ByteBuilder().marker().i32(6).bytes({0x78, 0x01, 0xff, 0xff, 0xff, 0xff}).i32(0).data();
    ArchiveBuilder("Attrs").file("/d/a.txt", kDate, {'a'}).entry("FILE:ATTR", kDate).raw(broken).end().writeTo(
        dir.file("attrs.bck"));
    const auto r = RunBck({"restore", dir.file("attrs.bck"), "--to", out(), "--full-path", "--yes"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "Restore successfully finished, 1 file of 1 restored\n");
    // Compared whole, so the warning is the sole message. The attributes entry is not counted as a
    // file either: "1 file of 1".
    EXPECT_EQ(r.err, "bck: warning: The attributes entry is damaged; the restored files are left private\n");
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/d/a.txt"), (Bytes{'a'}));
}

TEST_F(BckTest, RestoreFailuresAreClearAndLeaveNoPartialFiles)
{
    // big.dbf begins in volume 1 and goes on in volume 2, so the run fails in the middle of a file
    // it has started on.
    std::filesystem::remove(VolumeName(archive(), 2));
    const auto missing = RunBck({"restore", archive(), "--to", out()});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_TRUE(Contains(missing.err, "bck: Volume 2 is missing: " + VolumeName(archive(), 2) + "\n")) << missing.err;
    EXPECT_TRUE(Contains(missing.err, "bck: Restore failed or user has canceled\n")) << missing.err;
    EXPECT_EQ(testutil::FilesBelow(out()), std::vector<std::string>{});

    // A refused entry is named, the next one is restored, and the run fails.
    const std::string later = dir.file("later.dbf");
    // Without --to a file goes back to its stored absolute path. The second name therefore lies in
    // the test's own folder, where its restore does no harm.
    ArchiveBuilder("T").file("c:\\data\\a.dbf", kDate, {1}).file(later, kDate, {2}).end().writeTo(archive());
    const auto foreign = RunBck({"restore", archive()});
    EXPECT_EQ(foreign.exitCode, 1);
    EXPECT_TRUE(Contains(foreign.err, "bck: Cannot restore \"c:\\data\\a.dbf\": it is not an absolute path of this system"))
        << foreign.err;
    EXPECT_TRUE(Contains(foreign.err, "bck: Cannot read file: 1 entry could not be restored\n")) << foreign.err;
    EXPECT_FALSE(Contains(foreign.out, "successfully")) << foreign.out;
    EXPECT_EQ(testutil::ReadFileBytes(later), Bytes{2});

    // A target folder that cannot be made is a failure, not a success.
    testutil::WriteFileBytes(dir.file("plain"), {1});
    // A regular file in the folder's place, and a path under /proc, where no folder can be made
    // even by root.
    for (const std::string& to : {dir.file("plain"), std::string("/proc/no-such/x")}) {
        const auto blocked = RunBck({"restore", archive(), "--to", to});
        EXPECT_EQ(blocked.exitCode, 1) << to;
        EXPECT_TRUE(Contains(blocked.err, "Cannot restore into")) << blocked.err;
    }

    Bytes segment = testutil::EncodeSegment(testutil::RecordBytes(1000));
    // Past the four-byte closing zero and the four-byte check value, this hits the end of the
    // compressed data. The 1000 bytes make a single chunk, so no part of the file can be kept.
    segment[segment.size() - 10] ^= 0xFF;
    ArchiveBuilder("T").entry("/d/x.dbf", kDate).raw(segment).end().writeTo(archive());
    const auto six = RunBck({"restore", archive(), "--to", out()});
    EXPECT_EQ(six.exitCode, 1);
    EXPECT_TRUE(Contains(six.err, "bck: Compression error: " + out() + "/x.dbf: a chunk of its data is damaged\n"))
        << six.err;
    EXPECT_EQ(testutil::FilesBelow(out()), std::vector<std::string>{});

    const auto none = RunBck({"restore", dir.file("none.bck")});
    EXPECT_EQ(none.exitCode, 1);
    EXPECT_TRUE(Contains(none.err, "Cannot read archive: " + dir.file("none.bck"))) << none.err;
}

// The dry run tells what the real run does: a folder where a file would go
// is refused by both.
TEST_F(BckTest, DryRunRefusesWhatTheRealRunCannotWrite)
{
    // The folder takes the very name small.dbf would get without --full-path. big.dbf has a free
    // name and must still be announced.
    std::filesystem::create_directories(out() + "/small.dbf");
    const auto dry = RunBck({"restore", archive(), "--to", out(), "--dry-run", "--yes"});
    EXPECT_EQ(dry.exitCode, 1) << dry.err;
    EXPECT_TRUE(Contains(dry.out, "refuse   " + out() + "/small.dbf (a folder stands there)\n")) << dry.out;
    EXPECT_TRUE(Contains(dry.out, "restore  " + out() + "/big.dbf\n")) << dry.out;

    const auto real = RunBck({"restore", archive(), "--to", out(), "--yes"});
    EXPECT_EQ(real.exitCode, 1);
    EXPECT_TRUE(Contains(real.err, "Is a directory")) << real.err;
    // The refusal leaves the folder standing; a restore does not replace it by the file.
    EXPECT_TRUE(std::filesystem::is_directory(out() + "/small.dbf"));
}

// Two files of one name into one folder without --full-path: the dry run and
// the run name both stored names and the copy that stands; the mode decides.
TEST_F(BckTest, NamesThatMeetInOneFolderAreTold)
{
    // The copy from /y is both the later entry and the newer file, so the default mode keeps it on
    // either ground.
    ArchiveBuilder("T")
        .file("/x/report.txt", testutil::Dos(2020, 1, 1, 0, 0, 0), {1})
        .file("/y/report.txt", testutil::Dos(2020, 2, 1, 0, 0, 0), {2})
        .end()
        .writeTo(archive());
    const std::string line = "  " + out() + "/report.txt: \"/x/report.txt\" and \"/y/report.txt\" have the same name; ";
    const std::string heading = "Files of the same name went into one folder (--full-path keeps them apart):\n";

    const auto dry = RunBck({"restore", archive(), "--to", out(), "--dry-run"});
    EXPECT_EQ(dry.exitCode, 0) << dry.err;
    EXPECT_TRUE(Contains(dry.err, heading + line + "the copy of \"/y/report.txt\" is kept\n")) << dry.err;
    // A dry run does not even create the target folder.
    EXPECT_FALSE(std::filesystem::exists(out()));

    const auto real = RunBck({"restore", archive(), "--to", out()});
    EXPECT_EQ(real.exitCode, 0) << real.err;
    EXPECT_TRUE(Contains(real.err, heading + line + "the copy of \"/y/report.txt\" is kept\n")) << real.err;
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/report.txt"), Bytes{2});

    // No Overwrite keeps the first copy, in both.
    std::filesystem::remove_all(out());
    // The dry run has to come first: it writes nothing, so the real run still meets an empty
    // place. The other way round it would find report.txt there already.
    for (const bool dryRun : {true, false}) {
        std::vector<std::string> args{"restore", archive(), "--to", out(), "--mode", "no-overwrite"};
        if (dryRun)
            args.push_back("--dry-run");
        const auto kept = RunBck(args);
        EXPECT_EQ(kept.exitCode, 0) << kept.err;
        EXPECT_TRUE(Contains(kept.err, line + "the copy of \"/x/report.txt\" is kept\n")) << dryRun << kept.err;
    }
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/report.txt"), Bytes{1});
    // A folder of its own, where x/report.txt and y/report.txt no longer meet and nothing is
    // reported.
    EXPECT_FALSE(Contains(RunBck({"restore", archive(), "--to", out() + "-full", "--full-path"}).err, "same name"));
}

// Names are bytes: one that is no UTF-8 is given in JSON readable and, beside
// it, as its bytes in base64, so that two names never print the same.
TEST_F(BckTest, JsonKeepsEveryByteOfANameThatIsNoUtf8)
{
    // The names differ in the one byte E9 against "e". The string escape ends at the dot; a hex
    // digit right after \xE9 would become part of it.
    ArchiveBuilder("T").file("/d/caf\xE9.dbf", kDate, {1}).file("/d/cafe.dbf", kDate, {2}).end().writeTo(archive());
    const auto r = RunBck({"list", archive(), "--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    std::vector<nlohmann::json> lines;
    std::size_t start = 0;
    // The output is one JSON document per line. A newline inside a string would be escaped, so a
    // raw one always marks the end of a document.
    while (start < r.out.size()) {
        const std::size_t end = r.out.find('\n', start);
        lines.push_back(nlohmann::json::parse(r.out.substr(start, end - start)));
        start = end + 1;
    }
    // Two files but three lines: the output has one more line, whose content is not checked here.
    ASSERT_EQ(lines.size(), 3u);
    // Eleven bytes give 16 characters with one "=". Had the replacement character been encoded
    // instead of the raw byte, there would be thirteen bytes and 20 characters.
    EXPECT_EQ(lines[0]["name_base64"], "L2QvY2Fm6S5kYmY=");  // "/d/caf\xE9.dbf"
    EXPECT_FALSE(lines[1].contains("name_base64")) << "valid UTF-8 needs no second form";
}
