// What kills at any moment, full disks, two runs at once, crafted volume
// chains and links planted by another user must never do: leave a reader a
// mix of two backups, lose its place in an archive, leave a file half
// replaced, write through a planted link, read in circles, or leave files
// out in silence.
#include "archive_builder.h"
#include "archive_walker.h"
#include "codec/chunk_codec.h"
#include "component/backup.h"
#include "format/archive_format.h"
#include "format/side_files.h"
#include "read/archive_check.h"
#include "restore/replacing_file.h"
#include "restore/restore_run.h"
#include "run/run_summary.h"
#include "test_util.h"
#include "testing/fault_plan.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

const std::int32_t kDate = testutil::Dos(2021, 3, 4, 10, 0, 0);
constexpr std::int32_t kVolume = 40000;  // about two full chunks a volume

// Runs body in a child process and returns how it ended: the exit status, or
// 128 + the signal that killed it.
int InChild(const std::function<int()>& body)
{
    const pid_t pid = ::fork();
    if (pid == 0) {
        int status = 1;
        try {
            status = body();
        } catch (...) {
        }
        ::_exit(status);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// Later volumes from beside the first; a missing one ends the walk.
class TBesideTheFirst : public IRunEvents {
public:
    explicit TBesideTheFirst(std::string archive) : archive_(std::move(archive)) {}
    void NeedDisk(std::uint16_t volume, bool& go) override { go = FileExists(VolumeName(archive_, volume)); }

private:
    std::string archive_;
};

// What a strict reader makes of the archive: the files it holds, by name and
// content, or nothing when it is not complete.
std::optional<std::map<std::string, Bytes>> ReadWhole(const std::string& archive)
{
    TBesideTheFirst events(archive);
    TRunControl control;
    TCodecContext codec;
    TCheckOptions options;
    options.archiveName = archive;
    options.strict = true;
    std::map<std::string, Bytes> files;
    std::string current;
    options.onEntryStart = [&](const TCheckedEntry& e) { current = e.name; };
    options.onData = [&](const std::uint8_t* data, std::size_t n) {
        files[current].insert(files[current].end(), data, data + n);
    };
    options.onEntry = [&](const TCheckedEntry& e) { files.emplace(e.name, Bytes{}); };
    const TArchiveCheck check = CheckArchive(options, {events, control, codec});
    if (!check.complete)
        return std::nullopt;
    return files;
}

class KillsAndRaces : public ::testing::Test {
protected:
    std::string P(const std::string& rel) const { return dir.file(rel); }
    std::string File(const std::string& rel, const Bytes& data) { return testutil::WriteTreeFile(dir.str(), rel, data); }

    // A set of files, all of one generation's bytes.
    std::map<std::string, Bytes> Generation(const std::string& folder, std::uint32_t seed, int files)
    {
        std::map<std::string, Bytes> made;
        for (int i = 0; i < files; ++i) {
            const std::string name = folder + "/f" + std::to_string(i) + ".dat";
            made[P(name)] = testutil::RandomBytes(30000 + 1000 * static_cast<std::size_t>(i), seed * 100 + i);
            File(name, made[P(name)]);
        }
        return made;
    }

    bool Backup(const std::string& folder, const std::string& archive, std::int32_t volumeSize = kVolume)
    {
        TScriptedHost quiet;
        TBackupFile f(nullptr, &quiet);
        f.MaxSize = volumeSize;
        f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
        f.OnError = [](TObject*, int, const std::string&) {};
        return f.Backup({P(folder) + "/*.*"}, archive);
    }

    testutil::TempDir dir;
};

}  // namespace

// A backup of several volumes killed at any of its renames (and at every
// request for the next disk, just after a volume took its name) never leaves
// a reader a mix of the two backups: the name reads as the previous archive
// whole, as the new one whole, or not at all; and the next reader puts the
// previous one back whole from the journal.
TEST_F(KillsAndRaces, MultiVolumeBackupKilledAnywhereLeavesNoMix)
{
    const std::string archive = P("out/a.bck");
    fs::create_directories(P("out"));
    const auto old = Generation("old", 1, 6);
    const auto next = Generation("new", 2, 3);
    for (int k = 0;; ++k) {
        SCOPED_TRACE("killed at rename " + std::to_string(k));
        fs::remove_all(P("out"));
        fs::create_directories(P("out"));
        ASSERT_TRUE(Backup("old", archive));
        ASSERT_EQ(ReadWhole(archive), old);
        ASSERT_TRUE(fs::exists(P("out/a.004"))) << "the old archive has more volumes than the new";

        TFaultPlan plan(TFileOp::Rename, static_cast<std::uint64_t>(k), false, EIO);
        plan.countAll = false;
        plan.killInstead = true;
        const int ended = InChild([&] {
            TFaultPlanScope scope(plan);
            return Backup("new", archive) ? 0 : 1;
        });
        // What the next reader sees is one archive whole, never a mix: it
        // rolls an unfinished run back from its journal (or finishes it).
        const auto after = ReadWhole(archive);
        ASSERT_TRUE(after);
        EXPECT_TRUE(*after == old || *after == next);
        EXPECT_FALSE(fs::exists(JournalFileName(archive)));
        if (ended == 0) {
            EXPECT_EQ(*after, next);
            break;  // every rename came before this one
        }
        EXPECT_EQ(ended, 128 + SIGKILL);
        ASSERT_LT(k, 60);
    }

    // Killed while the next disk is asked for, just after a volume took its name.
    for (int volume = 2; volume <= 3; ++volume) {
        SCOPED_TRACE("killed at the request for volume " + std::to_string(volume));
        fs::remove_all(P("out"));
        fs::create_directories(P("out"));
        ASSERT_TRUE(Backup("old", archive));
        const int ended = InChild([&] {
            TScriptedHost quiet;
            TBackupFile f(nullptr, &quiet);
            f.MaxSize = kVolume;
            f.OnNeedDisk = [volume](TObject*, std::uint16_t disk, bool&) {
                if (disk == volume)
                    ::raise(SIGKILL);
            };
            return f.Backup({P("new") + "/*.*"}, archive) ? 0 : 1;
        });
        EXPECT_EQ(ended, 128 + SIGKILL);
        const auto after = ReadWhole(archive);
        ASSERT_TRUE(after);
        EXPECT_EQ(*after, old) << "the previous archive, put back whole";
        // And a new run into the same name goes through and leaves no leftovers.
        ASSERT_TRUE(Backup("new", archive));
        EXPECT_EQ(ReadWhole(archive), next);
        for (const auto& entry : fs::directory_iterator(P("out")))
            EXPECT_FALSE(IsSideFileName(entry.path().filename().string())) << entry.path();
    }
}

// Two runs to one archive name at once: the second stops before it does
// anything, naming the first.
TEST_F(KillsAndRaces, SecondRunToTheSameNameFailsAtOnce)
{
    Generation("src", 3, 2);
    const std::string archive = P("a.bck");
    TScriptedHost quiet;
    TBackupFile first(nullptr, &quiet);
    std::string refused;
    first.OnProgress = [&](TObject*, const std::string&, TPercentage percent, bool&) {
        if (percent != 0 || !refused.empty())
            return;
        TBackupFile second(nullptr, &quiet);
        try {
            second.Backup({P("src") + "/*.*"}, archive);
        } catch (const EBackupError& e) {
            refused = e.what();
        }
    };
    EXPECT_TRUE(first.Backup({P("src") + "/*.*"}, archive));
    EXPECT_NE(refused.find("another backup is writing it (process " + std::to_string(::getpid()) + ")"),
              std::string::npos)
        << refused;
    EXPECT_TRUE(ReadWhole(archive));
    EXPECT_FALSE(fs::exists(LockFileName(archive)));
}

// A restore that passes over a file it cannot write (a full disk) goes on
// exactly after that file's data: bytes of the stored file, even when they
// look like entries, are never read as the archive's structure.
TEST_F(KillsAndRaces, KeepGoingAfterAWriteFailureNeverLosesItsPlace)
{
    // A stored file whose bytes are an entry named PLANTED, repeated, and a
    // file after it that must come back as it was.
    const Bytes entry = testutil::ByteBuilder()
                            .i32(0)
                            .lenText("/t/PLANTED")
                            .i32(kDate)
                            .marker()
                            .i32(-5)
                            .bytes({'e', 'v', 'i', 'l', '!'})
                            .i32(0)
                            .data();
    Bytes crafted;
    while (crafted.size() < 6 * 16384)
        crafted.insert(crafted.end(), entry.begin(), entry.end());
    const Bytes after = testutil::RecordBytes(5000, 4);
    ArchiveBuilder("T", clNone).file("/t/crafted.dat", kDate, crafted).file("/t/after.dat", kDate, after).end().writeTo(P("a.bck"));

    for (std::uint64_t failAt : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE("write " + std::to_string(failAt) + " fails");
        fs::remove_all(P("out"));
        TScriptedHost quiet;
        TBackupFile f(nullptr, &quiet);
        f.KeepGoing = true;
        std::vector<std::string> passedOver;
        f.OnEntryError = [&](TObject*, const std::string& message) { passedOver.push_back(message); };
        f.OnError = [](TObject*, int, const std::string&) {};
        TFaultPlan plan(TFileOp::Write, failAt, false, ENOSPC);
        plan.countAll = false;
        bool ok = true;
        {
            TFaultPlanScope scope(plan);
            ok = f.Restore(P("a.bck"), P("out"));
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(passedOver.size(), 1u);
        EXPECT_EQ(f.FilesDone, 1);
        EXPECT_FALSE(fs::exists(P("out/PLANTED")));
        EXPECT_FALSE(fs::exists("/t/PLANTED"));
        EXPECT_FALSE(fs::exists(P("out/crafted.dat")));
        EXPECT_EQ(ReadFileBytes(P("out/after.dat")), after);
    }
}

// A file with other links is replaced in place; a disk too full for its new
// length stops the copy before any byte changes, so both names keep the old
// contents whole.
TEST_F(KillsAndRaces, InPlaceReplaceOnAFullDiskLeavesTheOldContents)
{
    const Bytes oldData = testutil::RandomBytes(3000, 5);
    const Bytes newData = testutil::RandomBytes(60000, 6);
    ArchiveBuilder("T").file("/t/linked.dat", kDate, newData).end().writeTo(P("a.bck"));

    auto restoreInto = [&](const std::string& out, const std::function<void()>& around) {
        fs::create_directories(out);
        WriteFileBytes(out + "/linked.dat", oldData);
        fs::create_hard_link(out + "/linked.dat", out + "/other.dat");
        TScriptedHost quiet;
        TBackupFile f(nullptr, &quiet);
        f.OnError = [](TObject*, int, const std::string&) {};
        around();
        return f.Restore(P("a.bck"), out);
    };

    // The plan's full disk where the copy takes its space.
    {
        TFaultPlan plan(TFileOp::Reserve, 0, true, ENOSPC);
        plan.countAll = false;
        bool ok = true;
        {
            TFaultPlanScope scope(plan);
            ok = restoreInto(P("out"), [] {});
        }
        EXPECT_FALSE(ok);
        EXPECT_EQ(plan.failed, 1u) << "the file was replaced in place";
        EXPECT_EQ(ReadFileBytes(P("out/linked.dat")), oldData);
        EXPECT_EQ(ReadFileBytes(P("out/other.dat")), oldData);
    }

    // A real full file system, where one can be made (a tmpfs, as root).
    const std::string mnt = P("small");
    fs::create_directories(mnt);
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=128k") != 0)
        GTEST_SKIP() << "no tmpfs could be mounted here: the plan's full disk above stands for it";
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{mnt};
    const bool ok = restoreInto(mnt, [&] {
        // Fill the file system but for room for the temporary copy.
        WriteFileBytes(mnt + "/filler", Bytes(128 * 1024 - 70000 - 8192, 0));
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(ReadFileBytes(mnt + "/linked.dat"), oldData);
    EXPECT_EQ(ReadFileBytes(mnt + "/other.dat"), oldData);
}

// Another user's link planted in a shared, sticky folder is not followed,
// for the archive or its later volumes, as the system itself would refuse.
TEST_F(KillsAndRaces, PlantedLinksAreNotFollowed)
{
    const std::string shared = P("shared");
    fs::create_directories(shared);
    ::chmod(shared.c_str(), 01777);
    const Bytes victimData = {'r', 'o', 'o', 't'};
    const std::string victim = File("victim.conf", victimData);
    Generation("src", 7, 3);

    // Volume 2 onward are never followed through a link, whoever owns it.
    fs::create_symlink(victim, shared + "/own.002");
    ASSERT_TRUE(Backup("src", shared + "/own.bck"));
    EXPECT_EQ(ReadFileBytes(victim), victimData);
    EXPECT_FALSE(fs::is_symlink(shared + "/own.002"));

    // Volume 1 as another user's link: only root can plant one here.
    fs::create_symlink(victim, shared + "/bk.bck");
    if (::lchown((shared + "/bk.bck").c_str(), 12345, 12345) != 0)
        GTEST_SKIP() << "another user's link can only be made as root";
    TScriptedHost quiet;
    TBackupFile f(nullptr, &quiet);
    EXPECT_THROW(f.Backup({P("src") + "/*.*"}, shared + "/bk.bck"), EBackupError);
    EXPECT_EQ(ReadFileBytes(victim), victimData);
    EXPECT_THROW(f.Restore(shared + "/bk.bck", P("out")), Exception);
}

// A crafted chain of volumes that goes round (.999, .000, .001, .002 ...) or
// comes back to a volume read before ends with an error, in bounded time.
TEST_F(KillsAndRaces, VolumeChainsThatGoRoundEnd)
{
    const std::string archive = P("ring.bck");
    const std::vector<Bytes> volumes = ArchiveBuilder("T").file("/t/x.dat", kDate, {1, 2, 3}, {0}).end().volumes();
    // Volume 1 and the 1000 files after it (.002 to .999, .000, .001), each
    // ending its piece of the file and going on in the next number.
    WriteFileBytes(archive, volumes[0]);
    for (unsigned v = 2; v <= kMaxVolumes; ++v)
        WriteFileBytes(VolumeName(archive, v),
                       testutil::ByteBuilder().marker().i32(0).lenText("NEXT:DISK" + VolumeDigits(v + 1)).data());
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(ReadWhole(archive));
    TScriptedHost quiet;
    TBackupFile f(nullptr, &quiet);
    f.OnNeedDisk = [](TObject*, std::uint16_t, bool&) {};
    bool threw = false;
    try {
        f.Restore(archive, P("out"));
    } catch (const EBackupError& e) {
        threw = std::string(e.what()).find("past volume 1001") != std::string::npos ||
                std::string(e.what()).find("read before") != std::string::npos;
    }
    EXPECT_TRUE(threw);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));

    // A volume that is volume 1 again (a hard link) ends the chain too.
    const std::string loop = P("loop.bck");
    WriteFileBytes(loop, volumes[0]);
    fs::create_hard_link(loop, VolumeName(loop, 2));
    EXPECT_FALSE(ReadWhole(loop));
}

// A folder that cannot be listed is named and fails the run, as an
// unreadable file does; with keep-going it is left out, with the message.
TEST_F(KillsAndRaces, UnlistableFolderFailsTheRun)
{
    File("tree/a.txt", {1});
    File("tree/locked/b.txt", {2});
    ::chmod(P("tree/locked").c_str(), 0);
    const int ended = InChild([&] {
        // As an ordinary user: root lists any folder.
        if (::geteuid() == 0) {
            ::chown(dir.str().c_str(), 65534, 65534);
            ::chown(P("tree").c_str(), 65534, 65534);
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                return 3;
        }
        TScriptedHost quiet;
        TBackupFile f(nullptr, &quiet);
        try {
            f.Backup({P("tree") + "/*.* /s"}, P("a.bck"));
            return 4;  // no failure: the folder was left out in silence
        } catch (const EBackupError& e) {
            if (std::string(e.what()).find("Cannot read folder \"" + P("tree/locked") + "\"") == std::string::npos)
                return 5;
        }
        if (FileExists(P("a.bck")))
            return 6;
        f.KeepGoing = true;
        std::vector<std::string> told;
        f.OnEntryError = [&](TObject*, const std::string& m) { told.push_back(m); };
        if (!f.Backup({P("tree") + "/*.* /s"}, P("a.bck")) || told.size() != 1 || f.FileCount != 1)
            return 7;
        return 0;
    });
    ::chmod(P("tree/locked").c_str(), 0755);
    EXPECT_EQ(ended, 0);
}

// A title every reader would refuse is refused before anything is written.
TEST_F(KillsAndRaces, TitleLongerThanReadersTakeIsRefused)
{
    Generation("src", 8, 1);
    TScriptedHost quiet;
    TBackupFile f(nullptr, &quiet);
    f.BackupTitle = std::string(kMaxTextLength + 1, 't');
    EXPECT_THROW(f.Backup({P("src") + "/*.*"}, P("a.bck")), EBackupError);
    EXPECT_FALSE(fs::exists(P("a.bck")));
    f.BackupTitle.resize(kMaxTextLength);
    EXPECT_TRUE(f.Backup({P("src") + "/*.*"}, P("a.bck")));
    EXPECT_TRUE(ReadWhole(P("a.bck")));
}

// A run killed in the middle leaves its temporary files under a name of its
// own; the next run into that folder removes them, and the selection never
// takes them in.
TEST_F(KillsAndRaces, LeftoversOfKilledRunsAreRemovedByTheNextRun)
{
    Generation("src", 9, 4);
    fs::create_directories(P("out"));
    const int ended = InChild([&] {
        TFaultPlan plan(TFileOp::Rename, 0, false, EIO);
        plan.countAll = false;
        plan.killInstead = true;
        TFaultPlanScope scope(plan);
        return Backup("src", P("out/a.bck"), 0) ? 0 : 1;
    });
    EXPECT_EQ(ended, 128 + SIGKILL);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(P("out")))
        left.push_back(e.path().filename().string());
    ASSERT_FALSE(left.empty());
    for (const std::string& name : left)
        EXPECT_TRUE(IsSideFileName(name)) << name;

    // A backup of the folder itself does not take them in: they are all it
    // holds, so nothing is selected, which fails the run.
    TScriptedHost quiet;
    TBackupFile f(nullptr, &quiet);
    EXPECT_FALSE(f.Backup({P("out") + "/*.*"}, P("other.bck")));
    EXPECT_EQ(f.ErrorDetail(), kNothingMatched);
    EXPECT_EQ(f.FileCount, 0);
    // The next run into the folder removes them.
    ASSERT_TRUE(Backup("src", P("out/a.bck"), 0));
    for (const auto& e : fs::directory_iterator(P("out")))
        EXPECT_EQ(e.path().filename().string(), "a.bck");
}
