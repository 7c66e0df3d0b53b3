// The state store behind the archive attribute: what an incremental run
// takes after copies, moves, links and changes; that a backup leaves its
// sources alone; and a store that cannot be used.
#include "archive_walker.h"
#include "component/backup.h"
#include "state/state_store.h"
#include "test_util.h"
#include "testing/scripted_host.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
namespace fs = std::filesystem;

namespace {

struct timespec CtimeOf(const std::string& path)
{
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st.st_ctim;
}

bool Available(const char* program)
{
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

class StateStoreRuns : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = dir.str();
        f.StateStore = root + "/state/state.sqlite";
    }

    std::string P(const std::string& rel) const { return root + "/src/" + rel; }
    void Write(const std::string& rel, const std::string& text)
    {
        fs::create_directories(fs::path(P(rel)).parent_path());
        std::ofstream(P(rel), std::ios::binary | std::ios::trunc) << text;
    }
    void Shell(const std::string& command)
    {
        ASSERT_EQ(std::system(("cd '" + root + "/src' && " + command).c_str()), 0) << command;
    }
    // The files the run takes, below src.
    std::vector<std::string> Backup(TBackupMode mode, const std::string& name)
    {
        f.SetBackupMode(mode);
        f.SetArchiveFlag = true;
        EXPECT_TRUE(f.Backup({root + "/src/*.* /s"}, root + "/" + name));
        std::vector<std::string> taken;
        for (const auto& entry : testutil::WalkArchive(testutil::ReadVolumes(root + "/" + name)).entries)
            if (entry.name.compare(0, root.size() + 5, root + "/src/") == 0)
                taken.push_back(entry.name.substr(root.size() + 5));
        std::sort(taken.begin(), taken.end());
        return taken;
    }

    testutil::TempDir dir;
    std::string root;
    TScriptedHost host;
    TBackupFile f{nullptr, &host};
};

}  // namespace

// Each change to the tree after a full backup, and what the next incremental
// run must take for it: a copy, a move or a new link is a file the chain does
// not hold in that place yet.
TEST_F(StateStoreRuns, IncrementalTakesEveryCopyMoveLinkAndChangeButNotTheUnchanged)
{
    struct Case {
        const char* what;
        const char* command;                // run in src after the full backup
        std::vector<std::string> taken;     // by the incremental run
        const char* needs = nullptr;        // a program the case needs
    };
    const Case cases[] = {
        {"unchanged", "true", {}},
        {"changed", "echo more >> a.txt", {"a.txt"}},
        // Same size and time as the file it replaces, in place (same inode):
        // only the change time tells.
        {"cp -a onto a recorded file", "cp -a b.txt a.txt", {"a.txt"}},
        {"cp --preserve=all", "cp --preserve=all a.txt copy.txt", {"copy.txt"}},
        {"rsync -aX", "mkdir -p mirror && rsync -aX a.txt mirror/", {"mirror/a.txt"}, "rsync"},
        {"mv within a folder", "mv a.txt renamed.txt", {"renamed.txt"}},
        {"mv across folders", "mv a.txt sub/a.txt", {"sub/a.txt"}},
        // The new link's count moves the change time of both names.
        {"new hard link", "ln a.txt link.txt", {"a.txt", "link.txt"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.needs != nullptr && !Available(c.needs)) {
            ADD_FAILURE() << c.needs << " is not installed";
            continue;
        }
        fs::remove_all(root + "/src");
        fs::remove_all(root + "/state");
        Write("a.txt", "aaaa");
        Write("b.txt", "bbbb");
        Write("sub/c.txt", "cccc");
        // a and b alike in size and modification time.
        struct timespec times[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, P("a.txt").c_str(), times, 0), 0);
        ASSERT_EQ(utimensat(AT_FDCWD, P("b.txt").c_str(), times, 0), 0);

        const struct timespec before = CtimeOf(P("a.txt"));
        ASSERT_EQ(Backup(bmAll, "full.bck"), (std::vector<std::string>{"a.txt", "b.txt", "sub/c.txt"}));
        const struct timespec after = CtimeOf(P("a.txt"));
        EXPECT_TRUE(before.tv_sec == after.tv_sec && before.tv_nsec == after.tv_nsec) << "a backup changed a source";

        Shell(c.command);
        EXPECT_EQ(Backup(bmIncremental, "incr.bck"), c.taken);
        EXPECT_TRUE(Backup(bmIncremental, "again.bck").empty()) << "each is taken once";
    }
}

TEST_F(StateStoreRuns, RecordsOfGoneFilesAreDroppedAndAFailedRunMarksNothing)
{
    Write("a.txt", "a");
    Write("b.txt", "b");
    ASSERT_EQ(Backup(bmAll, "1.bck").size(), 2u);
    fs::remove(P("b.txt"));
    ASSERT_EQ(Backup(bmAll, "2.bck").size(), 1u);
    {
        TStateStore store(f.StateStore);
        std::vector<TStoredFile> records;
        store.FolderRecords(root + "/src/", records);
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0].name, "a.txt");
    }
    // A run whose archive cannot be written leaves the store as it was.
    Write("new.txt", "n");
    f.SetBackupMode(bmAll);
    EXPECT_FALSE(f.Backup({root + "/src/*.*"}, root + "/missing/x.bck"));
    TStateStore store(f.StateStore);
    EXPECT_TRUE(HasArchiveAttribute(store, P("new.txt")));
    EXPECT_FALSE(HasArchiveAttribute(store, P("a.txt")));
}

// A store that cannot be opened: a full backup completes and says so, an
// incremental one fails naming the store.
TEST_F(StateStoreRuns, AStoreThatCannotBeUsed)
{
    Write("a.txt", "a");
    std::ofstream(root + "/blocker") << "a file where the store's folder would be";
    f.StateStore = root + "/blocker/state.sqlite";
    f.SetBackupMode(bmAll);
    f.SetArchiveFlag = true;
    EXPECT_TRUE(f.Backup({P("a.txt")}, root + "/full.bck"));
    ASSERT_EQ(f.Warnings().size(), 1u);
    EXPECT_NE(f.Warnings()[0].find(f.StateStore), std::string::npos) << f.Warnings()[0];

    f.SetBackupMode(bmIncremental);
    try {
        f.Backup({P("a.txt")}, root + "/incr.bck");
        ADD_FAILURE() << "an incremental run without its store went through";
    } catch (const EBackupError& e) {
        EXPECT_NE(std::string(e.what()).find(f.StateStore), std::string::npos) << e.what();
    }
    EXPECT_FALSE(fs::exists(root + "/incr.bck"));

    // A layout of a later version is refused, not misread.
    const std::string later = root + "/later.sqlite";
    { TStateStore store(later); }
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(later.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA user_version=9", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
    EXPECT_THROW(TStateStore{later}, EStateStoreError);
}

TEST(StateStore, TwoWritersShareOneStore)
{
    testutil::TempDir dir;
    const std::string path = dir.file("state.sqlite");
    TStateStore one(path);
    TStateStore two(path);
    one.Update({{"/a/x", TFileState{1, 2, 3, 4, 5}}}, {});
    two.Update({{"/a/y", TFileState{1, 3, 3, 4, 5}}}, {"/a/x"});
    std::vector<TStoredFile> records;
    one.FolderRecords("/a/", records);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].name, "y");
    EXPECT_EQ(records[0].state, (TFileState{1, 3, 3, 4, 5}));
}
