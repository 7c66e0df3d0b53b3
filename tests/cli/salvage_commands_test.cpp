// bck restore --salvage, verify past damage and a plain restore's words about
// damage: what they print, where files go, and their exit status.
#include "archive_builder.h"
#include "format/archive_format.h"
#include "run_program.h"
#include "test_util.h"
#include "tree_util.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

// Runs the program as a separate process on archives that have been damaged on purpose, and checks
// its exit status, its messages and the files it leaves. The fixture writes an archive of two
// files and keeps its bytes in memory; a test changes those bytes, writes them back over the
// archive and then runs commands on it. Other tests let the program make the archive and damage
// that. Output folders are removed between runs where a leftover file could pass for a result.
// Damage met by verify or a salvage gives exit status 1, wrong usage 2.
const std::int32_t kDate = testutil::Dos(2021, 3, 4, 5, 6, 8);

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Reads one object from each line. The newline that ends the output adds no element, but a blank
// or plain text line makes parse throw and fails the test. Empty output gives an empty vector, so
// callers check the size before indexing.
std::vector<nlohmann::json> JsonLines(const std::string& out)
{
    std::vector<nlohmann::json> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        lines.push_back(nlohmann::json::parse(line));
    return lines;
}

class BckSalvage : public ::testing::Test {
protected:
    BckSalvage()
    {
        // The order matters: big.dbf must come first, because SecondChunk and SecondEntry walk the
        // archive from its start and count on it.
        ArchiveBuilder().file("/d/big.dbf", kDate, big).file("/d/small.txt", kDate, small).end().writeTo(archive());
        bytes = testutil::ReadFileBytes(archive());
    }
    // Reads the little-endian 32-bit length at an offset and drops its sign, so that a negative
    // length can be stepped over like a positive one. The top byte is widened to unsigned first,
    // as shifting a value of 128 or more by 24 would overflow an int.
    std::size_t Record(std::size_t at) const
    {
        const auto n = static_cast<std::int32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                                 static_cast<std::uint32_t>(bytes[at + 3]) << 24);
        return static_cast<std::size_t>(std::abs(n));
    }
    // The offset of big.dbf's second chunk payload.
    std::size_t SecondChunk() const
    {
        // Steps over the leading record: 4 bytes of length, its contents and 8 bytes more, hence
        // 12. The next line passes big.dbf's own record in the same way, which leaves the offset
        // at the length of its first chunk.
        std::size_t at = 12 + Record(0);
        at += 4 + Record(at) + 8;
        // Passes the first chunk with its length, then the 4 length bytes of the second.
        return at + 4 + Record(at) + 4;
    }
    // The offset of small.txt's entry head.
    std::size_t SecondEntry() const
    {
        std::size_t at = 12 + Record(0);
        at += 4 + Record(at) + 8;
        // Chunks follow one another until a length of zero ends the file; the 4 bytes of that zero
        // are stepped over in the return.
        while (Record(at) != 0)
            at += 4 + Record(at);
        return at + 4;
    }
    testutil::ProgramResult Bck(const std::vector<std::string>& args) { return testutil::RunProgram(BCK_PATH, args); }
    std::string archive() const { return dir.file("a.bck"); }
    // Without a name this is the output folder itself with a slash at its end. It builds a path
    // and creates nothing.
    std::string out(const std::string& name = {}) const { return dir.file("out/" + name); }

    testutil::TempDir dir;
    // Three full chunks and a tail of 100 bytes, so the second chunk has intact data on both
    // sides: 49252 bytes with chunks of 16384.
    const Bytes big = testutil::RecordBytes(3 * kChunkSize + 100);
    const Bytes small = {'h', 'i'};
    Bytes bytes;
};

}  // namespace

TEST_F(BckSalvage, DamagedChunkGoesBesideAndTheRestIsRestored)
{
    // One flipped bit inside the packed data, past the length, so the walk from chunk to chunk
    // still works and just this chunk is lost.
    bytes[SecondChunk() + 6] ^= 0x40;
    testutil::WriteFileBytes(archive(), bytes);

    const auto plain = Bck({"restore", archive(), "--to", out()});
    EXPECT_EQ(plain.exitCode, 1);
    const std::size_t failed = plain.err.find("Restore failed or user has canceled\n");
    // Must end the test here, since substr below throws when given npos. Searching from this
    // position also proves that the place of the damage is told after the failure message.
    ASSERT_NE(failed, std::string::npos) << plain.err;
    EXPECT_TRUE(Contains(plain.err.substr(failed), "The archive is damaged in " + archive() + " at offset ")) << plain.err;
    EXPECT_TRUE(Contains(plain.err, "bck restore --salvage")) << plain.err;

    // Clears what the plain restore may have left, so that the files checked below come from the
    // salvage.
    fs::remove_all(out());
    const auto salvage = Bck({"restore", archive(), "--to", out(), "--salvage"});
    EXPECT_EQ(salvage.exitCode, 1) << salvage.err;
    EXPECT_TRUE(Contains(salvage.out, "damaged  /d/big.dbf: lost bytes 16384-32767")) << salvage.out;
    EXPECT_TRUE(Contains(salvage.out, "written as " + out("big.dbf.damaged"))) << salvage.out;
    EXPECT_TRUE(Contains(salvage.out, "Salvage: 1 file restored")) << salvage.out;
    EXPECT_EQ(testutil::ReadFileBytes(out("small.txt")), small);
    EXPECT_FALSE(fs::exists(out("big.dbf")));
    Bytes expected = big;
    // The lost chunk is filled with zeros and the data after it keep their offsets: bytes 16384 to
    // 32767 are zero, the rest equals the original.
    std::fill_n(expected.begin() + kChunkSize, kChunkSize, 0);
    EXPECT_EQ(testutil::ReadFileBytes(out("big.dbf.damaged")), expected);

    // Again: the damaged copy takes the next free name; --json tells it.
    const auto json = Bck({"restore", archive(), "--to", out(), "--salvage", "--json"});
    EXPECT_EQ(json.exitCode, 1);
    const auto lines = JsonLines(json.out);
    // One line for the damaged file and one for the totals; the file restored whole gets no line
    // of its own.
    ASSERT_EQ(lines.size(), 2u) << json.out;
    EXPECT_EQ(lines[0]["type"], "damaged");
    EXPECT_EQ(lines[0]["written_as"], out("big.dbf.damaged.2"));
    EXPECT_EQ(lines[0]["lost"][0]["offset"], kChunkSize);
    EXPECT_EQ(lines[1]["type"], "damage");
    EXPECT_EQ(lines[1]["damaged"], 1);
    EXPECT_EQ(lines[1]["files_whole"], 1);

    const auto verify = Bck({"verify", archive()});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_TRUE(Contains(verify.out, "damaged  /d/big.dbf: lost bytes 16384-32767")) << verify.out;
    EXPECT_TRUE(Contains(verify.out, "Damage: 1 file whole, 1 damaged file")) << verify.out;
    // The summary stays the last JSON line, with the damage in it.
    const auto verifyJson = JsonLines(Bck({"verify", archive(), "--json"}).out);
    // With fewer than two lines, size() - 2 below would wrap around and index far outside the
    // vector.
    ASSERT_GE(verifyJson.size(), 2u);
    EXPECT_EQ(verifyJson[verifyJson.size() - 2]["type"], "damaged");
    EXPECT_EQ(verifyJson.back()["type"], "summary");
    EXPECT_EQ(verifyJson.back()["damage"]["damaged"], 1);
}

// Bytes a plain restore passes over: every file whole, exit 0, and a warning.
TEST_F(BckSalvage, StrayBytesBetweenEntriesAreWarnedOf)
{
    const std::size_t second = SecondEntry();
    // The stray bytes start exactly where small.txt's entry head was, so the same offset is the
    // one both commands must report.
    bytes.insert(bytes.begin() + static_cast<std::ptrdiff_t>(second), 12, 0xFF);
    testutil::WriteFileBytes(archive(), bytes);
    const auto plain = Bck({"restore", archive(), "--to", out()});
    EXPECT_EQ(plain.exitCode, 0) << plain.err;
    EXPECT_TRUE(Contains(plain.err, "at offset " + std::to_string(second) + " (12 bytes")) << plain.err;
    EXPECT_TRUE(Contains(plain.err, "bck verify")) << plain.err;
    EXPECT_EQ(testutil::ReadFileBytes(out("small.txt")), small);

    const auto salvage = Bck({"restore", archive(), "--to", dir.file("out2"), "--salvage"});
    // Unlike the plain restore, the salvage counts the passed-over region as damage and fails,
    // although no file is harmed.
    EXPECT_EQ(salvage.exitCode, 1);
    EXPECT_TRUE(Contains(salvage.out, "region   " + archive() + " at offset " + std::to_string(second) + ", 12 bytes"))
        << salvage.out;
}

// A stored chunk has no check of its own: the file's checksum catches a
// flipped byte there, and verify and the salvage name the file alike.
TEST_F(BckSalvage, StoredChunkThatFailsItsChecksumGoesBeside)
{
    const std::string src = dir.file("src");
    // Random data do not compress, so the chunks lie in the archive as they are and can be found
    // by searching for their contents.
    const Bytes random = testutil::RandomBytes(3 * kChunkSize, 9);
    testutil::WriteTreeFile(src, "r.bin", random);
    testutil::WriteTreeFile(src, "t.txt", small);
    testutil::WriteTreeFile(src, "u.txt", small);
    const std::string stored = dir.file("r.bck");
    ASSERT_EQ(Bck({"backup", stored, src + "/*", "-q"}).exitCode, 0);
    Bytes b = testutil::ReadFileBytes(stored);
    // The first 64 bytes of the second chunk are enough to find it; the flipped byte is the
    // eleventh of that chunk.
    const auto at = std::search(b.begin(), b.end(), random.begin() + kChunkSize, random.begin() + kChunkSize + 64);
    ASSERT_NE(at, b.end()) << "the chunk is stored raw";
    at[10] ^= 0x01;
    testutil::WriteFileBytes(stored, b);

    const auto verify = Bck({"verify", stored});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_TRUE(Contains(verify.out, "damaged  " + src + "/r.bin: its data do not agree with its checksum")) << verify.out;
    // The two are t.txt and u.txt; r.bin is reported as damaged instead.
    EXPECT_TRUE(Contains(verify.out, "2 files held to their checksums")) << verify.out;

    const auto salvage = Bck({"restore", stored, "--to", out(), "--salvage", "--json"});
    EXPECT_EQ(salvage.exitCode, 1) << salvage.err;
    const auto lines = JsonLines(salvage.out);
    ASSERT_EQ(lines.size(), 2u) << salvage.out;
    EXPECT_EQ(lines[0]["type"], "damaged");
    EXPECT_EQ(lines[0]["name"], src + "/r.bin");
    EXPECT_EQ(lines[0]["checksum_fails"], true);
    EXPECT_EQ(lines[0]["written_as"], out("r.bin.damaged"));
    EXPECT_EQ(lines[1]["checksums"], "checked");
    EXPECT_EQ(lines[1]["files_restored"], 2);
    EXPECT_EQ(testutil::ReadFileBytes(out("t.txt")), small);
    EXPECT_FALSE(fs::exists(out("r.bin")));
    // No chunk is lost here, so the copy has its full length, with the wrong byte still in it.
    EXPECT_EQ(fs::file_size(out("r.bin.damaged")), random.size());

    // A plain restore holds the file back until the checksums at the end:
    // it is not restored, named, and the salvage is suggested.
    fs::remove_all(out());
    const auto plain = Bck({"restore", stored, "--to", out()});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(Contains(plain.err, "Not restored:\n  " + out("r.bin") + ": its data do not agree with its checksum"))
        << plain.err;
    EXPECT_TRUE(Contains(plain.err, "1 file disagrees with its checksum and was not restored; bck restore --salvage"))
        << plain.err;
    EXPECT_FALSE(Contains(plain.out, "successfully")) << plain.out;
    EXPECT_FALSE(fs::exists(out("r.bin")));
    EXPECT_EQ(testutil::ReadFileBytes(out("t.txt")), small);
}

// Volume 3 of several is gone: verify walks on past it and names what it
// cost, a plain restore suggests the salvage, and a salvage's dry run with
// --json keeps standard output to one JSON object a line.
TEST_F(BckSalvage, MissingVolumeIsPassedOverAndJsonStaysJson)
{
    const std::string src = dir.file("src");
    // Eight files of 20000 random bytes make 160000, which needs at least four volumes of 40000.
    // The third is therefore not the last, and there is data to find beyond the gap.
    for (int i = 0; i < 8; ++i)
        testutil::WriteTreeFile(src, "f" + std::to_string(i) + ".dat", testutil::RandomBytes(20000, 10 + i));
    const std::string split = dir.file("v.bck");
    ASSERT_EQ(Bck({"backup", split, src + "/*", "-q", "--volume-size", "40000"}).exitCode, 0);
    const std::string third = dir.file("v.003");
    ASSERT_TRUE(fs::exists(dir.file("v.004")));
    fs::remove(third);

    const auto verify = Bck({"verify", split, "-y"});
    EXPECT_EQ(verify.exitCode, 1);
    EXPECT_TRUE(Contains(verify.err, "Volume 3 is missing")) << verify.err;
    EXPECT_TRUE(Contains(verify.out, "region   " + third + ": the volume is missing")) << verify.out;
    EXPECT_TRUE(Contains(verify.out, "Damage: ")) << verify.out;

    const auto plain = Bck({"restore", split, "--to", out(), "-y"});
    EXPECT_EQ(plain.exitCode, 1);
    EXPECT_TRUE(Contains(plain.err, "bck restore --salvage passes over a missing volume")) << plain.err;

    fs::remove_all(out());
    const auto dry = Bck({"restore", split, "--to", out(), "-y", "--salvage", "--dry-run", "--json"});
    EXPECT_EQ(dry.exitCode, 1) << dry.err;
    // Holds because the folder was removed just before: the dry run must not even create it.
    EXPECT_FALSE(fs::exists(out()));
    const auto lines = JsonLines(dry.out);  // throws on a line that is not JSON
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["type"], "plan");
    EXPECT_EQ(lines.front()["action"], "restore");
    EXPECT_EQ(lines.back()["type"], "damage");
    EXPECT_EQ(lines.back()["dry_run"], true);
    EXPECT_GE(lines.back()["regions"], 1);
    EXPECT_TRUE(Contains(dry.err, "nothing was written")) << dry.err;
}

// Every name a damaged copy could take is taken: that file is passed over
// with a message, and the run goes on with the rest.
TEST_F(BckSalvage, NoFreeNameForADamagedCopyPassesOverThatFileOnly)
{
    bytes[SecondChunk() + 6] ^= 0x40;
    testutil::WriteFileBytes(archive(), bytes);
    fs::create_directories(out());
    testutil::WriteFileBytes(out("big.dbf.damaged"), {1});
    // With the plain .damaged name written above, this takes all 100 names: the numbered ones run
    // from 2 to 100.
    for (int k = 2; k <= 100; ++k)
        testutil::WriteFileBytes(out("big.dbf.damaged." + std::to_string(k)), {1});
    const auto salvage = Bck({"restore", archive(), "--to", out(), "--salvage"});
    EXPECT_EQ(salvage.exitCode, 1);
    EXPECT_TRUE(Contains(salvage.err, "every name for its damaged copy is taken")) << salvage.err;
    EXPECT_TRUE(Contains(salvage.out, "damaged  /d/big.dbf: lost bytes 16384-32767")) << salvage.out;
    EXPECT_EQ(testutil::ReadFileBytes(out("small.txt")), small);
    // The last name tried must not be overwritten for want of a free one.
    EXPECT_EQ(testutil::ReadFileBytes(out("big.dbf.damaged.100")), (Bytes{1}));
}

TEST_F(BckSalvage, JsonNeedsSalvage)
{
    // Exit status 2 marks wrong usage, as against 1 for a run that failed. The archive is intact
    // here, so the options alone cause it.
    EXPECT_EQ(Bck({"restore", archive(), "--to", out(), "--json"}).exitCode, 2);
}
