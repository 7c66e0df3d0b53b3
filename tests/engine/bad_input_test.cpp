// The table of bad inputs: each hand-made archive goes through the restore
// and through verify's walk (the archive reader with the segment reader),
// with the outcome the format calls for. Cuts and flips at every offset are
// in mutation_test.cpp; sizes past every limit in hostile_archive_test.cpp.
#include "archive_builder.h"
#include "engine_walk.h"
#include "format/archive_format.h"
#include "read/archive_reader.h"
#include "component/backup.h"
#include "codec/chunk_codec.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <zlib.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::ByteBuilder;
using testutil::Bytes;
using testutil::FilesBelow;
namespace fs = std::filesystem;

namespace {

const std::int32_t kDate = testutil::Dos(2020, 5, 6, 7, 8, 10);
const Bytes kData = {'d', 'a', 't', 'a'};

// A zlib stream of data, as compress2 writes it.
Bytes Zlib(const Bytes& data)
{
    uLongf size = compressBound(data.size());
    Bytes out(size);
    compress2(out.data(), &size, data.data(), data.size(), 9);
    out.resize(size);
    return out;
}

// A segment of one chunk record with this payload (positive length).
Bytes Segment(const Bytes& payload)
{
    return ByteBuilder().marker().i32(static_cast<std::int32_t>(payload.size())).bytes(payload).i32(0).data();
}

Bytes SegmentWithLength(std::int32_t length)
{
    return ByteBuilder().marker().i32(length).bytes(Bytes(64, 'x')).i32(0).data();
}

std::vector<Bytes> OneEntry(const Bytes& segment)
{
    return ArchiveBuilder("T").entry("/d/a.dbf", kDate).raw(segment).end().volumes();
}

// Volume 1 holds a file cut after its first chunk; volume 2 goes on with
// the continuation given, then the rest.
std::vector<Bytes> Spanned(const std::string& continuation)
{
    std::vector<Bytes> v = ArchiveBuilder("T").file("/d/a.dbf", kDate, testutil::RecordBytes(20'000), {1}).end().volumes();
    const std::string good = "NEXT:DISK002";
    auto at = std::search(v[0].begin(), v[0].end(), good.begin(), good.end());
    std::copy(continuation.begin(), continuation.end(), at);
    return v;
}

struct BadArchive {
    const char* what;
    std::vector<Bytes> volumes;
    bool restores;  // the run succeeds (the damage is not the format's to see)
};

}  // namespace

TEST(BadInput, ArchivesTable)
{
    Bytes inflatesPast = Zlib(Bytes(kChunkSize + 1, 'a'));
    Bytes badAdler = Zlib(kData);
    badAdler.back() ^= 0x01;
    Bytes trailing = Zlib(kData);
    trailing.push_back(0);
    // A header asking for a preset dictionary (FDICT) with a dictionary id.
    Bytes presetDictionary = {0x78, 0xBB, 0, 0, 0, 1};
    const Bytes rest = Zlib(kData);
    presetDictionary.insert(presetDictionary.end(), rest.begin() + 2, rest.end());

    const std::vector<BadArchive> table = {
        {"a sound archive", OneEntry(Segment(Zlib(kData))), true},
        {"chunk length INT32_MIN", OneEntry(SegmentWithLength(INT32_MIN)), false},
        {"chunk length 16385", OneEntry(SegmentWithLength(16'385)), false},
        {"chunk length -16385", OneEntry(SegmentWithLength(-16'385)), false},
        {"chunk length INT32_MAX", OneEntry(SegmentWithLength(INT32_MAX)), false},
        {"payload that inflates past 16384 bytes", OneEntry(Segment(inflatesPast)), false},
        {"wrong marker", OneEntry(ByteBuilder().text("EC3").i32(0).data()), false},
        {"bad Adler-32", OneEntry(Segment(badAdler)), false},
        {"bytes after the zlib stream", OneEntry(Segment(trailing)), false},
        {"preset-dictionary flag", OneEntry(Segment(presetDictionary)), false},
        {"NEXT:DISK with non-digits", Spanned("NEXT:DISK0x2"), false},
        {"NEXT:DISK000", Spanned("NEXT:DISK000"), false},
        {"NEXT:DISK naming itself", Spanned("NEXT:DISK001"), false},
        {"NEXT:DISK skipping a volume", Spanned("NEXT:DISK003"), false},
        {"invalid DOS date", ArchiveBuilder("T").file("/d/a.dbf", 0x7FFFFFFF, kData).end().volumes(), true},
        {"name with ..", ArchiveBuilder("T").file("/d/../../a.dbf", kDate, kData).end().volumes(), false},
        {"name with NUL", ArchiveBuilder("T").file(std::string("/d/a\0b", 6), kDate, kData).end().volumes(), false},
        {"empty name part", ArchiveBuilder("T").file("/d/", kDate, kData).end().volumes(), false},
        {"name with a newline", ArchiveBuilder("T").file("/d/a\nb.dbf", kDate, kData).end().volumes(), true},
        {"posix name with backslashes", ArchiveBuilder("T").file("/d/a\\..\\b", kDate, kData).end().volumes(), true},
        {"non-UTF-8 name", ArchiveBuilder("T").file("/d/caf\xE9\xFF.dbf", kDate, kData).end().volumes(), true},
    };
    for (const BadArchive& row : table) {
        testutil::TempDir dir;
        const std::string archive = dir.file("x.bck");
        for (std::size_t v = 0; v < row.volumes.size(); ++v)
            testutil::WriteFileBytes(v == 0 ? archive : VolumeName(archive, static_cast<unsigned>(v + 1)), row.volumes[v]);

        TScriptedHost host;
        TBackupFile f(nullptr, &host);
        f.RestoreFullPath = true;
        std::vector<int> errors;
        f.OnError = [&](TObject*, int code, const std::string&) { errors.push_back(code); };
        f.OnEntryError = [](TObject*, const std::string&) {};
        f.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = true; };
        bool restored = false;
        bool thrown = false;
        try {
            restored = f.Restore(archive, dir.file("t"));
        } catch (const Exception& e) {
            // The run's own exception, for the host to show.
            thrown = true;
            EXPECT_NE(std::string(e.what()), "") << row.what;
        }
        EXPECT_EQ(restored, row.restores) << row.what;
        if (!restored) {
            EXPECT_EQ(errors.size() + (thrown ? 1 : 0), 1u) << row.what << ": a failure is reported once";
        }
        for (const std::string& rel : FilesBelow(dir.str())) {
            EXPECT_TRUE(rel.rfind("x.", 0) == 0 || rel.rfind("t/", 0) == 0) << row.what << ": " << rel;
            EXPECT_EQ(rel.find(".bck-restore-"), std::string::npos) << row.what << ": " << rel;
        }
        // Names are not the walk's business: only the bytes of the format are.
        const bool nameRow = std::string(row.what).find("name") != std::string::npos;
        if (!nameRow) {
            EXPECT_EQ(testutil::EngineWalkIsSound(archive), row.restores) << row.what;
        }
    }
}
