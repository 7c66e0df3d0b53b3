// Archives made to hurt: names of many thousand parts, volumes that name
// themselves, files that decode without end, links that lead out of the
// target folder, titles and details lists far beyond what a backup writes.
// Each must end in bounded time and memory with a clear failure, never a
// write outside the chosen folder.
#include "archive_builder.h"
#include "format/archive_format.h"
#include "read/archive_reader.h"
#include "component/backup.h"
#include "backup_peer.h"
#include "format/details_lines.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "platform/exceptions.h"

#include <filesystem>
#include <gtest/gtest.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::ByteBuilder;
using testutil::Bytes;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

const std::int32_t kDate = testutil::Dos(2022, 1, 2, 3, 4, 6);

class HostileArchive : public ::testing::Test {
protected:
    HostileArchive()
    {
        f.OnError = [this](TObject*, int code, const std::string&) { errors.push_back(code); };
        f.OnEntryError = [this](TObject*, const std::string& message) { refused.push_back(message); };
        f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
    }
    std::string P(const std::string& rel) const { return dir.file(rel); }

    testutil::TempDir dir;
    TScriptedHost host;
    TBackupFile f{nullptr, &host};
    std::vector<int> errors;
    std::vector<std::string> refused;
};

}  // namespace

// Within the 64 KiB a name may have, but far past what the system allows.
TEST_F(HostileArchive, NameOfThirtyThousandPartsIsRefusedWithoutMakingAFolder)
{
    std::string deep;
    for (int i = 0; i < 30'000; ++i)
        deep += "/a";
    ArchiveBuilder().file(deep + "/x.dbf", kDate, {1}).file("/ok.dbf", kDate, {2}).end().writeTo(P("a.bck"));
    f.RestoreFullPath = true;
    EXPECT_FALSE(f.Restore(P("a.bck"), P("out")));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_NE(refused[0].find("longer than the system allows"), std::string::npos);
    EXPECT_EQ(FilesBelow(P("out")), std::vector<std::string>{"ok.dbf"});
}

// A restored file may grow to the size its file-details line gives and no
// further; the disk is not filled on an archive's say-so. Without a line (or
// with one of another name) nothing bounds it.
TEST_F(HostileArchive, FileThatDecodesPastItsDetailsLineIsDamage)
{
    const auto line = [](const std::string& name, std::size_t size) {
        return name + "\t" + std::to_string(kDate) + "=" + std::to_string(size) + "\r\n";
    };
    const Bytes segment = testutil::EncodeSegment(Bytes(4 * 16384, 0));
    fs::create_directories(P("out"));
    WriteFileBytes(P("out/x.dbf"), {7});
    ArchiveBuilder().details(line("/x.dbf", 3 * 16384)).entry("/x.dbf", kDate).raw(segment).end().writeTo(P("a.bck"));
    EXPECT_FALSE(f.Restore(P("a.bck"), P("out")));
    EXPECT_EQ(errors, std::vector<int>{1});
    EXPECT_NE(f.ErrorDetail().find("grows past the 49152 bytes its file-details line gives"), std::string::npos)
        << f.ErrorDetail();
    EXPECT_EQ(ReadFileBytes(P("out/x.dbf")), Bytes{7});
    EXPECT_EQ(FilesBelow(P("out")), std::vector<std::string>{"x.dbf"});

    // Across volumes the count goes on.
    ArchiveBuilder()
        .details(line("/y.dbf", 3 * 16384))
        .file("/y.dbf", kDate, Bytes(4 * 16384, 1), {2})
        .end()
        .writeTo(P("b.bck"));
    EXPECT_THROW(f.Restore(P("b.bck"), P("out")), EBackupError);
    EXPECT_EQ(FilesBelow(P("out")), std::vector<std::string>{"x.dbf"});

    // The list's lines go with the files in order, by name.
    errors.clear();
    ArchiveBuilder()
        .details(line("/other.dbf", 1) + line("/z.dbf", 1))
        .file("/y.dbf", kDate, Bytes(4 * 16384, 1))
        .file("/z.dbf", kDate, {1})
        .end()
        .writeTo(P("c.bck"));
    EXPECT_TRUE(f.Restore(P("c.bck"), P("out"))) << f.ErrorDetail();
    EXPECT_EQ(ReadFileBytes(P("out/y.dbf")), Bytes(4 * 16384, 1));
}

// Below the target folder a link may be used while it stays inside; one that
// leads out refuses the entry. The target folder itself may be a link.
TEST_F(HostileArchive, LinksBelowTheTargetThatLeadOutAreNotFollowed)
{
    fs::create_directories(P("target/inside"));
    fs::create_directories(P("elsewhere"));
    fs::create_directory_symlink(P("elsewhere"), P("target/out"));
    fs::create_directory_symlink("inside", P("target/in"));
    fs::create_directory_symlink("../..", P("target/inside/up"));
    fs::create_directory_symlink(P("target"), P("via"));
    ArchiveBuilder()
        .file("/out/a.dbf", kDate, {1})
        .file("/out/deeper/b.dbf", kDate, {2})
        .file("/inside/up/elsewhere/c.dbf", kDate, {3})
        .file("/in/d.dbf", kDate, {4})
        .file("/e.dbf", kDate, {5})
        .end()
        .writeTo(P("a.bck"));
    f.RestoreFullPath = true;
    for (const std::string& target : {P("target"), P("via")}) {
        SCOPED_TRACE(target);
        refused.clear();
        EXPECT_FALSE(f.Restore(P("a.bck"), target));
        ASSERT_EQ(refused.size(), 3u);
        EXPECT_NE(refused[0].find("is a link that leads out of the target folder"), std::string::npos) << refused[0];
        EXPECT_TRUE(fs::is_empty(P("elsewhere")));
        EXPECT_EQ(ReadFileBytes(P("target/inside/d.dbf")), Bytes{4});
        EXPECT_EQ(ReadFileBytes(P("target/e.dbf")), Bytes{5});
    }
    // To the stored places the system's links are followed as everywhere.
    fs::create_directory_symlink(P("elsewhere"), P("stored"));
    ArchiveBuilder().file(P("stored/f.dbf"), kDate, {6}).end().writeTo(P("b.bck"));
    EXPECT_TRUE(f.Restore(P("b.bck"), ""));
    EXPECT_EQ(ReadFileBytes(P("elsewhere/f.dbf")), Bytes{6});
}

// What an archive may ask a reader to hold is bounded: a title or a name over
// 64 KiB, a details line over 64 KiB and a details list over 1 GiB or over
// 16 Mi lines are damage.
TEST_F(HostileArchive, OversizedTitlesNamesAndDetailsAreDamage)
{
    const std::string big(64 * 1024 + 1, 't');
    ArchiveBuilder(big).end().writeTo(P("title.bck"));
    EXPECT_THROW(f.Restore(P("title.bck"), P("out")), EArchiveReadError);
    ArchiveBuilder().file("/" + big, kDate, {1}).end().writeTo(P("name.bck"));
    EXPECT_THROW(f.Restore(P("name.bck"), P("out")), EBackupError);
    // A length the data cannot back is refused before anything is read.
    WriteFileBytes(P("claims.bck"), ByteBuilder().i32(256 << 20).data());
    EXPECT_THROW(f.Restore(P("claims.bck"), P("out")), EArchiveReadError);

    // The segment of a chunk's bytes repeated: a few megabytes of archive
    // that decode to far more.
    const auto repeated = [](const Bytes& chunk, std::size_t times) {
        const Bytes one = testutil::EncodeSegment(chunk);
        const Bytes record(one.begin() + 4, one.end() - 4);
        Bytes segment(one.begin(), one.begin() + 4);
        for (std::size_t i = 0; i < times; ++i)
            segment.insert(segment.end(), record.begin(), record.end());
        segment.insert(segment.end(), one.end() - 4, one.end());
        return segment;
    };
    struct Case {
        const char* what;
        Bytes segment;  // the list's data segment
        const char* reason;
    };
    const Case cases[] = {
        {"a line of 64 KiB and one byte", testutil::EncodeSegment(Bytes(64 * 1024 + 1, 'x')), "a line longer than 64 KiB"},
        {"a list of zeros past 1 GiB", repeated(Bytes(kChunkSize, 0), (kMaxDetailsText / kChunkSize) + 1),
         "larger than 1024 MiB"},
        {"millions of empty lines", repeated(Bytes(kChunkSize, '\n'), kMaxDetailsLines / kChunkSize + 1),
         "more than 16777216 lines"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ArchiveBuilder("T").entry(kFileListName, 0).raw(c.segment).end().writeTo(P("d.bck"));
        errors.clear();
        TStrings lines;
        std::string title;
        f.GetArchiveInfo(P("d.bck"), &lines, title);
        EXPECT_EQ(title, "T");
        EXPECT_EQ(errors, std::vector<int>{5});
        EXPECT_NE(f.ErrorDetail().find(c.reason), std::string::npos) << f.ErrorDetail();
        EXPECT_LE(lines.size(), kMaxDetailsLines);
    }
}

// The line split as the catalogue has always made it, now piece by piece:
// the pieces may cut a CR LF or a line anywhere.
TEST_F(HostileArchive, DetailsLinesSplitTheSameWhateverThePieces)
{
    static const char text[] = "a\t1=2\r\nb\r\r\nc\n\nd\re\r\n\0ignored\r\n";
    const std::string whole(text, sizeof text - 1);
    const std::vector<std::string> expected = {"a\t1=2", "b", "", "c", "", "d", "e"};
    for (std::size_t piece = 1; piece <= whole.size(); ++piece) {
        TDetailsLines lines;
        TDetailsLineSink sink(lines);
        for (std::size_t at = 0; at < whole.size(); at += piece)
            sink.WriteBuffer(whole.data() + at, std::min(piece, whole.size() - at));
        sink.Finish();
        EXPECT_EQ(lines.Strings(), expected) << "pieces of " << piece;
    }
    EXPECT_EQ(testutil::SplitDetailsText("a\t1=2\r\nb\r\r\nc\n\nd\re\r\n"), expected);
}
