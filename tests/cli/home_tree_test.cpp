// bck backup of a home folder: dot-folders taken, caches, the Trash and
// sockets left out and said so, and the switches and set keys that change it.
#include "archive_walker.h"
#include "backup/selection_rules.h"
#include "format/archive_format.h"
#include "run_program.h"
#include "test_util.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Builds a small home folder afresh for each test, backs it up with Bck into out.bck and reads the
// archive back with Taken. The home holds one example of everything the selection treats in its
// own way: dot-folders, two caches, the Trash, a socket and a *.tmp file.
class HomeTree : public ::testing::Test {
protected:
    void SetUp() override
    {
        home = dir.str() + "/home";
        for (const char* f : {"Documents/a.txt", ".config/app.ini", ".ssh/id", ".cache/c.bin",
                              ".local/share/Trash/files/t.txt", "proj/build/obj.o", "proj/x.tmp", "proj/main.c"})
            Text("home/" + std::string(f), "data");
        // The signature in this tag file is what makes proj/build a cache folder, so the tests
        // count two caches: this one and .cache.
        Text("home/proj/build/CACHEDIR.TAG", std::string(backup::kCacheTagSignature) + "\n");
        // Binding creates the socket's entry in the file system, and closing the descriptor does
        // not remove it, so the backup still meets run.sock.
        const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
        ASSERT_GE(sock, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = home + "/.config/run.sock";
        // Strictly less leaves room for the terminating null, which the zeroed address already
        // holds after the copied path.
        ASSERT_LT(path.size(), sizeof address.sun_path);
        path.copy(address.sun_path, path.size());
        ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(sock);
    }
    void Text(const std::string& rel, const std::string& text)
    {
        fs::create_directories(fs::path(dir.file(rel)).parent_path());
        testutil::WriteFileBytes(dir.file(rel), testutil::Bytes(text.begin(), text.end()));
    }
    testutil::ProgramResult Bck(std::vector<std::string> args) const
    {
        // The pattern and its /s are one argument. The run starts in the temporary folder, so the
        // relative out.bck lands where Taken looks for it, outside the home being backed up.
        args.insert(args.begin(), {"backup", "out.bck", home + "/*.* /s"});
        return testutil::RunProgram(BCK_PATH, args, dir.str());
    }
    // The files the archive holds, below home, sorted.
    std::vector<std::string> Taken() const
    {
        // Cuts the home folder and its slash from each stored name, so home + "/proj/main.c" is
        // listed as "proj/main.c". Sorting frees the expected lists from the order in the archive.
        std::vector<std::string> names;
        for (const auto& e : testutil::WalkArchive({testutil::ReadFileBytes(dir.file("out.bck"))}).entries)
            if (e.name.rfind("FILE:", 0) != 0)  // the details list and the attributes entry
                names.push_back(e.name.substr(home.size() + 1));
        std::sort(names.begin(), names.end());
        return names;
    }

    // Must stay the first member: the two variables below are built from its path, and members are
    // initialised in the order of their declaration. The variables point the run at this home's
    // cache and data folders, whatever the environment of the caller says.
    testutil::TempDir dir;
    std::string home;
    // The programs started inherit these.
    testutil::ScopedEnv cache{"XDG_CACHE_HOME", dir.str() + "/home/.cache"};
    testutil::ScopedEnv data{"XDG_DATA_HOME", dir.str() + "/home/.local/share"};
};

}  // namespace

TEST_F(HomeTree, DotFoldersTakenCachesLeftOutAndTheSwitchesThatChangeIt)
{
    // The set lies beside the home, not in it, so it is never among the files taken. Its pattern
    // is in capitals while the file is x.tmp, which makes the fourth case check that case is
    // ignored.
    Text("hidden.bfs", "[Files]\n[Options]\nSkipHidden=1\n[Exclude]\n0=*.TMP\n");
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> taken;
        const char* line;  // the closing line on what was left out
    };
    // A folder left out counts once and hides what is below it. With --skip-hidden the four are
    // .config, .ssh, .cache and .local, so the socket in .config and the Trash in .local are no
    // longer counted, and proj/build is the one cache left. In the third case the two excluded are
    // x.tmp and the Documents folder, and --include-caches brings back the Trash as well.
    const Case cases[] = {
        {{},
         {".config/app.ini", ".ssh/id", "Documents/a.txt", "proj/main.c", "proj/x.tmp"},
         "left out: 2 cache folders, 1 Trash folder, 1 socket"},
        {{"--skip-hidden"}, {"Documents/a.txt", "proj/main.c", "proj/x.tmp"}, "left out: 1 cache folder, 4 hidden folders"},
        {{"--include-caches", "--exclude", "*.tmp", "--exclude", "Documents/"},
         {".cache/c.bin", ".config/app.ini", ".local/share/Trash/files/t.txt", ".ssh/id", "proj/build/CACHEDIR.TAG",
          "proj/build/obj.o", "proj/main.c"},
         "left out: 2 excluded, 1 socket"},
        {{"--set", "hidden.bfs"}, {"Documents/a.txt", "proj/main.c"}, "left out: 1 cache folder, 1 excluded, 4 hidden folders"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        const auto r = Bck(c.args);
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(Taken(), c.taken);
        // The newlines on both sides make this match a whole line, so one more kind in the count
        // would fail the test.
        EXPECT_NE(r.out.find(std::string("\n") + c.line + "\n"), std::string::npos) << r.out;
    }
}

TEST_F(HomeTree, VerboseNamesWhatWasLeftOutAndJsonListsIt)
{
    auto r = Bck({"-v"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // Folders are named with a closing slash, the socket without one.
    for (const std::string& named : {"left out (cache folder): " + home + "/.cache/",
                                     "left out (Trash folder): " + home + "/.local/share/Trash/",
                                     "left out (cache folder): " + home + "/proj/build/",
                                     "left out (socket): " + home + "/.config/run.sock"})
        EXPECT_NE(r.out.find(named + "\n"), std::string::npos) << named << "\n" << r.out;

    r = Bck({"--json"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const auto j = nlohmann::json::parse(r.out);
    EXPECT_EQ(j["complete"], true);
    EXPECT_EQ(j["files"], 5);
    std::vector<std::string> kinds;
    for (const auto& item : j["left_out"]) {
        kinds.push_back(item["kind"].get<std::string>());
        EXPECT_EQ(item["path"].get<std::string>().compare(0, home.size(), home), 0) << item;
    }
    // Sorted, because the order in which the items are listed is not under test.
    std::sort(kinds.begin(), kinds.end());
    EXPECT_EQ(kinds, (std::vector<std::string>{"cache_folder", "cache_folder", "socket", "trash"}));
}
