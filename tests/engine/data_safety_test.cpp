// What a backup tool must never do: take its own archive in, destroy the
// previous archive when a run fails, write over the archive it restores from,
// put an incomplete file under a target's name, or lose a file's links and
// owner when replacing it.
#include "archive_builder.h"
#include "format/archive_format.h"
#include "archive_walker.h"
#include "component/backup.h"
#include "codec/chunk_pipeline.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "backup/file_selection.h"
#include "platform/exceptions.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

const std::int32_t kDate = testutil::Dos(2021, 3, 4, 10, 0, 0);
const Bytes kOld = {'o', 'l', 'd'};
constexpr uid_t kNobody = 65534;

class DataSafety : public ::testing::Test {
protected:
    DataSafety() { f.OnError = [this](TObject*, int code, const std::string&) { errors.push_back(code); }; }

    std::string P(const std::string& rel) const { return dir.file(rel); }
    std::string File(const std::string& rel, const Bytes& data) { return testutil::WriteTreeFile(dir.str(), rel, data); }
    std::vector<std::string> Selected(const std::string& entry, const std::string& archive)
    {
        TFileSelection selection;
        TFileSelector(selection, archive, bmAll).ExpandEntry(entry);
        return selection.Paths();
    }

    testutil::TempDir dir;
    TScriptedHost host;
    TBackupFile f{nullptr, &host};
    std::vector<int> errors;
};

}  // namespace

// Every spelling of the archive's volumes is left out: the path through a
// link, a hard link, and volumes that an earlier run left beside it.
TEST_F(DataSafety, BackupNeverTakesInItsOwnArchive)
{
    File("data/a.txt", {1});
    File("data/week.bck", {2});
    File("data/week.002", {3});
    File("data/week.003", {4});
    File("data/week.005", {5});  // beyond a gap: never read as part of week.bck
    fs::create_hard_link(P("data/week.bck"), P("data/hard.lnk"));
    fs::create_directory_symlink(P("data"), P("alias"));

    for (const std::string& archive : {P("data/week.bck"), P("alias/week.bck"), P("alias/../data/week.bck")}) {
        SCOPED_TRACE(archive);
        const auto got = Selected(P("data/*.* /s"), archive);
        EXPECT_EQ(got, (std::vector<std::string>{P("data/a.txt"), P("data/week.005")}));
    }

    // End to end, with volumes: a second run into the folder it saves.
    fs::remove(P("data/week.005"));
    fs::remove(P("data/hard.lnk"));
    File("data/big.bin", testutil::RandomBytes(60'000, 3));
    f.MaxSize = 20'000;
    f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
    for (int run = 0; run < 2; ++run) {
        ASSERT_TRUE(f.Backup({P("data/*.* /s")}, P("alias/week.bck")));
        const auto walked = testutil::WalkArchive(testutil::ReadVolumes(P("data/week.bck")));
        ASSERT_TRUE(walked.complete);
        std::vector<std::string> names;
        for (const auto& e : walked.entries)
            names.push_back(e.name);
        EXPECT_EQ(names, (std::vector<std::string>{P("data/a.txt"), P("data/big.bin")})) << "run " << run;
    }
    EXPECT_TRUE(fs::is_symlink(P("alias")));
}

// A run that fails or is cancelled leaves the previous archive as it was and
// nothing of its own behind.
TEST_F(DataSafety, FailedOrCancelledBackupKeepsThePreviousArchive)
{
    const std::string big = File("src/big.bin", testutil::RandomBytes(80'000, 4));
    File("src/small.txt", {7});
    const std::string archive = P("out/week.bck");
    fs::create_directories(P("out"));

    struct Case {
        const char* what;
        std::int32_t maxSize;
        std::function<void(TBackupFile&)> arm;
    };
    const Case cases[] = {
        {"cancelled in the first file", 0,
         [](TBackupFile& c) {
             c.OnProgress = [&c](TObject*, const std::string& n, TPercentage, bool&) {
                 if (!n.empty())
                     c.Abort();
             };
         }},
        {"source shrinks while read", 0,
         [big](TBackupFile& c) {
             c.OnProgress = [big](TObject*, const std::string& n, TPercentage, bool&) {
                 if (n == big)
                     fs::resize_file(big, 100);
             };
         }},
        {"next disk refused", 20'000,
         [](TBackupFile& c) { c.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = false; }; }},
        {"cancelled in the third volume", 20'000,
         [](TBackupFile& c) {
             c.OnNeedDisk = [&c](TObject*, std::uint16_t disk, bool&) {
                 if (disk == 3)
                     c.Abort();
             };
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Longer than the chunks a run reads ahead: it is still being read
        // when it shrinks.
        WriteFileBytes(big, testutil::RandomBytes(std::max<std::size_t>(80'000, (MaxJobsInFlight(0) + 1) * kChunkSize), 4));
        for (const std::string& name : FilesBelow(P("out")))
            fs::remove(P("out/" + name));
        // The previous archive: one volume, or three.
        TBackupFile first(nullptr, &host);
        first.MaxSize = c.maxSize == 0 ? 0 : 40'000;
        first.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
        ASSERT_TRUE(first.Backup({P("src/*.*")}, archive));
        const std::vector<std::string> before = FilesBelow(P("out"));
        std::vector<Bytes> volumes;
        for (const std::string& name : before)
            volumes.push_back(ReadFileBytes(P("out/" + name)));

        TBackupFile second(nullptr, &host);
        second.OnError = [](TObject*, int, const std::string&) {};
        second.MaxSize = c.maxSize;
        c.arm(second);
        EXPECT_FALSE(second.Backup({P("src/*.*")}, archive));
        ASSERT_EQ(FilesBelow(P("out")), before) << "no volume or temporary file is left behind";
        for (std::size_t i = 0; i < before.size(); ++i)
            EXPECT_EQ(ReadFileBytes(P("out/" + before[i])), volumes[i]) << before[i];
    }

    // An archive name that is a link: the archive goes where it points.
    fs::remove_all(P("out"));
    fs::create_directories(P("out"));
    fs::create_symlink(archive, P("link.bck"));
    ASSERT_TRUE(f.Backup({P("src/small.txt")}, P("link.bck")));
    EXPECT_TRUE(fs::is_symlink(P("link.bck")));
    EXPECT_TRUE(testutil::WalkArchive(testutil::ReadVolumes(archive)).complete);
}

// Entries that name the archive's own volumes are refused by name; the rest
// is restored and the archive is unchanged.
TEST_F(DataSafety, RestoreNeverWritesOverTheArchiveItReads)
{
    const std::string archive = P("a.bck");
    const std::string second = P("a.002");
    fs::create_directories(P("links"));
    ArchiveBuilder()
        .file(archive, kDate, {1, 1})
        .file(P("links/hard"), kDate, {2, 2})
        .file(second, kDate, testutil::RecordBytes(40'000), {1})
        .file(P("ok.dbf"), kDate, {3})
        .end()
        .writeTo(archive);
    fs::create_hard_link(second, P("links/hard"));
    const Bytes v1 = ReadFileBytes(archive);
    const Bytes v2 = ReadFileBytes(second);

    std::vector<std::string> refused;
    f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
    f.OnEntryError = [&](TObject*, const std::string& message) { refused.push_back(message); };
    EXPECT_FALSE(f.Restore(archive, ""));
    EXPECT_EQ(errors, (std::vector<int>{1}));
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_NE(refused[0].find("\"" + archive + "\": it would overwrite the archive being restored"), std::string::npos)
        << refused[0];
    EXPECT_NE(refused[1].find(P("links/hard")), std::string::npos) << refused[1];
    EXPECT_NE(refused[2].find(second), std::string::npos) << refused[2];
    EXPECT_EQ(ReadFileBytes(archive), v1);
    EXPECT_EQ(ReadFileBytes(second), v2);
    EXPECT_EQ(ReadFileBytes(P("ok.dbf")), Bytes{3});
    EXPECT_EQ(f.FilesDone, 1);
}

// A file takes the target's place only when what follows it was read whole
// and sound. Each damage here comes right after x.dbf's data; the existing
// x.dbf must survive it, and the run must not succeed.
TEST_F(DataSafety, RestoreCommitsAFileOnlyWhenWhatFollowsItIsSound)
{
    const Bytes data = testutil::RecordBytes(3 * 16384);
    const std::string out = P("out");
    auto spanned = [&](const std::function<void(std::vector<Bytes>&)>& damage) {
        std::vector<Bytes> v = ArchiveBuilder().file("/d/x.dbf", kDate, data, {1}).file("/d/y.dbf", kDate, {5}).end().volumes();
        damage(v);
        return v;
    };
    auto replace = [](Bytes& b, const std::string& from, const std::string& to) {
        const auto it = std::search(b.begin(), b.end(), from.begin(), from.end());
        ASSERT_NE(it, b.end());
        std::copy(to.begin(), to.end(), it);
    };
    auto single = [&](const Bytes& tail) {
        Bytes b = ArchiveBuilder().file("/d/x.dbf", kDate, data).single();
        b.insert(b.end(), tail.begin(), tail.end());
        return std::vector<Bytes>{b};
    };
    const Bytes entryName = testutil::ByteBuilder().lenText("/d/y.dbf").data();
    struct Case {
        const char* what;
        std::vector<Bytes> volumes;
    };
    const Case cases[] = {
        {"one byte of the continuation record", spanned([&](auto& v) { replace(v[0], "NEXT:DISK002", "NEXT:DISX002"); })},
        {"continuation names the same volume", spanned([&](auto& v) { replace(v[0], "NEXT:DISK002", "NEXT:DISK001"); })},
        {"continuation skips a volume", spanned([&](auto& v) { replace(v[0], "NEXT:DISK002", "NEXT:DISK003"); })},
        {"continuation with a letter", spanned([&](auto& v) { replace(v[0], "NEXT:DISK002", "NEXT:DISK0a2"); })},
        {"name length 0 in the middle", single(testutil::ByteBuilder().i32(0).bytes(entryName).i32(kDate).data())},
        {"data after the end record", single(testutil::ByteBuilder().i32(0).i32(0).data())},
        {"next entry cut after its name", single(entryName)},
        {"next entry cut inside its date", single(testutil::ByteBuilder().bytes(entryName).bytes({1, 2}).data())},
        {"next entry with a wrong marker",
         single(testutil::ByteBuilder().bytes(entryName).i32(kDate).text("EC3").i32(0).data())},
        {"next entry without its marker", single(testutil::ByteBuilder().bytes(entryName).i32(kDate).data())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(out);
        fs::create_directories(out);
        WriteFileBytes(out + "/x.dbf", kOld);
        for (std::size_t i = 0; i < c.volumes.size(); ++i)
            WriteFileBytes(i == 0 ? P("a.bck") : VolumeName(P("a.bck"), static_cast<unsigned>(i + 1)), c.volumes[i]);
        TBackupFile g(nullptr, &host);
        g.OnError = [](TObject*, int, const std::string&) {};
        g.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
        bool ok = true;
        try {
            ok = g.Restore(P("a.bck"), out);
        } catch (const Exception&) {
            ok = false;
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(ReadFileBytes(out + "/x.dbf"), kOld);
        EXPECT_EQ(FilesBelow(out), std::vector<std::string>{"x.dbf"}) << "no temporary file is left";
        fs::remove(VolumeName(P("a.bck"), 2));
    }
    // The sound archive replaces it.
    ArchiveBuilder().file("/d/x.dbf", kDate, data, {1}).end().writeTo(P("a.bck"));
    f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
    EXPECT_TRUE(f.Restore(P("a.bck"), out));
    EXPECT_EQ(ReadFileBytes(out + "/x.dbf"), data);
}

// Replacing a file keeps its other names: both show the restored data.
TEST_F(DataSafety, ReplacingKeepsHardLinks)
{
    const std::string out = P("out");
    fs::create_directories(out);
    WriteFileBytes(out + "/x.dbf", kOld);
    fs::create_hard_link(out + "/x.dbf", out + "/other-name");
    ArchiveBuilder().file("/x.dbf", kDate, {9, 8, 7}).end().writeTo(P("a.bck"));
    EXPECT_TRUE(f.Restore(P("a.bck"), out));
    EXPECT_EQ(ReadFileBytes(out + "/other-name"), (Bytes{9, 8, 7}));
    EXPECT_EQ(fs::hard_link_count(out + "/x.dbf"), 2u);
    EXPECT_EQ(FilesBelow(out), (std::vector<std::string>{"other-name", "x.dbf"}));
}

// A user who may rewrite a file but not create names in its folder, or who
// cannot give a new file the old one's owner, still restores it, in place.
// The set-up needs root's rights; the restore runs as another user.
TEST_F(DataSafety, ReplacingWorksInAFolderWithoutWriteRightsAndKeepsTheOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to hand files to another user";
    const std::string locked = P("locked");
    const std::string shared = P("shared");
    fs::create_directories(locked);
    fs::create_directories(shared);
    WriteFileBytes(locked + "/x.dbf", kOld);
    ASSERT_EQ(chown((locked + "/x.dbf").c_str(), kNobody, kNobody), 0);
    chmod(locked.c_str(), 0755);  // root's folder: no new names for nobody
    WriteFileBytes(shared + "/y.dbf", kOld);
    chmod((shared + "/y.dbf").c_str(), 0666);  // root's file, writable by all
    chmod(shared.c_str(), 0777);
    chmod(dir.str().c_str(), 0755);
    ArchiveBuilder().file("/x.dbf", kDate, {1, 2}).file("/y.dbf", kDate, {3, 4}).end().writeTo(P("a.bck"));
    chmod(P("a.bck").c_str(), 0644);

    auto run = [&] {
        if (setegid(kNobody) != 0 || seteuid(kNobody) != 0)
            _exit(2);
        TScriptedHost quiet;
        TBackupFile g(nullptr, &quiet);
        g.OnRestoreFile = [&](TObject*, std::string& name, std::int32_t, bool&) {
            name = name.substr(name.size() - 5) == "x.dbf" ? locked + "/x.dbf" : shared + "/y.dbf";
        };
        std::string detail;
        g.OnError = [&](TObject*, int, const std::string&) { detail = g.ErrorDetail(); };
        const bool ok = g.Restore(P("a.bck"), P("anywhere"));
        struct stat y {};
        stat((shared + "/y.dbf").c_str(), &y);
        const bool good = ok && ReadFileBytes(locked + "/x.dbf") == Bytes{1, 2} &&
                          ReadFileBytes(shared + "/y.dbf") == Bytes{3, 4} && y.st_uid == 0 &&
                          FilesBelow(locked) == std::vector<std::string>{"x.dbf"} &&
                          FilesBelow(shared) == std::vector<std::string>{"y.dbf"};
        std::cerr << (good ? "as expected" : "unexpected: " + detail) << std::endl;
        _exit(good ? 0 : 1);  // no exit-time checks: a leak checker cannot run without root's rights
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "as expected");
}
