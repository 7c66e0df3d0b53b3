// Small files are made and named on threads of their own while the restore
// reads the next ones. Whatever fails there, and wherever, the run must tell
// it as it would have without them: with Stop, no file after the one that
// failed takes its name but what another thread had in hand then; with Skip,
// exactly the failed ones are missing and named; FilesDone counts what
// stands, and every file there is whole.
#include "component/backup.h"
#include "test_util.h"
#include "testing/fault_plan.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>
#include <map>
#include <set>

using namespace backup;
using testutil::Bytes;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

// The naming threads run at most half their queue (256 files) ahead of the
// oldest one not named.
constexpr std::ptrdiff_t kInHandAtMost = 256 / 2;

struct World {
    testutil::TempDir dir;
    std::string sources = dir.file("src");
    std::string archive = dir.file("arc.bck");
    std::map<std::string, Bytes> files;  // relative path -> bytes
    std::vector<std::string> order;      // as the archive holds them

    World()
    {
        for (int i = 0; i < 60; ++i) {
            const std::string rel = "d" + std::to_string(i % 4) + "/e" + std::to_string(i % 3) + "/f" + std::to_string(i);
            // Mostly small ones; every tenth is past the size made behind.
            const std::size_t size = i % 10 == 9 ? 70'000 + i : 100 + 37 * i;
            files[rel] = testutil::RecordBytes(size, i);
            testutil::WriteTreeFile(sources, rel, files[rel]);
        }
        // Two copies of one name in different folders: restored into one
        // folder, the second meets the first.
        for (const char* rel : {"d0/same", "d3/e1/same"}) {
            files[rel] = testutil::RecordBytes(500, rel[1]);
            testutil::WriteTreeFile(sources, rel, files[rel]);
        }
        TScriptedHost host;
        TBackupFile backup(nullptr, &host);
        backup.StoreAttributes = true;
        backup.SaveFileID = true;  // the file-details list bounds what is held in memory
        EXPECT_TRUE(backup.Backup({sources + "/*.* /s"}, archive)) << backup.ErrorDetail();
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

struct Outcome {
    bool ok = false;
    int filesDone = 0;
    std::vector<std::string> failed;   // files asked about, in order
    int code = 0;                      // the run's error code
    int told = 0;                      // entries passed over (asked about or refused)
    std::set<std::string> whole;       // relative paths present with their bytes
    std::vector<std::string> strays;   // anything else found
};

// A restore into a fresh folder of the world's, with threads decoding.
struct Restorer {
    Restorer(const std::string& folder, unsigned threads) : target(TheWorld().dir.file(folder))
    {
        fs::remove_all(target);
        restore.Threads = threads;
        restore.OnEntryError = [](TObject*, const std::string&) {};
    }
    const std::string target;
    TScriptedHost host;
    TBackupFile restore{nullptr, &host};
};

Outcome RestoreUnder(TFaultPlan& plan, TFailureAction answer, unsigned threads, std::vector<std::string>* order = nullptr)
{
    World& w = TheWorld();
    Restorer r("out", threads);
    const std::string& target = r.target;
    TBackupFile& restore = r.restore;
    restore.RestoreFullPath = true;
    Outcome out;
    const std::string base = target + w.sources + "/";
    restore.OnEntryFailed = [&](TObject*, const TEntryFailure& f) {
        out.failed.push_back(f.name.rfind(base, 0) == 0 ? f.name.substr(base.size()) : f.name);
        return answer;
    };
    restore.OnEntryError = [&](TObject*, const std::string&) { ++out.told; };
    restore.OnRestoreFile = [&](TObject*, std::string& name, std::int32_t, bool&) {
        if (order != nullptr)
            order->push_back(name.substr(base.size()));
    };
    {
        TFaultPlanScope scope(plan);
        try {
            out.ok = restore.Restore(w.archive, target);
        } catch (const std::exception&) {
            out.ok = false;
        }
    }
    out.filesDone = restore.FilesDone;
    out.code = restore.ErrorCode();
    for (const std::string& rel : FilesBelow(target)) {
        const std::string path = target + "/" + rel;
        const std::string inSource = path.rfind(base, 0) == 0 ? path.substr(base.size()) : path;
        const auto it = w.files.find(inSource);
        // A temporary file left behind is a stray too.
        if (it != w.files.end() && ReadFileBytes(path) == it->second)
            out.whole.insert(inSource);
        else
            out.strays.push_back(rel);
    }
    return out;
}

TEST(RestoreBehind, FailuresAnywhereAreToldAsWithoutTheThread)
{
    World& w = TheWorld();
    for (const TFileOp op : {TFileOp::Open, TFileOp::Write, TFileOp::Rename, TFileOp::Close}) {
        TFaultPlan counting(op, TFaultPlan::kNever, false, EIO);
        std::vector<std::string> order;
        const Outcome clean = RestoreUnder(counting, TFailureAction::Stop, 2, &order);
        ASSERT_TRUE(clean.ok);
        ASSERT_EQ(clean.whole.size(), w.files.size());
        ASSERT_EQ(order.size(), w.files.size());
        const auto descriptors = std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
        for (std::uint64_t i = 0; i < counting.counted; ++i) {
            for (const TFailureAction answer : {TFailureAction::Stop, TFailureAction::Skip}) {
                const std::string where = std::string(FileOpName(op)) + " " + std::to_string(i) +
                                          (answer == TFailureAction::Stop ? " stop" : " skip");
                TFaultPlan plan(op, i, false, EIO);
                const Outcome o = RestoreUnder(plan, answer, 2);
                EXPECT_TRUE(o.strays.empty()) << where << ": " << o.strays.front();
                EXPECT_EQ(o.filesDone, static_cast<int>(o.whole.size())) << where;
                EXPECT_EQ(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()), descriptors)
                    << where;
                if (o.ok) {
                    EXPECT_EQ(o.whole.size(), w.files.size()) << where;
                    continue;
                }
                if (answer == TFailureAction::Stop && !o.failed.empty()) {
                    // The run stopped at the file asked about: after it stands
                    // at most what the other naming thread had in hand then.
                    ASSERT_EQ(o.failed.size(), 1u) << where;
                    const auto at = std::find(order.begin(), order.end(), o.failed.front());
                    ASSERT_NE(at, order.end()) << where << ": " << o.failed.front();
                    EXPECT_EQ(o.whole.count(*at), 0u) << where;
                    const auto standing = std::count_if(at + 1, order.end(), [&](const std::string& later) {
                        return o.whole.count(later) != 0;
                    });
                    EXPECT_LE(standing, kInHandAtMost) << where;
                } else if (answer == TFailureAction::Skip && o.code == 1 && (!o.failed.empty() || o.told > 0)) {
                    // Each file stands, or was passed over and told.
                    EXPECT_GE(static_cast<int>(o.whole.size()) + o.told, static_cast<int>(w.files.size())) << where;
                    for (const std::string& name : o.failed)
                        EXPECT_EQ(o.whole.count(name), 0u) << where << ": " << name;
                }
            }
            if (::testing::Test::HasFailure())
                return;
        }
    }
}

// Into one folder, the second copy of a name is decided on with the first
// in its place, as on the run's thread alone.
TEST(RestoreBehind, ASecondCopyOfANameMeetsTheFirst)
{
    World& w = TheWorld();
    for (const TRestoreMode mode : {rmAll, rmNoOverwrite, rmNewer}) {
        std::map<std::string, Bytes> seen[2];
        for (const unsigned threads : {1u, 2u}) {
            Restorer r("flat", threads);
            const std::string& target = r.target;
            TBackupFile& restore = r.restore;
            restore.RestoreMode = mode;
            ASSERT_TRUE(restore.Restore(w.archive, target)) << restore.ErrorDetail();
            for (const std::string& rel : FilesBelow(target))
                seen[threads - 1][rel] = ReadFileBytes(target + "/" + rel);
            EXPECT_EQ(restore.FilesDone, static_cast<int>(w.files.size()) - (mode == rmAll ? 0 : 1)) << mode;
        }
        EXPECT_EQ(seen[0], seen[1]) << mode;
        EXPECT_EQ(seen[1]["same"], w.files[mode == rmAll ? "d3/e1/same" : "d0/same"]) << mode;
    }
}

// A restore killed at any moment leaves every name it gave a whole file;
// what it had not named yet stands under a hidden name of its own at most.
TEST(RestoreBehind, KilledAnywhereLeavesOnlyWholeFilesUnderTheirNames)
{
    World& w = TheWorld();
    for (const TFileOp op : {TFileOp::Open, TFileOp::Write, TFileOp::Rename}) {
        for (const std::uint64_t at : {0u, 7u, 23u, 45u}) {
            const std::string where = std::string(FileOpName(op)) + " " + std::to_string(at);
            Restorer r("killed", 2);
            r.restore.RestoreFullPath = true;
            const pid_t pid = ::fork();
            if (pid == 0) {
                TFaultPlan plan(op, at, false, EIO);
                plan.killInstead = true;
                TFaultPlanScope scope(plan);
                bool ok = false;
                try {
                    ok = r.restore.Restore(w.archive, r.target);
                } catch (...) {
                }
                ::_exit(ok ? 0 : 1);
            }
            int status = 0;
            ::waitpid(pid, &status, 0);
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << where;
            const std::string base = r.target + w.sources + "/";
            for (const std::string& rel : FilesBelow(r.target)) {
                const std::string path = r.target + "/" + rel;
                if (fs::path(rel).filename().string().rfind(".bck-restore-", 0) == 0)
                    continue;  // not named yet
                ASSERT_EQ(path.rfind(base, 0), 0u) << where << ": " << rel;
                const auto it = w.files.find(path.substr(base.size()));
                ASSERT_NE(it, w.files.end()) << where << ": " << rel;
                EXPECT_EQ(ReadFileBytes(path), it->second) << where << ": " << rel;
            }
        }
    }
}

// More small files in one folder than wait behind the run at a time: all
// are restored whole and counted.
TEST(RestoreBehind, AFolderOfManySmallFiles)
{
    testutil::TempDir dir;
    std::map<std::string, Bytes> files;
    for (int i = 0; i < 300; ++i) {
        const std::string rel = "one/f" + std::to_string(i);
        files[rel] = testutil::RecordBytes(20 + i, i);
        testutil::WriteTreeFile(dir.file("src"), rel, files[rel]);
    }
    TScriptedHost host;
    TBackupFile backup(nullptr, &host);
    backup.StoreAttributes = true;
    backup.SaveFileID = true;
    ASSERT_TRUE(backup.Backup({dir.file("src") + "/*.* /s"}, dir.file("a.bck"))) << backup.ErrorDetail();
    TBackupFile restore(nullptr, &host);
    restore.Threads = 2;
    ASSERT_TRUE(restore.Restore(dir.file("a.bck"), dir.file("out"))) << restore.ErrorDetail();
    EXPECT_EQ(restore.FilesDone, 300);
    for (const auto& [rel, bytes] : files)
        EXPECT_EQ(ReadFileBytes(dir.file("out") + "/" + fs::path(rel).filename().string()), bytes) << rel;
}

// The folder that a rename behind the walk moves out of the target, once it
// stands: the files named there before the look find it out.
struct MoveOut {
    static inline std::string from, to;
    static inline std::atomic<bool> moved{false};
    static int OnOp(TFileOp op)
    {
        std::error_code ec;
        // Both naming threads may get here at once: the one whose move
        // fails finds the folder gone, and must not say it never moved.
        if (op == TFileOp::Rename && !moved && fs::is_directory(from, ec)) {
            fs::rename(from, to, ec);
            if (!ec)
                moved = true;
        }
        return 0;
    }
};

TEST(RestoreBehind, AFolderMovedOutKeepsNoFileNamedInIt)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    for (int i = 0; i < 40; ++i)
        testutil::WriteTreeFile(src, "many/f" + std::to_string(i), testutil::RecordBytes(50 + i, i));
    testutil::WriteTreeFile(src, "keep.txt", testutil::RecordBytes(30, 99));
    TScriptedHost host;
    TBackupFile backup(nullptr, &host);
    backup.StoreAttributes = true;
    backup.SaveFileID = true;
    ASSERT_TRUE(backup.Backup({src + "/*.* /s"}, dir.file("a.bck"))) << backup.ErrorDetail();

    fs::create_directories(dir.file("elsewhere"));
    MoveOut::from = dir.file("out") + src + "/many";
    MoveOut::to = dir.file("elsewhere") + "/many";
    MoveOut::moved = false;
    TBackupFile restore(nullptr, &host);
    restore.Threads = 2;
    restore.RestoreFullPath = true;
    std::vector<std::string> refused;
    restore.OnEntryError = [&](TObject*, const std::string& message) { refused.push_back(message); };
    restore.OnError = [](TObject*, int, const std::string&) {};
    SetFaultHook(MoveOut::OnOp);
    const bool ok = restore.Restore(dir.file("a.bck"), dir.file("out"));
    SetFaultHook(nullptr);

    ASSERT_TRUE(MoveOut::moved);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(FilesBelow(dir.file("elsewhere")).empty()) << FilesBelow(dir.file("elsewhere")).front();
    EXPECT_EQ(refused.size(), 40u);
    for (const std::string& message : refused)
        EXPECT_NE(message.find("its folder was moved out"), std::string::npos) << message;
    EXPECT_EQ(ReadFileBytes(dir.file("out") + src + "/keep.txt"), testutil::RecordBytes(30, 99));
    EXPECT_EQ(restore.FilesDone, 1);
}

// As root, into a folder that gives new files its group: a file made with
// its own permissions there still ends with its own owner and mode.
TEST(RestoreBehind, AFolderThatGivesItsGroupLeavesFilesTheirOwn)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root gives files their owners";
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    for (int i = 0; i < 20; ++i) {
        const std::string path = src + "/f" + std::to_string(i);
        testutil::WriteTreeFile(src, "f" + std::to_string(i), testutil::RecordBytes(40 + i, i));
        ASSERT_EQ(::chmod(path.c_str(), i % 2 == 0 ? 0640 : 0604), 0);
    }
    TScriptedHost host;
    TBackupFile backup(nullptr, &host);
    backup.StoreAttributes = true;
    backup.SaveFileID = true;
    ASSERT_TRUE(backup.Backup({src + "/*.* /s"}, dir.file("a.bck"))) << backup.ErrorDetail();

    const std::string out = dir.file("out");
    ASSERT_EQ(::mkdir(out.c_str(), 0775), 0);
    ASSERT_EQ(::chown(out.c_str(), 0, 65534), 0);
    ASSERT_EQ(::chmod(out.c_str(), 02775), 0);
    TBackupFile restore(nullptr, &host);
    restore.Threads = 2;
    ASSERT_TRUE(restore.Restore(dir.file("a.bck"), out)) << restore.ErrorDetail();
    for (int i = 0; i < 20; ++i) {
        struct stat st {};
        ASSERT_EQ(::stat((out + "/f" + std::to_string(i)).c_str(), &st), 0) << i;
        EXPECT_EQ(st.st_gid, 0u) << i;
        EXPECT_EQ(st.st_mode & 07777, i % 2 == 0 ? 0640u : 0604u) << i;
        EXPECT_EQ(ReadFileBytes(out + "/f" + std::to_string(i)), testutil::RecordBytes(40 + i, i)) << i;
    }
}

}  // namespace
