// File selection: entry parsing, order, duplicates, the archive itself,
// incremental mode and the folders " /s" must not enter.
#include "backup/file_selection.h"
#include "test_util.h"

#include <algorithm>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace backup;
namespace fs = std::filesystem;

namespace {

// Fixture that builds a small tree in its own temporary folder, runs a real selector over it and
// compares the resulting paths. The rules and the left-out list outlive a call of Expand: rules
// set for one call hold for the next, and the list keeps growing, so a test that checks it after
// several calls clears it first.
class Selection : public ::testing::Test {
protected:
    void SetUp() override { root = dir.str(); }

    void File(const std::string& rel, std::size_t size = 1)
    {
        const fs::path p = fs::path(root) / rel;
        fs::create_directories(p.parent_path());
        testutil::WriteFileBytes(p.string(), testutil::Bytes(size, 'x'));
    }

    // The selection; stopAt: the folder at which onFolder says no (a
    // cancel), counted from 1.
    std::vector<std::string> Expand(const std::vector<std::string>& entries, const std::string& archive = {},
                                    TBackupMode mode = bmAll, int stopAt = 0, TStateStore* store = nullptr)
    {
        // One selection and one selector serve the whole list of entries, which is what lets a
        // duplicate be noticed across entries and not just within one.
        TFileSelection selection;
        TFileSelector selector(selection, archive, mode);
        selector.rules = rules;
        selector.store = store;
        selector.onLeftOut = [this](TLeftOutKind why, const std::string& path) {
            leftOut.push_back(std::string(LeftOutKindName(why)) + " " + path);
        };
        int seen = 0;
        // The count runs on across entries. With stopAt 0 the first call already compares 1 with
        // 0, so nothing is ever cancelled; with 3, calls 1 and 2 say yes, the third says no, and a
        // fourth would say yes again.
        selector.onFolder = [&seen, stopAt] { return ++seen != stopAt; };
        // The loop goes on after a cancel, so the remaining entries are still handed to a selector
        // that has been told no.
        for (const std::string& e : entries)
            selector.ExpandEntry(e);
        return selection.Paths();
    }

    std::string P(const std::string& rel) const { return root + "/" + rel; }

    testutil::TempDir dir;
    std::string root;
    TSelectionRules rules;
    std::vector<std::string> leftOut;  // "<kind> <path>"
};

}  // namespace

TEST(ParseEntry, RecursionSwitchOnlyAsATrailingBlankSlashS)
{
    struct Case {
        const char* entry;
        const char* pattern;
        bool recursive;
    };
    // The blank before the switch may be a space or a tab, the letter may be in either case, and
    // blanks around the entry are dropped. Without that blank the text stays part of the pattern,
    // even when it is the whole entry.
    const Case cases[] = {
        {"/data/*.dat /s", "/data/*.dat", true},
        {"/data/*.dat /S", "/data/*.dat", true},
        {"  /data/*.dat   /s  \t", "/data/*.dat", true},
        {"/data/*.dat\t/s", "/data/*.dat", true},
        {"/srv/sales/*.dat", "/srv/sales/*.dat", false},  // "/s" inside a path is no switch
        {"/data/s", "/data/s", false},
        {"/data/x/s", "/data/x/s", false},
        {"/s", "/s", false},
        {"", "", false},
    };
    for (const Case& c : cases) {
        const TParsedEntry p = ParseEntry(c.entry);
        EXPECT_EQ(p.pattern, c.pattern) << '"' << c.entry << '"';
        EXPECT_EQ(p.recursive, c.recursive) << '"' << c.entry << '"';
    }
}

TEST_F(Selection, SubfolderMatchesComeFirstDepthFirstInNameOrder)
{
    for (const char* f : {"z.txt", "a.txt", "a/b/deep.txt", "a/mid.txt", "b/other.txt", "a/b/skip.dat"})
        File(f);
    // Within each folder the subfolders go before the folder's own files: a is entered first, its
    // b gives deep.txt, then comes a/mid.txt, then b/other.txt, and only then the two files of the
    // root.
    EXPECT_EQ(Expand({root + "/*.txt /s"}),
              (std::vector<std::string>{P("a/b/deep.txt"), P("a/mid.txt"), P("b/other.txt"), P("a.txt"), P("z.txt")}));
}

TEST_F(Selection, PatternIgnoresCaseWhilePathsKeepTheirs)
{
    File("Data/Orders.DAT");
    File("Data/items.dat");
    File("Data/notes.txt");
    // Letter case is ignored for matching but not for sorting: the capital O has a lower byte
    // value than the small i, so Orders.DAT precedes items.dat.
    EXPECT_EQ(Expand({root + "/Data/*.dat"}), (std::vector<std::string>{P("Data/Orders.DAT"), P("Data/items.dat")}));
    // A name without wildcards is one file, letter case included.
    EXPECT_EQ(Expand({root + "/Data/Orders.DAT"}), (std::vector<std::string>{P("Data/Orders.DAT")}));
    EXPECT_TRUE(Expand({root + "/Data/ORDERS.dat"}).empty());
    EXPECT_TRUE(Expand({root + "/Data/orders.dat /s"}).empty());
    EXPECT_TRUE(Expand({root + "/data/*.dat"}).empty()) << "folder names are not folded";
}

TEST_F(Selection, FirstMatchWinsAcrossEntriesAndDuplicatesCompareExactly)
{
    File("b.txt");
    File("a.txt");
    File("sub/c.txt");
    // The first entry takes b.txt. The second enters sub before the root's files, so it adds
    // sub/c.txt and a.txt and passes over b.txt. The third resolves to a.txt, already there, and
    // the fourth repeats the first.
    const auto got = Expand({P("b.txt"), root + "/*.* /s", P("sub/../a.txt"), P("b.txt")});
    EXPECT_EQ(got, (std::vector<std::string>{P("b.txt"), P("sub/c.txt"), P("a.txt")}));
}

TEST_F(Selection, RelativeEntriesBecomeFullPaths)
{
    File("rel/one.txt");
    const fs::path saved = fs::current_path();
    // The working folder belongs to the whole process, so it is put back before the result is
    // checked and later tests see the old one.
    fs::current_path(root);
    const auto got = Expand({"rel/*.txt", "./rel/../rel/one.txt"});
    fs::current_path(saved);
    EXPECT_EQ(got, (std::vector<std::string>{P("rel/one.txt")}));
}

TEST_F(Selection, ArchiveLeftOutWhenItsFullPathIsPassed)
{
    File("a.dat");
    File("backup.bck");
    EXPECT_EQ(Expand({root + "/*.*"}, P("backup.bck")), (std::vector<std::string>{P("a.dat")}));
    // The name is compared as passed, not expanded.
    EXPECT_EQ(Expand({root + "/*.*"}, "backup.bck").size(), 2u);
}

TEST_F(Selection, DotFoldersAreEnteredUnlessSkippedAndLinkedFoldersNever)
{
    File(".hidden/secret.txt");
    File("real/.dot.txt");
    File("real/plain.txt");
    fs::create_directories(P("elsewhere"));
    File("elsewhere/outside.txt");
    // The target's file must appear once, under elsewhere, and not a second time through this
    // link.
    fs::create_symlink(P("elsewhere"), P("real/linked"));
    fs::create_symlink(P("real"), P("real/loop"));            // a loop
    fs::create_symlink(P("real/plain.txt"), P("real/z-link.txt"));
    // A link to a missing file is passed over silently: it is neither selected nor listed among
    // the left-out paths.
    fs::create_symlink(P("gone.txt"), P("real/broken.txt"));
    // The pipe's name matches the pattern, so only its kind can keep it out. Opening a pipe for
    // reading would wait until some writer opens it too.
    ASSERT_EQ(mkfifo(P("real/pipe.txt").c_str(), 0600), 0);

    EXPECT_EQ(Expand({root + "/*.txt /s"}),
              (std::vector<std::string>{P(".hidden/secret.txt"), P("elsewhere/outside.txt"), P("real/.dot.txt"),
                                        P("real/plain.txt"), P("real/z-link.txt")}));
    EXPECT_EQ(leftOut, (std::vector<std::string>{"pipe " + P("real/pipe.txt")}));

    leftOut.clear();
    // The first flag skips hidden folders only: real/.dot.txt is a hidden file in an ordinary
    // folder and is still expected.
    rules = TSelectionRules(true, false, {});
    EXPECT_EQ(Expand({root + "/*.txt /s"}), (std::vector<std::string>{P("elsewhere/outside.txt"), P("real/.dot.txt"),
                                                                       P("real/plain.txt"), P("real/z-link.txt")}));
    EXPECT_EQ(leftOut, (std::vector<std::string>{"hidden folder " + P(".hidden/"), "pipe " + P("real/pipe.txt")}));
    // Named directly, a hidden folder is searched like any other.
    EXPECT_EQ(Expand({P(".hidden/*.*")}), (std::vector<std::string>{P(".hidden/secret.txt")}));
}

// A home folder: caches and the Trash are left out (and named), unless asked
// for; a folder named by the entry itself is always taken.
TEST_F(Selection, CachesTrashSocketsAndExcludesOfAHomeFolder)
{
    const std::string home = P("home");
    for (const char* f : {"Documents/a.txt", ".config/app/settings.ini", ".ssh/id", ".cache/big.bin",
                          ".local/share/Trash/files/old.txt", ".local/share/keyrings/login.keyring",
                          "build/CACHEDIR.TAG", "build/obj.o", "fake/CACHEDIR.TAG", "fake/kept.txt",
                          "media/.Trash-1000/files/x.txt", "src/node_modules/m.js", "src/main.c", "src/notes.tmp"})
        File(std::string("home/") + f);
    const auto text = [](const std::string& s) { return testutil::Bytes(s.begin(), s.end()); };
    // Both tag files have the right name, but just this one starts with the signature. The folder
    // build therefore counts as a cache, while fake is searched and even its tag file is taken.
    testutil::WriteFileBytes(P("home/build/CACHEDIR.TAG"), text(std::string(kCacheTagSignature) + "\n# a tag\n"));
    testutil::WriteFileBytes(P("home/fake/CACHEDIR.TAG"), text("Signature: none"));
    // A socket, as a running program leaves one in its folder.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string sockPath = home + "/.config/app/run.sock";
    // The socket address has a short fixed buffer. Strictly less leaves room for the closing zero,
    // which the copy below does not write; it comes from the zeroed structure.
    ASSERT_LT(sockPath.size(), sizeof address.sun_path);
    sockPath.copy(address.sun_path, sockPath.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    // Closing the descriptor does not remove the name that bind created, so the socket stays in
    // the folder for the search to meet.
    close(sock);
    const testutil::ScopedEnv cache("XDG_CACHE_HOME", home + "/.cache");
    // The trailing slash is deliberate: the Trash folder below it must still be recognised and
    // reported with single slashes.
    const testutil::ScopedEnv data("XDG_DATA_HOME", home + "/.local/share/");
    // Three forms: a closing slash names a folder at some depth, a bare pattern matches file names
    // whatever their case (*.TMP drops notes.tmp), and a full path may have a wildcard for a
    // folder, here app.
    const std::vector<std::string> excludes = {"node_modules/", "*.TMP", home + "/.config/*/settings.*"};

    struct Case {
        bool includeCaches;
        std::vector<std::string> taken;      // below home
        std::vector<std::string> leftOut;    // "<kind> <path below home>"
    };
    // Asking for caches brings back the cache and Trash folders but does not lift the excludes or
    // admit the socket. The file .ssh/id shows that *.* also takes names without a dot.
    const Case cases[] = {
        {false,
         {".local/share/keyrings/login.keyring", ".ssh/id", "Documents/a.txt", "fake/CACHEDIR.TAG", "fake/kept.txt",
          "src/main.c"},
         {"cache folder .cache/", "excluded .config/app/settings.ini", "socket .config/app/run.sock", "Trash folder .local/share/Trash/",
          "cache folder build/", "Trash folder media/.Trash-1000/", "excluded src/node_modules/",
          "excluded src/notes.tmp"}},
        {true,
         {".cache/big.bin", ".local/share/Trash/files/old.txt", ".local/share/keyrings/login.keyring", ".ssh/id",
          "Documents/a.txt", "build/CACHEDIR.TAG", "build/obj.o", "fake/CACHEDIR.TAG", "fake/kept.txt",
          "media/.Trash-1000/files/x.txt", "src/main.c"},
         {"excluded .config/app/settings.ini", "socket .config/app/run.sock", "excluded src/node_modules/",
          "excluded src/notes.tmp"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.includeCaches);
        rules = TSelectionRules(false, c.includeCaches, excludes);
        leftOut.clear();
        std::vector<std::string> taken = Expand({home + "/*.* /s"});
        for (std::string& t : taken)
            t.erase(0, home.size() + 1);
        std::sort(taken.begin(), taken.end());
        EXPECT_EQ(taken, c.taken);
        std::vector<std::string> expected;
        for (const std::string& l : c.leftOut) {
            // Kinds may contain blanks while these paths have none, so the last blank is the
            // border: "cache folder build/" splits into "cache folder " and "build/", and the home
            // path goes between them.
            const std::size_t space = l.rfind(' ');
            expected.push_back(l.substr(0, space + 1) + home + "/" + l.substr(space + 1));
        }
        // Other tests check the order; here both sides are sorted so that only the contents count.
        std::sort(expected.begin(), expected.end());
        std::sort(leftOut.begin(), leftOut.end());
        EXPECT_EQ(leftOut, expected);
    }
    // The cache folder named by the entry itself is taken.
    rules = TSelectionRules();
    EXPECT_EQ(Expand({home + "/.cache/*.* /s"}), (std::vector<std::string>{home + "/.cache/big.bin"}));
    // The valid tag is still in build, yet the folder is searched because the entry names it.
    EXPECT_EQ(Expand({home + "/build/*.o /s"}), (std::vector<std::string>{home + "/build/obj.o"}));
}

TEST_F(Selection, EntriesThatMatchNothingAddNothing)
{
    File("a.txt");
    // Besides missing names, the list has a folder given without a pattern and a file used as if
    // it were a folder; neither may add a path.
    for (const std::string& e : {std::string(), P("missing/*.*"), P("missing/*.* /s"), root, root + "/",
                                 P("*.none"), std::string(" /s"), P("a.txt/*.*")})
        EXPECT_TRUE(Expand({e}).empty()) << '"' << e << '"';
}

TEST_F(Selection, IncrementalTakesFilesNoRecordMatchesAndGoneRecordsAreNoted)
{
    File("new.dat");
    File("done.dat");
    File("changed.dat");
    File("gone.dat");
    // The store's own file lies in the searched folder, but its name does not match *.dat and so
    // cannot disturb the result.
    TStateStore store(P("state.sqlite"));
    const auto stateOf = [](const std::string& path) {
        struct stat st {};
        // An ASSERT macro returns without a value and would not compile in a lambda that returns a
        // state, hence EXPECT.
        EXPECT_EQ(stat(path.c_str(), &st), 0);
        return FileStateOfStat(st);
    };
    // The records have to be made before the two changes below: they must describe changed.dat at
    // its old size, and gone.dat must still exist to be examined.
    store.Update({{P("done.dat"), stateOf(P("done.dat"))},
                  {P("changed.dat"), stateOf(P("changed.dat"))},
                  {P("gone.dat"), stateOf(P("gone.dat"))}},
                 {});
    // Growing from 1 to 5 bytes makes the file's details differ from the recorded ones even if
    // both writes fall within one step of the clock.
    File("changed.dat", 5);
    fs::remove(P("gone.dat"));

    TFileSelection selection;
    // Built by hand because Expand returns only the paths, and its selector, with the list of gone
    // records, ends with the call.
    TFileSelector selector(selection, {}, bmIncremental);
    selector.store = &store;
    selector.ExpandEntry(root + "/*.dat");
    EXPECT_EQ(selection.Paths(),
              (std::vector<std::string>{P("changed.dat"), P("new.dat")}));
    EXPECT_EQ(selector.gone, (std::vector<std::string>{P("gone.dat")}));
    // Named exactly, a file without the attribute stays out too.
    EXPECT_TRUE(Expand({P("done.dat")}, {}, bmIncremental, 0, &store).empty());
    // In full mode the same matching record does not hold the file back.
    EXPECT_EQ(Expand({P("done.dat")}, {}, bmAll, 0, &store), (std::vector<std::string>{P("done.dat")}));
}

TEST_F(Selection, TreesOfEveryShape)
{
    // Wide, deep, a chain of single folders, empty folders, hidden ones.
    for (int i = 0; i < 30; ++i)
        File("wide/w" + std::to_string(i % 7) + "/d" + std::to_string(i) + "/f" + std::to_string(i) + ".txt");
    std::string chain = "chain";
    for (int i = 0; i < 12; ++i) {
        // The path grows with each round, giving chain/c0, then chain/c0/c1, down to twelve levels
        // with one file in each.
        chain += "/c" + std::to_string(i);
        File(chain + "/x" + std::to_string(i) + ".txt");
    }
    for (int i = 0; i < 5; ++i)
        fs::create_directories(P("empty/e" + std::to_string(i) + "/inner"));
    File("wide/.hidden/h.txt");
    File("top.txt");
    const std::vector<std::string> all = Expand({root + "/*.* /s"});
    // Thirty files in wide, twelve in the chain, the hidden one and top.txt; the empty folders add
    // nothing.
    EXPECT_EQ(all.size(), 30u + 12u + 1u + 1u);
    EXPECT_EQ(all.back(), P("top.txt"));
    // Cancelled at every folder: the selection stops growing there.
    for (int stopAt = 1; stopAt < 70; ++stopAt)
        EXPECT_LE(Expand({root + "/*.txt /s", P("chain/*.* /s")}, {}, bmAll, stopAt).size(), all.size());
}

