// The restore holds the folders it writes into open. What a concurrent
// process does to the target tree in the middle of a run (here: the host's
// OnRestoreFile, between the look at a file and its writing) must never get
// a file or a folder written outside the chosen folder.
#include "archive_builder.h"
#include "component/backup.h"
#include "restore/target_folders.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

const std::int32_t kDate = testutil::Dos(2022, 7, 8, 9, 10, 12);

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

TEST(RestoreFolders, FoldersChangedDuringTheRunNeverLeadOutOfTheTarget)
{
    struct Case {
        const char* what;
        const char* when;  // the entry at whose OnRestoreFile the change is made
        std::function<void(const std::string& dir)> change;
        std::vector<std::string> refused;  // entries refused, with a part of the reason
    };
    const auto link = [](const std::string& to, const std::string& at) { fs::create_directory_symlink(to, at); };
    const Case cases[] = {
        {"a held folder moved out, a link in its place", "b.txt",
         [&](const std::string& d) {
             fs::rename(d + "/out/d", d + "/elsewhere/d");
             link(d + "/trap", d + "/out/d");
         },
         {"b.txt\": its folder was moved out", "c.txt\": its folder was moved out"}},
        {"a held folder moved aside inside, a link in its place", "b.txt",
         [&](const std::string& d) {
             fs::rename(d + "/out/d", d + "/out/d-old");
             link(d + "/trap", d + "/out/d");
         },
         {}},
        {"a link where a folder is about to be made", "c.txt",
         [&](const std::string& d) { link(d + "/trap", d + "/out/d/sub"); },
         {"c.txt\": \"%OUT%/d/sub\" is a link that leads out"}},
    };
    // Placed through /proc, and by climbing through ".." as without it.
    struct ProcPaths {
        explicit ProcPaths(bool use) { SetFolderPathsFromProc(use); }
        ~ProcPaths() { SetFolderPathsFromProc(true); }
    };
    for (const bool fromProc : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (fromProc ? "" : ", without /proc"));
            const ProcPaths paths(fromProc);
            testutil::TempDir dir;
            const std::string d = dir.str();
            fs::create_directories(d + "/trap");
            fs::create_directories(d + "/elsewhere");
            ArchiveBuilder()
                .file("/d/a.txt", kDate, {1})
                .file("/d/b.txt", kDate, {2})
                .file("/d/sub/c.txt", kDate, {3})
                .file("/e.txt", kDate, {4})
                .end()
                .writeTo(d + "/a.bck");

            TScriptedHost host;
            TBackupFile f(nullptr, &host);
            f.RestoreFullPath = true;
            std::vector<std::string> refused;
            f.OnEntryError = [&](TObject*, const std::string& message) { refused.push_back(message); };
            f.OnError = [](TObject*, int, const std::string&) {};
            f.OnRestoreFile = [&](TObject*, std::string& name, std::int32_t, bool&) {
                if (EndsWith(name, c.when))
                    c.change(d);
            };
            EXPECT_EQ(f.Restore(d + "/a.bck", d + "/out"), c.refused.empty());

            EXPECT_TRUE(FilesBelow(d + "/trap").empty());
            for (const std::string& rel : FilesBelow(d + "/elsewhere"))
                EXPECT_EQ(rel, "d/a.txt") << "only what the change itself moved";
            EXPECT_FALSE(fs::exists(d + "/elsewhere/d/sub"));
            EXPECT_EQ(ReadFileBytes(d + "/out/e.txt"), Bytes{4});
            ASSERT_EQ(refused.size(), c.refused.size());
            for (std::size_t i = 0; i < refused.size(); ++i) {
                std::string reason = c.refused[i];
                if (const auto at = reason.find("%OUT%"); at != std::string::npos)
                    reason.replace(at, 5, d + "/out");
                EXPECT_NE(refused[i].find(reason), std::string::npos) << refused[i];
            }
            // What was restored lies in the folder it was opened as.
            if (c.refused.empty()) {
                EXPECT_EQ(ReadFileBytes(d + "/out/d-old/b.txt"), Bytes{2});
                EXPECT_EQ(ReadFileBytes(d + "/out/d-old/sub/c.txt"), Bytes{3});
            }
        }
    }
}
