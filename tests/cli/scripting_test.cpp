// bck as scripts use it, run as a separate program on real trees: restore
// filters and dry runs, compare, --keep-going, "-" for pipes, JSON lines,
// -q and -v.
#include "run_program.h"
#include "test_util.h"
#include "tree_util.h"

#include "platform/dos_time.h"
#include "platform/file_system.h"

#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

// Runs the program on real files in a temporary folder and checks exit status, both output streams
// and the files left behind. The fixture creates four source files and backs them up uncompressed,
// so each test starts with a fresh tree and a matching archive and may change either. Commands run
// directly or, where a pipe or a terminal is needed, through a shell line. Restored files go to a
// separate folder or back to the source tree. Exit status 1 stands for differences, damage or
// files that could not be handled, 2 for wrong usage.
testutil::ProgramResult RunBck(const std::vector<std::string>& args)
{
    return testutil::RunProgram(BCK_PATH, args);
}

// A shell line, for pipes; BCK stands for the program.
testutil::ProgramResult Shell(std::string line)
{
    // Each search starts from the front again, so BCK_PATH must not itself contain BCK or the loop
    // would never end. Paths put into the line are searched as well.
    for (std::size_t at; (at = line.find("BCK")) != std::string::npos;)
        line.replace(at, 3, BCK_PATH);
    // A pipeline returns the status of its last command, so exitCode is the program's own just
    // where BCK stands last in the line.
    return testutil::RunProgram("/bin/sh", {"-c", line});
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The names are relative to root, and their order counts, because the tests compare whole lists
// with ==.
std::vector<std::string> FilesIn(const std::string& root)
{
    std::vector<std::string> files;
    for (const std::string& f : testutil::FilesBelow(root))
        files.push_back(f);
    return files;
}

// The tree has an x.txt in both folders, which meet at one target when restored without
// --full-path, and Z.TXT in capitals to test letter case. The sizes add up to 60301 bytes.
class BckScripting : public ::testing::Test {
protected:
    BckScripting()
    {
        testutil::WriteTreeFile(src(), "a/x.txt", testutil::RecordBytes(20000, 1));
        testutil::WriteTreeFile(src(), "a/y.dbf", testutil::RecordBytes(300, 2));
        testutil::WriteTreeFile(src(), "b/x.txt", testutil::RandomBytes(40000, 3));
        testutil::WriteTreeFile(src(), "b/Z.TXT", {'z'});
        const auto r = RunBck({"backup", archive(), src() + "/*.* /s", "--level", "none"});
        // An ASSERT macro cannot be used in a constructor, so a failed backup is recorded here and
        // the test body still runs.
        EXPECT_EQ(r.exitCode, 0) << r.err;
    }

    std::string src() const { return dir.file("src"); }
    std::string out() const { return dir.file("out"); }
    std::string archive() const { return dir.file("a.bck"); }
    // Where --to out --full-path puts a source file.
    std::string restored(const std::string& rel) const { return out() + src() + "/" + rel; }

    testutil::TempDir dir;
};

}  // namespace

TEST_F(BckScripting, IncludeAndExcludeChooseByNameOrWholePath)
{
    struct Case {
        std::vector<std::string> filter;
        std::vector<std::string> restored;
    };
    // Names from FilesIn have no leading slash, so the one of the source path is cut off: /t/src
    // becomes t/src/a/ below the output folder.
    const std::string a = src().substr(1) + "/a/", b = src().substr(1) + "/b/";
    const Case cases[] = {
        {{"--include", "nothing"}, {}},
        {{"--include", "*.txt"}, {a + "x.txt", b + "x.txt"}},  // letter case counts: Z.TXT stays
        {{"--include", "*.TXT"}, {b + "Z.TXT"}},
        {{"--include", src() + "/a/*"}, {a + "x.txt", a + "y.dbf"}},
        {{"--exclude", "x.txt"}, {a + "y.dbf", b + "Z.TXT"}},
        {{"--include", "*.txt", "--include", "?.dbf", "--exclude", "*/b/*"}, {a + "x.txt", a + "y.dbf"}},
    };
    for (const Case& c : cases) {
        // Files from the case before would otherwise be counted as restored by this one.
        fs::remove_all(out());
        std::vector<std::string> args = {"restore", archive(), "--to", out(), "--full-path"};
        args.insert(args.end(), c.filter.begin(), c.filter.end());
        const auto r = RunBck(args);
        const std::string what = testing::PrintToString(c.filter);
        // Choosing no file at all is a success too: the first case restores 0 of 4 and still exits
        // with 0.
        EXPECT_EQ(r.exitCode, 0) << what << r.err;
        EXPECT_EQ(FilesIn(out()), c.restored) << what;
        // The counters count what was written, of all the archive holds.
        EXPECT_TRUE(Contains(r.out, std::to_string(c.restored.size()) + (c.restored.size() == 1 ? " file" : " files") +
                                        " of 4 restored"))
            << what << r.out;
    }
    // Looks at what the last case left in the folder, so a case added at the end must restore
    // a/y.dbf as well.
    EXPECT_EQ(testutil::ReadFileBytes(restored("a/y.dbf")), testutil::RecordBytes(300, 2));
}

TEST_F(BckScripting, DryRunWritesNothingAndSaysWhatAndWhere)
{
    testutil::WriteTreeFile(out(), "x.txt", {1});      // would be replaced
    testutil::WriteTreeFile(out(), "y.dbf", {2});
    ::chmod((out() + "/y.dbf").c_str(), 0444);          // read-only: refused
    const auto before = FilesIn(out());

    const auto all = RunBck({"restore", archive(), "--to", out(), "--dry-run", "--exclude", "Z.TXT"});
    EXPECT_EQ(all.exitCode, 1) << all.err;  // a refusal fails the real run too
    EXPECT_TRUE(Contains(all.out, "replace  " + out() + "/x.txt\n")) << all.out;
    EXPECT_TRUE(Contains(all.out, "refuse   " + out() + "/y.dbf (it is read-only)\n")) << all.out;
    EXPECT_TRUE(Contains(all.out, "skip     " + out() + "/Z.TXT (left out by --include/--exclude)\n")) << all.out;
    // Without --full-path both x.txt files aim at out/x.txt and each counts as a replacement,
    // which makes two. Z.TXT is the one skipped and y.dbf the one refused.
    EXPECT_TRUE(Contains(all.out, "Dry run, nothing written: 0 to restore, 2 to replace, 1 to skip, 1 refused\n"))
        << all.out;

    const auto keep = RunBck({"restore", archive(), "--to", out(), "--dry-run", "--mode", "no-overwrite"});
    // The read-only y.dbf exists, so this mode skips it before its protection matters; nothing is
    // refused and the status is 0.
    EXPECT_EQ(keep.exitCode, 0) << keep.err;
    EXPECT_TRUE(Contains(keep.out, "skip     " + out() + "/x.txt (mode no-overwrite: the file exists)\n")) << keep.out;
    EXPECT_TRUE(Contains(keep.out, "restore  " + out() + "/Z.TXT\n")) << keep.out;

    // To the stored places: a dry run asks nothing and names the places.
    fs::remove(src() + "/b/Z.TXT");
    const auto stored = RunBck({"restore", archive(), "--dry-run", "--mode", "existing"});
    EXPECT_EQ(stored.exitCode, 0) << stored.err;
    EXPECT_TRUE(Contains(stored.out, "skip     " + src() + "/b/Z.TXT (mode existing: there is no file to replace)\n"))
        << stored.out;
    EXPECT_TRUE(Contains(stored.out, "replace  " + src() + "/a/x.txt\n")) << stored.out;
    EXPECT_FALSE(fs::exists(src() + "/b/Z.TXT"));

    // The list shows that no file was added or removed, the next line that the one to be replaced
    // kept its contents.
    EXPECT_EQ(FilesIn(out()), before);
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/x.txt"), Bytes{1});
}

TEST_F(BckScripting, CompareNamesEveryFileThatDiffersOrIsMissing)
{
    const auto same = RunBck({"compare", archive()});
    EXPECT_EQ(same.exitCode, 0) << same.err;
    EXPECT_EQ(same.out, "All 4 files are identical\n");

    // One byte changed in a stored (uncompressed) chunk's file, one file
    // longer, one gone.
    Bytes changed = testutil::RandomBytes(40000, 3);
    // The length stays at 40000, so nothing but a comparison of the contents can find this change.
    changed[30000] ^= 1;
    testutil::WriteFileBytes(src() + "/b/x.txt", changed);
    testutil::WriteFileBytes(src() + "/b/Z.TXT", {'z', '!'});
    fs::remove(src() + "/a/y.dbf");
    const auto differ = RunBck({"compare", archive()});
    EXPECT_EQ(differ.exitCode, 1);
    for (const std::string& line : {"missing  " + src() + "/a/y.dbf\n", "differs  " + src() + "/b/x.txt\n",
                                    "differs  " + src() + "/b/Z.TXT\n"})
        EXPECT_TRUE(Contains(differ.out, line)) << differ.out;
    // The newline in front proves that the totals start a line of their own. The one identical
    // file is a/x.txt.
    EXPECT_TRUE(Contains(differ.out, "\n3 files differ or cannot be compared, 1 identical\n")) << differ.out;
    EXPECT_EQ(RunBck({"compare", archive(), "-q"}).out, "");

    // Against a restore into a folder, with and without the stored folders.
    ASSERT_EQ(RunBck({"restore", archive(), "--to", out(), "--full-path"}).exitCode, 0);
    // The changes made to the source tree above do not matter here, as the archive is compared
    // with the restored copies.
    EXPECT_EQ(RunBck({"compare", archive(), "--to", out(), "--full-path"}).exitCode, 0);
    // Without --full-path the files are looked for directly in the output folder, but they lie
    // below the stored folders, so they count as missing.
    EXPECT_EQ(RunBck({"compare", archive(), "--to", out()}).exitCode, 1);

    for (const char* command : {"compare", "restore"}) {
        const auto usage = RunBck({command, archive(), "--full-path"});
        EXPECT_EQ(usage.exitCode, 2) << command;
        EXPECT_TRUE(Contains(usage.err, "--full-path needs --to")) << usage.err;
    }
}

TEST_F(BckScripting, KeepGoingSkipsWhatCannotBeReadOrWritten)
{
    // A regular file that even root may not read.
    const std::string unreadable = "/proc/sys/vm/drop_caches";
    const int fd = ::open(unreadable.c_str(), O_RDONLY);
    // Where the file can be opened there is no read error to test, so the test is skipped.
    if (fd >= 0) {
        ::close(fd);
        GTEST_SKIP() << unreadable << " can be read here";
    }
    const std::string k = dir.file("k.bck");
    const auto stops = RunBck({"backup", k, src() + "/a/*.*", unreadable});
    EXPECT_EQ(stops.exitCode, 1);
    // A backup that stops must not leave a partial archive behind.
    EXPECT_FALSE(fs::exists(k));

    // The unreadable file stands between the two folders, so finding b's files in the archive
    // proves that the run went on after it.
    const auto goes = RunBck({"backup", k, src() + "/a/*.*", unreadable, src() + "/b/*.* /s", "--keep-going"});
    EXPECT_EQ(goes.exitCode, 1);
    EXPECT_TRUE(Contains(goes.err, "bck: Cannot open file \"" + unreadable + "\": Permission denied\n")) << goes.err;
    // Named again in the list at the end.
    EXPECT_TRUE(Contains(goes.err, "bck: 1 file could not be read and was left out:\n  Cannot open file \"" + unreadable +
                                       "\": Permission denied\n"))
        << goes.err;
    // Well formed: the header, the file-details list and the entries agree.
    const auto verified = RunBck({"verify", k});
    // The backup ended with status 1 because a file was left out, yet the archive itself must
    // verify with 0.
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_TRUE(Contains(verified.out, "4 files")) << verified.out;

    // A target that cannot be written: without the flag the run ends there,
    // with it the others are restored.
    testutil::WriteTreeFile(out(), "y.dbf", {2});
    ::chmod((out() + "/y.dbf").c_str(), 0444);
    const auto ends = RunBck({"restore", k, "--to", out()});
    EXPECT_EQ(ends.exitCode, 1);
    // Z.TXT comes after y.dbf in the archive, so its absence shows that the run ended at the
    // refused file.
    EXPECT_FALSE(fs::exists(out() + "/Z.TXT"));
    const auto passes = RunBck({"restore", k, "--to", out(), "--keep-going"});
    EXPECT_EQ(passes.exitCode, 1);
    EXPECT_TRUE(Contains(passes.err, out() + "/y.dbf")) << passes.err;
    // The three are both x.txt files, written to the same target one after the other, and Z.TXT.
    EXPECT_TRUE(Contains(passes.out, "3 files of 4 restored\n")) << passes.out;
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/Z.TXT"), Bytes{'z'});
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/y.dbf"), Bytes{2});
}

TEST_F(BckScripting, PipesCarryTheArchiveBothWays)
{
    const std::string piped = dir.file("piped.bck");
    // The single quotes keep the shell from expanding the pattern and hold /s in the same
    // argument. The archive takes up standard output, so the closing message is looked for in the
    // error stream.
    const auto written = Shell("BCK backup - '" + src() + "/*.* /s' --title Piped | cat > '" + piped + "'");
    ASSERT_EQ(written.exitCode, 0) << written.err;
    EXPECT_TRUE(Contains(written.err, "Backup complete: standard output, 4 of 4 files")) << written.err;

    // Every reading command takes it from a pipe, which cannot seek.
    const std::string in = "cat '" + piped + "' | BCK ";
    EXPECT_TRUE(Contains(Shell(in + "info -").out, "Title:      Piped\n"));
    EXPECT_EQ(Shell(in + "list -").out, RunBck({"list", piped}).out);
    const auto verified = Shell(in + "verify -");
    EXPECT_EQ(verified.exitCode, 0) << verified.err;
    EXPECT_EQ(Shell(in + "compare -").exitCode, 0);
    const auto restored = Shell(in + "restore - --to '" + out() + "' --exclude '*.dbf'");
    EXPECT_EQ(restored.exitCode, 0) << restored.err;
    // Both x.txt files are restored to this name and b's comes later in the archive, so its
    // contents remain.
    EXPECT_EQ(testutil::ReadFileBytes(out() + "/x.txt"), testutil::RandomBytes(40000, 3));
    EXPECT_FALSE(fs::exists(out() + "/y.dbf"));

    // What a pipe brings after the end record, or a pipe cut short, is damage.
    const auto extra = Shell("(cat '" + piped + "'; echo more) | BCK verify -");
    EXPECT_EQ(extra.exitCode, 1);
    EXPECT_TRUE(Contains(extra.err, "data follow the end-of-archive record (in standard input)")) << extra.err;
    // The first 500 bytes end far short of the 60301 bytes of stored data.
    EXPECT_EQ(Shell("head -c 500 '" + piped + "' | BCK list -").exitCode, 1);

    // Volumes need files of their own, so a volume size together with standard output is wrong
    // usage. There is no pipe here, so the status is the program's.
    EXPECT_EQ(Shell("BCK backup - '" + src() + "/*.*' --volume-size 20000 >/dev/null").exitCode, 2);
}

TEST_F(BckScripting, JsonLinesForListAndVerify)
{
    const auto parse = [](const std::string& text) {
        std::vector<nlohmann::json> objects;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);)
            objects.push_back(nlohmann::json::parse(line));
        return objects;
    };
    for (const char* command : {"list", "verify"}) {
        const auto r = RunBck({command, archive(), "--json"});
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const auto objects = parse(r.out);
        // list adds the attributes entry's records: three folders, four files.
        const bool list = std::string(command) == "list";
        // For list that is 4 files, 7 attribute records and the summary: 12 lines, with the
        // folders at 4 to 6 and the files' attributes at 7 to 10. For verify it is 4 files and the
        // summary.
        ASSERT_EQ(objects.size(), list ? 12u : 5u) << r.out;
        EXPECT_EQ(objects[0]["type"], "file");
        EXPECT_EQ(objects[0]["name"], src() + "/a/x.txt");
        EXPECT_EQ(objects[0]["size"], 20000);
        EXPECT_EQ(objects[0]["dos_time"], backup::FileAge(src() + "/a/x.txt"));
        if (list) {
            EXPECT_EQ(objects[4]["type"], "attributes");
            EXPECT_EQ(objects[4]["kind"], "folder");
            EXPECT_EQ(objects[7]["kind"], "file");
            // A SHA-256 value has 32 bytes, written as 64 hexadecimal digits.
            EXPECT_EQ(objects[7]["sha256"].get<std::string>().size(), 64u);
        }
        const nlohmann::json& summary = objects.back();
        EXPECT_EQ(summary["type"], "summary");
        EXPECT_EQ(summary["complete"], true);
        EXPECT_EQ(summary["files"], 4);
        EXPECT_EQ(summary["bytes"], 20000 + 300 + 40000 + 1);
        EXPECT_TRUE(summary["fault"].is_null());
    }
    // A damaged archive: the summary says so, and why.
    Bytes bytes = testutil::ReadFileBytes(archive());
    // Takes away the last 10 bytes, so the files' data are still there but the archive has no
    // proper end.
    bytes.resize(bytes.size() - 10);
    testutil::WriteFileBytes(archive(), bytes);
    const auto damaged = RunBck({"verify", archive(), "--json"});
    EXPECT_EQ(damaged.exitCode, 1);
    const auto objects = parse(damaged.out);
    // Even a failed run must print its summary; back() on an empty vector would be undefined.
    ASSERT_FALSE(objects.empty());
    EXPECT_EQ(objects.back()["complete"], false);
    EXPECT_TRUE(Contains(objects.back()["fault"].get<std::string>(), "the archive ends")) << damaged.out;
}

TEST_F(BckScripting, QuietAndVerbose)
{
    const auto quiet = RunBck({"restore", archive(), "--to", out(), "-q"});
    EXPECT_EQ(quiet.exitCode, 0) << quiet.err;
    EXPECT_EQ(quiet.out, "");
    EXPECT_EQ(RunBck({"verify", archive(), "--quiet"}).out, "");

    const auto verbose = RunBck({"verify", archive(), "-v"});
    EXPECT_TRUE(Contains(verbose.out, "ok  " + src() + "/b/Z.TXT\n")) << verbose.out;
    const auto written = RunBck({"backup", dir.file("v.bck"), src() + "/b/*.*", "-v"});
    EXPECT_TRUE(Contains(written.out, src() + "/b/x.txt\n")) << written.out;
    EXPECT_TRUE(Contains(written.out, "2 of 2 files")) << written.out;
    const auto one = RunBck({"backup", dir.file("one.bck"), src() + "/b/Z.TXT"});
    // The comma after the word checks the singular, since "files," would not match.
    EXPECT_TRUE(Contains(one.out, "1 of 1 file,")) << one.out;

    // The two options contradict each other, which is wrong usage and not a matter of the last one
    // winning.
    EXPECT_EQ(RunBck({"list", archive(), "-q", "-v"}).exitCode, 2);
}

// On a terminal (a pseudo-terminal made by script(1)): restoring to the
// stored places asks once, naming how many files and where.
TEST_F(BckScripting, OnATerminalRestoringToTheStoredPlacesAsksOnce)
{
    if (::access("/usr/bin/script", X_OK) != 0)
        GTEST_SKIP() << "no script(1) to make a terminal";
    // Removes two of the four files, so their absence or return shows whether the restore took
    // place.
    fs::remove_all(src() + "/a");
    // The answer is piped into script, which passes it on to the terminal it makes. Both output
    // streams of the program go to that terminal, so its error messages appear in out as well. A
    // terminal ends lines with a carriage return too, which is why the texts looked for contain no
    // newline.
    const auto onTerminal = [&](const std::string& answer, const std::string& command) {
        return Shell("printf '" + answer + "\\n' | script -qec \"BCK " + command + "\" /dev/null");
    };
    const auto no = onTerminal("n", "restore '" + archive() + "'");
    EXPECT_TRUE(Contains(no.out, "Restore 4 files to the places they were backed up from, below " + src() + "? "))
        << no.out;
    // The files still there are those backed up: none is newer than its copy.
    EXPECT_TRUE(Contains(no.out, "0 existing files would be replaced by an older copy")) << no.out;
    EXPECT_TRUE(Contains(no.out, " Go on? [Y/n]")) << no.out;
    EXPECT_TRUE(Contains(no.out, "bck: Nothing restored: not confirmed")) << no.out;
    EXPECT_FALSE(fs::exists(src() + "/a/x.txt"));

    const auto yes = onTerminal("y", "restore '" + archive() + "'");
    EXPECT_TRUE(Contains(yes.out, "4 files of 4 restored")) << yes.out;
    EXPECT_EQ(testutil::ReadFileBytes(src() + "/a/x.txt"), testutil::RecordBytes(20000, 1));
    // --yes, or a folder to restore into, asks nothing.
    EXPECT_FALSE(Contains(onTerminal("n", "restore '" + archive() + "' --yes").out, "[Y/n]"));
}
