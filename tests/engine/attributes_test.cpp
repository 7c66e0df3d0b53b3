// The attributes entry: its reader's bounds, a tree of every kind backed up
// and restored field by field (as root and as a plain user), the checksums
// that verify holds stored chunks to, and crafted entries that try to lead a
// restore astray.
#include "archive_builder.h"
#include "run_harness.h"
#include "test_util.h"
#include "tree_util.h"

#include "backup/backup_run.h"
#include "format/attributes_entry.h"
#include "platform/sha256.h"
#include "read/archive_check.h"
#include "restore/restore_decision.h"
#include "restore/restore_run.h"
#include "run/run_error.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::ByteBuilder;
using testutil::Bytes;

namespace {

// The odd values a record may hold in one place: a path with tab, line feed, carriage return and
// two bytes that are no UTF-8, an empty group, and values at or past the usual integer ranges.
// Both encoding tests start from it.
TAttrRecord OddRecord()
{
    TAttrRecord r;
    r.kind = TAttrKind::Link;
    r.path = std::string("/a\tb\nc\xff\xfe/d\r");
    r.mode = 04755;
    // Past 2147483647, so an ID kept as a signed 32-bit number would come back negative.
    r.uid = 4000000000u;
    r.gid = 7;
    r.user = "s\xc3\xa4m";
    r.group = "";
    // -3000000000 lies below the signed 32-bit range, so the seconds need 64 bits and their sign;
    // the nanoseconds beside them are the largest valid value and still count forward.
    r.mtimeSec = -1000000000LL * 3;  // before 1970
    r.mtimeNsec = 999999999;
    r.target = "../x\ny";
    // The explicit length 3 keeps the value's leading zero byte; built from the bare literal, the
    // string would be empty.
    r.xattrs = {{"user.a", std::string("\0\1\2", 3)}, {"system.posix_acl_access", std::string(28, '\x7f')}};
    return r;
}

TEST(AttributesEntry, EveryByteOfEveryFieldRoundTrips)
{
    TAttrRecord file;
    file.path = "/f";
    // Greater than 4294967295, so even an unsigned 32-bit field would lose the upper part.
    file.mtimeSec = 5680281600;  // 2150
    file.linkGroup = 3;
    file.checksum = std::string(32, '\xab');
    TAttrRecord unchanged;
    unchanged.kind = TAttrKind::Unchanged;
    unchanged.path = "/u";
    const std::vector<TAttrRecord> records = {OddRecord(), file, unchanged};
    // Compares whole records in their order, so a field that the encoder drops or the decoder
    // swaps shows up here. The next line holds an empty list to the same rule: its encoding must
    // decode again, not be refused.
    EXPECT_EQ(DecodeAttributes(EncodeAttributes(records)), records);
    EXPECT_TRUE(DecodeAttributes(EncodeAttributes({})).empty());
}

TEST(AttributesEntry, EveryCutAndEveryBadFieldIsRefused)
{
    const std::string whole = EncodeAttributes({OddRecord()});
    // Takes each proper prefix, from the empty string to all but the last byte. The full length is
    // left out because that is the sound entry.
    for (std::size_t n = 0; n < whole.size(); ++n)
        EXPECT_THROW(DecodeAttributes(whole.substr(0, n)), EBackupError) << n;

    // Offsets into a one-record entry: 12 header bytes, the record's length,
    // its kind, then the path's length.
    const std::size_t kind = 16, pathLength = 17;
    // Overwrites as many bytes as it is given in a copy of the sound entry, so the length stays
    // the same and each case has just the one fault.
    auto patched = [&](std::size_t at, std::string bytes) {
        std::string s = whole;
        s.replace(at, bytes.size(), bytes);
        return s;
    };
    // Numbers are stored low byte first: ff ff ff 0f as the count reads as 268435455 records, far
    // more than the data can hold. Version 0 and count 2 are built with an explicit length, since
    // a plain literal would end at its first zero byte. The last case leaves the single record
    // whole and claims two.
    const struct {
        const char* what;
        std::string bytes;
    } cases[] = {
        {"mark", patched(0, "XKAT")},
        {"version 0", patched(4, std::string("\0\0\0\0", 4))},
        {"count past the data", patched(8, "\xff\xff\xff\x0f")},
        {"record past the data", patched(12, "\xff\xff\x00\x00")},
        {"kind", patched(kind, "\x09")},
        {"path length", patched(pathLength, "\xff\xff\xff\xff")},
        {"trailing bytes", whole + "x"},
        {"a second record that is not there", patched(8, std::string("\2\0\0\0", 4))},
    };
    for (const auto& c : cases)
        EXPECT_THROW(DecodeAttributes(c.bytes), EBackupError) << c.what;
}

// --- a tree of every kind, backed up and restored ---------------------------

struct TTree {
    // The archive a.bck is written here too, beside src/ and not in it, so the backup does not
    // meet its own output.
    std::string root;  // holds src/ and out/
    std::string src() const { return root + "/src"; }
    std::string out() const { return root + "/out"; }
};

// A failed ASSERT leaves just this function, not its caller. Callers that must stop wrap the work
// in ASSERT_NO_FATAL_FAILURE, as RoundTrip does. The system call has to come right before, as
// errno supplies the message.
void Check(bool ok, const std::string& what)
{
    ASSERT_TRUE(ok) << what << ": " << std::strerror(errno);
}

void Make(const std::string& path, const std::string& data, mode_t mode)
{
    // Opened with 0600 and given its real mode by chmod at the end. The umask then has no say in
    // it, and a set-ID bit survives, which a write after the chmod could clear. An existing file
    // is emptied and rewritten, which the incremental test uses.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    Check(fd >= 0, path);
    // A short write counts as a failure too; there is no loop to write the rest.
    ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    ::close(fd);
    Check(::chmod(path.c_str(), mode) == 0, path);
}

void Time(const std::string& path, std::int64_t sec, long nsec)
{
    // One stamp serves as access and modification time. AT_SYMLINK_NOFOLLOW puts it on a link
    // itself, without which the time meant for to-file would land on private.
    const timespec t[2] = {{static_cast<time_t>(sec), nsec}, {static_cast<time_t>(sec), nsec}};
    Check(::utimensat(AT_FDCWD, path.c_str(), t, AT_SYMLINK_NOFOLLOW) == 0, path);
}

// Set by BuildTree and read by RoundTrip. Where the file system refuses the attribute or the ACL
// it turns false, and RoundTrip then skips the comparison of attributes and tolerates warnings. A
// forked child works on its own copy.
bool xattrsWork = true;

// Every kind: private, executable, set-ID and odd-named files, hard links,
// times before 1970 and after 2106 to the nanosecond, an empty and a private
// folder, links to a file, to a folder and to nothing, a FIFO, an extended
// attribute and an ACL.
void BuildTree(const std::string& s, bool asRoot)
{
    Check(::mkdir(s.c_str(), 0755) == 0, s);
    Make(s + "/private", "key", 0600);
    Make(s + "/script", "#!/bin/sh\n", 0755);
    Make(s + "/setid", "x", 04755);
    Make(s + "/odd\tname\n\xff", "odd", 0640);
    Make(s + "/hard1", "same", 0644);
    // Both names now share one inode with a link count of 2, which RoundTrip looks for in the
    // restored pair.
    Check(::link((s + "/hard1").c_str(), (s + "/hard2").c_str()) == 0, "link");
    Make(s + "/old", "1975", 0644);
    Time(s + "/old", 157766400, 120000000);
    Make(s + "/future", "2150", 0644);
    Time(s + "/future", 5680281600, 5);
    Check(::mkdir((s + "/closed").c_str(), 0750) == 0, "closed");
    Make(s + "/closed/inside", "in", 0644);
    Check(::mkdir((s + "/empty").c_str(), 0700) == 0, "empty");
    Check(::symlink("private", (s + "/to-file").c_str()) == 0, "symlink");
    Check(::symlink("closed", (s + "/to-folder").c_str()) == 0, "symlink");
    Check(::symlink("nowhere\tat all", (s + "/dangling").c_str()) == 0, "symlink");
    // The umask may take bits from this mode, as from those of mkdir. That does no harm, because
    // RoundTrip compares with what lstat says of the source, not with the numbers written here.
    Check(::mkfifo((s + "/fifo").c_str(), 0620) == 0, "fifo");
    const std::string value = "v\0alue";
    xattrsWork = ::setxattr((s + "/script").c_str(), "user.note", value.data(), value.size(), 0) == 0;
    // An ACL as the system stores it: version 2, then tag, permissions, id.
    const std::uint8_t acl[] = {2, 0, 0, 0,                                      //
                                1, 0, 6, 0, 0xff, 0xff, 0xff, 0xff,              // owner rw
                                2, 0, 4, 0, 0x39, 0x30, 0, 0,                    // user 12345 r
                                4, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,              // group r
                                0x10, 0, 4, 0, 0xff, 0xff, 0xff, 0xff,           // mask r
                                0x20, 0, 0, 0, 0xff, 0xff, 0xff, 0xff};          // other none
    // Tried only if the first attribute was accepted. Setting the ACL also changes the mode of
    // private from 0600 to 0640, as the mask entry's permissions show up as the group bits.
    if (xattrsWork)
        xattrsWork = ::setxattr((s + "/private").c_str(), "system.posix_acl_access", acl, sizeof acl, 0) == 0;
    // Only root may give a file away. As root, this gives one file an owner unlike the rest of the
    // tree, so that a restore which left its own IDs would be noticed.
    if (asRoot)
        Check(::lchown((s + "/closed/inside").c_str(), 65534, 65534) == 0, "chown");
    // Folder times come last: making a name in a folder sets that folder's modification time anew.
    // The root of the tree therefore gets its time after everything in it exists.
    Time(s + "/closed", 1000000000, 1);
    Time(s + "/empty", 1100000000, 2);
    Time(s + "/to-file", 1200000000, 3);
    Time(s, 1300000000, 4);
}

// Reads the attributes of the name itself, not of a link's target. If the list can't be read or is
// longer than the buffer, n is -1, the loop does not run and the map is empty.
std::map<std::string, std::string> Xattrs(const std::string& path)
{
    std::map<std::string, std::string> result;
    char names[4096];
    const ssize_t n = ::llistxattr(path.c_str(), names, sizeof names);
    // The names lie one after another, each ended by a zero byte. For "user.a" and "user.b" n is
    // 14 and the loop stops at 0 and 7.
    for (ssize_t at = 0; at < n; at += static_cast<ssize_t>(std::strlen(names + at)) + 1) {
        char value[4096];
        const ssize_t v = ::lgetxattr(path.c_str(), names + at, value, sizeof value);
        // The value is taken by its length, as it may hold zero bytes. An empty value and a failed
        // read both give the empty string.
        result[names + at] = std::string(value, v > 0 ? static_cast<std::size_t>(v) : 0);
    }
    return result;
}

// Runs a backup with a harness of its own. A failed run is noted with EXPECT, so the report still
// reaches the caller and the test goes on to its own checks.
TRunReport Backup(const std::vector<std::string>& entries, const std::string& archive, bool attributes = true)
{
    testutil::TRunHarness run;
    TBackupOptions o;
    o.archiveName = archive;
    o.entries = entries;
    o.storeAttributes = attributes;
    TRunReport report;
    EXPECT_TRUE(RunBackup(o, {run.events, run.control, run.codec}, report)) << report.error.detail;
    return report;
}

TRunReport Restore(const std::string& archive, const std::string& to, TRestoreMode mode = rmAll)
{
    testutil::TRunHarness run;
    TRestoreOptions o;
    o.archiveName = archive;
    o.targetPath = to;
    // With full paths the source's absolute path is rebuilt below the target: /t/src/private
    // restored to /t/out becomes /t/out/t/src/private. Callers put their expected names together
    // the same way.
    o.fullPath = true;
    o.mode = mode;
    TRunReport report;
    EXPECT_TRUE(RunRestore(o, {run.events, run.control, run.codec}, report)) << report.error.detail;
    return report;
}

// Backs the tree up and restores it below out/, then holds every lstat
// field of every name to the source's.
void RoundTrip(const TTree& t, bool asRoot)
{
    // Without this wrapper a failed step in BuildTree would not stop the test, and the comparisons
    // below would report its consequences instead.
    ASSERT_NO_FATAL_FAILURE(BuildTree(t.src(), asRoot));
    const std::string archive = t.root + "/a.bck";
    const TRunReport backup = Backup({t.src() + "/* /s"}, archive);
    // Only regular files count: links, folders and the FIFO are no files.
    EXPECT_EQ(backup.counts.fileCount, 9);
    // The nine are private, script, setid, the odd name, hard1, hard2, old, future and
    // closed/inside; both names of the hard link count.
    EXPECT_EQ(backup.counts.filesDone, 9);
    const TRunReport restore = Restore(archive, t.out());
    // The message reads the first warning, which exists whenever the check fails: its failure
    // means that the list is not empty.
    EXPECT_TRUE(restore.warnings.empty() || !xattrsWork) << restore.warnings.front();

    // The empty name stands for src itself. /hard1 must stay ahead of /hard2, as the inode noted
    // for the first is compared when the loop reaches the second.
    const char* const names[] = {"",      "/private",  "/script",   "/setid", "/odd\tname\n\xff", "/hard1",
                                 "/hard2", "/old",     "/future",   "/closed", "/closed/inside",  "/empty",
                                 "/to-file", "/to-folder", "/dangling", "/fifo"};
    struct stat hard1 {};
    for (const char* name : names) {
        const std::string from = t.src() + name;
        const std::string to = t.out() + t.src() + name;
        struct stat a {}, b {};
        // lstat on both sides, so that links are compared as links; stat would fail on the
        // dangling one and hide a link that was restored as a file.
        ASSERT_EQ(::lstat(from.c_str(), &a), 0) << from;
        ASSERT_EQ(::lstat(to.c_str(), &b), 0) << to;
        SCOPED_TRACE(std::string("name ") + name);
        EXPECT_EQ(b.st_mode & S_IFMT, a.st_mode & S_IFMT);
        EXPECT_EQ(b.st_size, a.st_size);
        // The permission bits of a symbolic link are left out. For the rest, setid shows the
        // difference: 04755 is expected back as root, 0755 as a plain user.
        if (!S_ISLNK(a.st_mode)) {
            // A plain user's set-ID bits are not given back.
            const mode_t expected = asRoot ? a.st_mode : a.st_mode & ~(S_ISUID | S_ISGID);
            EXPECT_EQ(b.st_mode & 07777, expected & 07777);
        }
        EXPECT_EQ(b.st_uid, a.st_uid);
        EXPECT_EQ(b.st_gid, a.st_gid);
        EXPECT_EQ(b.st_mtim.tv_sec, a.st_mtim.tv_sec);
        EXPECT_EQ(b.st_mtim.tv_nsec, a.st_mtim.tv_nsec);
        EXPECT_EQ(b.st_nlink, a.st_nlink);
        if (S_ISLNK(a.st_mode)) {
            char x[256] = {}, y[256] = {};
            // readlink writes no closing zero, so its return value gives the length of the text.
            EXPECT_EQ(std::string(x, ::readlink(from.c_str(), x, sizeof x)),
                      std::string(y, ::readlink(to.c_str(), y, sizeof y)));
        }
        if (xattrsWork) {
            // Whole maps are compared, so an attribute added by the restore fails the test as much
            // as a lost or changed one.
            EXPECT_EQ(Xattrs(to), Xattrs(from));
        }
        if (std::string(name) == "/hard1")
            hard1 = b;
        if (std::string(name) == "/hard2") {
            // The same inode proves a real hard link; a second file with equal contents would pass
            // the other checks but for the link count.
            EXPECT_EQ(b.st_ino, hard1.st_ino);
        }
    }
}

// Runs body in a child that has become the user nobody, in a folder of its own.
void AsPlainUser(const std::function<void(const TTree&)>& body)
{
    // All three IDs are given up, which a process can't take back, so it happens in a child and
    // the test program itself stays root for the tests that follow.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user is no longer root, changing the group would be
        // refused.
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
            ::_exit(3);
        // mkdtemp replaces the six X in place, so root holds the real name afterwards. It runs
        // after the change of user so that nobody owns the folder and can write in it.
        std::string root = (std::filesystem::temp_directory_path() / "bck-attr-XXXXXX").string();
        if (::mkdtemp(root.data()) == nullptr)
            ::_exit(4);
        body({root});
        // Cleaned up by hand, since _exit runs no destructors. A fatal failure in body merely
        // returns from it, so this line is still reached.
        std::filesystem::remove_all(root);
        ::_exit(::testing::Test::HasFailure() ? 1 : 0);
    }
    int status = 0;
    // The child's test results stay in its own memory, so the exit status carries the verdict: 0
    // passed, 1 a check failed, 3 the change of user failed, 4 no folder could be made.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit status, so this has to hold before the status is read.
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the plain user's run failed (its messages are above)";
}

TEST(AttributesRoundTrip, EveryKindComesBackAsItWas)
{
    testutil::TempDir dir;
    // The one test body serves both users: as root it also expects owners and set-ID bits back.
    RoundTrip({dir.str()}, ::geteuid() == 0);
}

TEST(AttributesRoundTrip, APlainUserGetsNoSetIdBitsAndKeepsTheRest)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "runs as the user nobody, which only root can become (the test above ran as this user)";
    AsPlainUser([](const TTree& t) { RoundTrip(t, false); });
}

TEST(AttributesRoundTrip, WithoutTheEntryArchivesAreAsBeforeAndFilesGetNewFileModes)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    std::filesystem::create_directory(src);
    Make(src + "/private", "key", 0600);
    Check(::symlink("private", (src + "/link").c_str()) == 0, "symlink");
    Backup({src + "/*"}, dir.file("old.bck"), false);
    const Bytes bytes = testutil::ReadFileBytes(dir.file("old.bck"));
    // Looks for the nine characters of the entry's name anywhere in the archive, so the entry may
    // not appear in any place or form that keeps its name.
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), kAttributesName, kAttributesName + 9), bytes.end());

    // The link was followed: two files, the old way.
    const TRunReport restore = Restore(dir.file("old.bck"), dir.file("out"));
    EXPECT_EQ(restore.counts.filesDone, 2);
    struct stat st {};
    ASSERT_EQ(::lstat((dir.file("out") + src + "/link").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // The umask can't be read without being set, so it is set to 0 and put back at once.
    const mode_t umask = ::umask(0);
    ::umask(umask);
    // With a umask of 022 this is 0644, although the link led to a file of mode 0600: without the
    // entry, the source's mode is not known to the restore.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~umask);
}

// --- checksums ---------------------------------------------------------------

TEST(AttributesChecksums, AFlippedByteInAStoredChunkIsNamed)
{
    testutil::TempDir dir;
    const std::string file = dir.file("random.bin");
    const Bytes data = testutil::RandomBytes(40000, 7);  // random: kept as stored chunks
    testutil::WriteFileBytes(file, data);
    const std::string archive = dir.file("a.bck");
    Backup({file}, archive);

    // Names the archive by path and opens it anew on each call, so the same check runs before and
    // after the damage.
    auto check = [&] {
        testutil::TRunHarness run;
        TCheckOptions o;
        o.archiveName = archive;
        o.strict = true;
        o.checksums = true;
        return CheckArchive(o, {run.events, run.control, run.codec});
    };
    TArchiveCheck sound = check();
    ASSERT_TRUE(sound.complete) << sound.fault;
    // Shows that the data was in fact stored, not compressed. In a compressed chunk the flipped
    // bit could be noticed without any checksum, and the test would prove nothing about them.
    EXPECT_GT(sound.storedChunks, 0);
    EXPECT_EQ(sound.checksummed, 1);

    Bytes bytes = testutil::ReadFileBytes(archive);
    // Finds the archive's copy of 16 data bytes from offset 20000, far inside the file's data.
    // Flipping the lowest bit of the first one alters the contents and leaves lengths and headers
    // as they were.
    const auto at = std::search(bytes.begin(), bytes.end(), data.begin() + 20000, data.begin() + 20016);
    ASSERT_NE(at, bytes.end());
    *at ^= 1;
    testutil::WriteFileBytes(archive, bytes);
    const TArchiveCheck damaged = check();
    EXPECT_FALSE(damaged.complete);
    EXPECT_EQ(damaged.faultEntry, file);
    // The fault has to speak of the checksum, so an error found by other means does not pass for
    // this one.
    EXPECT_NE(damaged.fault.find("checksum"), std::string::npos) << damaged.fault;
}

// --- crafted entries -----------------------------------------------------------

TEST(AttributesCrafted, NothingIsMadeOutsideTheTargetOrThroughALinkTheArchiveMade)
{
    testutil::TempDir dir;
    const std::string outside = dir.file("outside");
    std::filesystem::create_directory(outside);
    // Gives each record mode 0777 and an empty target unless told otherwise; the times, owners and
    // checksum keep their defaults.
    auto rec = [](TAttrKind kind, const std::string& path, const std::string& target = {}) {
        TAttrRecord r;
        r.kind = kind;
        r.path = path;
        r.target = target;
        r.mode = 0777;
        return r;
    };
    // The order matters: the link /d/out comes first, so that it can already stand when the two
    // records below it ask for names that lead through it.
    std::vector<TAttrRecord> records = {
        rec(TAttrKind::Link, "/d/out", outside),     // a link may point anywhere...
        rec(TAttrKind::Link, "/d/out/link", "x"),    // ...but nothing is made through it
        rec(TAttrKind::Link, "/d/out/deeper/link", "x"),
        rec(TAttrKind::Link, "/../../escape", "x"),  // names that climb out
        rec(TAttrKind::Fifo, "/d/../../../escape2"),
        rec(TAttrKind::File, "/d/file"),
    };
    // The last record is the one for /d/file, the only regular file here, so a new record has to
    // be added ahead of it.
    records.back().mode = 06777;  // set-ID bits for a plain user's file
    const std::string text = EncodeAttributes(records);
    ArchiveBuilder builder;
    builder.file("/d/file", testutil::Dos(2020, 1, 1, 0, 0, 0), {'a'})
        .file(kAttributesName, testutil::Dos(2020, 1, 1, 0, 0, 0), Bytes(text.begin(), text.end()))
        .end();
    const std::string archive = dir.file("crafted.bck");
    builder.writeTo(archive);

    const std::string target = dir.file("target");
    testutil::TRunHarness run;
    TRestoreOptions o;
    o.archiveName = archive;
    o.targetPath = target;
    o.fullPath = true;
    TRunReport report;
    RunRestore(o, {run.events, run.control, run.codec}, report);

    // Covers both records below /d/out: neither link nor the folder deeper may have reached the
    // place where the link points.
    EXPECT_TRUE(std::filesystem::is_empty(outside));
    EXPECT_FALSE(std::filesystem::exists(dir.file("escape")));
    EXPECT_FALSE(std::filesystem::exists(dir.file("escape2")));
    struct stat st {};
    // The link itself is wanted, although it points out of the target; only going through it is
    // refused.
    ASSERT_EQ(::lstat((target + "/d/out").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // The file is no FILE:ATTR file and was restored private, then given a new file's mode.
    EXPECT_FALSE(std::filesystem::exists(target + "/FILE:ATTR"));
    // Just /d/file counts: neither the attributes entry nor the link made from a record is a
    // restored file.
    EXPECT_EQ(report.counts.filesDone, 1);
    // One for each of the four refused records: two through the link and two that climb out.
    EXPECT_GE(report.warnings.size(), 4u);
    ASSERT_EQ(::lstat((target + "/d/file").c_str(), &st), 0);
    // As root the recorded set-ID bits are given; a plain user gets the same mode without them.
    EXPECT_EQ(st.st_mode & 07777, ::geteuid() == 0 ? 06777u : 0777u);
}

TEST(AttributesCrafted, ADamagedEntryLeavesTheFilesPrivate)
{
    const std::int32_t date = testutil::Dos(2020, 1, 1, 0, 0, 0);
    // A zlib chunk whose stream is broken from its first byte on.
    const Bytes brokenChunk = ByteBuilder().marker().i32(6).bytes({0x78, 0x01, 0xff, 0xff, 0xff, 0xff}).i32(0).data();
    // The two cases fail at different stages: the first unpacks well and is refused when decoded,
    // the second can't even be unpacked.
    const struct {
        const char* what;
        std::function<void(ArchiveBuilder&)> entry;
    } cases[] = {
        {"sound chunks that are no entry", [&](ArchiveBuilder& x) { x.file(kAttributesName, date, {'B', 'K', 'A', 'T', 1}); }},
        {"its only chunk damaged", [&](ArchiveBuilder& x) { x.entry(kAttributesName, date).raw(brokenChunk); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        ArchiveBuilder builder;
        builder.file("/d/file", date, {'a'});
        c.entry(builder);
        builder.end();
        const std::string archive = dir.file("crafted.bck");
        builder.writeTo(archive);
        // The helper expects the run to succeed, so a damaged attributes entry may cost a warning
        // but not the restore.
        const TRunReport report = Restore(archive, dir.file("target"));
        struct stat st {};
        ASSERT_EQ(::lstat(dir.file("target/d/file").c_str(), &st), 0);
        // Not the mode of a new file, as in an archive without the entry: here attributes were
        // recorded but can't be known, so the file stays closed to others.
        EXPECT_EQ(st.st_mode & 0777, 0600);
        // Exactly one warning for the entry as a whole.
        ASSERT_EQ(report.warnings.size(), 1u);
        EXPECT_NE(report.warnings[0].find("damaged"), std::string::npos);
    }
}

// --- when a restore gives them -------------------------------------------------

// Notes what stands at one path when the host is asked about a later entry.
class TNoteBefore : public testutil::TRecordingEvents {
public:
    TNoteBefore(std::string entry, std::string path) : entry_(std::move(entry)), path_(std::move(path)) {}
    // Only looks and leaves both reference arguments as they are, so the restore goes on as if
    // nobody had asked.
    void RestoreFile(const TRestoreDecision& decision, std::string&, bool&) override
    {
        if (decision.storedName == entry_)
            seen = ::lstat(path_.c_str(), &then) == 0;
    }
    // Stays false if the entry never came up or nothing stood at the path. It must be checked
    // before then, which would hold zeros.
    bool seen = false;
    struct stat then {};

private:
    std::string entry_, path_;
};

// Where the attributes entry can be read from the archive's end before the
// walk, every file gets its attributes as it takes its name, as the next
// entry's decision sees; otherwise, and where what the walk meets is not what
// was read first, the pass at the end gives what the walk met.
TEST(AttributesWhen, GivenAsTheFileTakesItsNameWhereTheEntryIsReadFirst)
{
    const std::int32_t date = testutil::Dos(2020, 1, 1, 0, 0, 0);
    const Bytes a = {'a'}, b = {'b', 'b'};
    // The checksum is taken from the data the builder really stores, so both files can be
    // verified, and the time is one the archive's date field does not give.
    auto record = [](const std::string& path, std::uint32_t mode, const Bytes& data) {
        TAttrRecord r;
        r.path = path;
        r.mode = mode;
        r.mtimeSec = 1600000000;
        r.mtimeNsec = 123456789;
        TSha256 sum;
        sum.Update(data.data(), data.size());
        r.checksum = sum.Final();
        return r;
    };
    // Only the mode of /d/a varies, which tells the sources apart: 0640 comes from the real entry,
    // 0604 from the lookalike, and 0600 means that nothing has been given yet.
    auto entry = [&](std::uint32_t modeOfA) {
        const std::string text = EncodeAttributes({record("/d/a", modeOfA, a), record("/d/b", 0755, b)});
        return Bytes(text.begin(), text.end());
    };
    // The last file's data, one stored chunk, end in what reads as another
    // attributes entry that runs to the archive's end: it is found first.
    auto lookalike = [&](std::uint32_t modeOfA) {
        // The inner entry is written without its closing zero. The zero that ends the outer
        // chunk's list follows right after the inner text, so it closes both readings.
        const Bytes text = entry(modeOfA);
        const Bytes head = ByteBuilder().lenText(kAttributesName).i32(date).marker()
                               .i32(-static_cast<std::int32_t>(text.size())).bytes(text).data();
        return ByteBuilder().marker().i32(-static_cast<std::int32_t>(head.size())).bytes(head).i32(0).data();
    };
    // Five bytes, fewer than the 12 of an entry's header, so it unpacks but can't be decoded.
    const Bytes damagedEntry = {'B', 'K', 'A', 'T', 1};
    struct Case {
        const char* what;
        std::function<void(ArchiveBuilder&)> build;
        bool stream;
        mode_t aThen;  // as /d/b is decided
        mode_t aAtEnd, bAtEnd;
        bool damaged;  // the entry met is damaged
    };
    // In the fourth case the list {0} cuts the entry's data, so it can't be read ahead and /d/a is
    // still 0600 when /d/b is decided. In the last case the lookalike first gives 0604, then the
    // walk meets the damaged entry and /d/a has to go back to 0600; a mode from the lookalike must
    // not remain.
    const Case cases[] = {
        {"one volume", [&](ArchiveBuilder& x) { x.file(kAttributesName, date, entry(0640)); }, false, 0640, 0640, 0755, false},
        {"a stream", [&](ArchiveBuilder& x) { x.file(kAttributesName, date, entry(0640)); }, true, 0600, 0640, 0755, false},
        {"the entry in the last volume",
         [&](ArchiveBuilder& x) { x.nextVolume().raw(testutil::EncodeSegment({})).file(kAttributesName, date, entry(0640)); }, false, 0640, 0640, 0755, false},
        {"the entry cut across volumes", [&](ArchiveBuilder& x) { x.file(kAttributesName, date, entry(0640), {0}); },
         false, 0600, 0640, 0755, false},
        {"a lookalike after the entry",
         [&](ArchiveBuilder& x) { x.file(kAttributesName, date, entry(0640)).entry("/d/c", date).raw(lookalike(0604)); },
         false, 0604, 0640, 0755, false},
        {"a lookalike after a damaged entry",
         [&](ArchiveBuilder& x) { x.file(kAttributesName, date, damagedEntry).entry("/d/c", date).raw(lookalike(0604)); },
         false, 0604, 0600, 0600, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::TempDir dir;
        ArchiveBuilder builder;
        // /d/a has to come before /d/b: the note is taken when /d/b is decided, by which time /d/a
        // has its final name.
        builder.file("/d/a", date, a).file("/d/b", date, b);
        c.build(builder);
        builder.end();
        const std::string archive = dir.file("a.bck");
        builder.writeTo(archive);
        TMemoryStream stream(testutil::ReadFileBytes(archive));

        TNoteBefore events("/d/b", dir.file("out/d/a"));
        testutil::TRunHarness run;
        TRestoreOptions o;
        // The stream is handed over in all cases; the archive name decides whether it is the
        // source.
        o.archiveName = c.stream ? kStreamArchiveName : archive;
        o.inStream = &stream;
        o.targetPath = dir.file("out");
        o.fullPath = true;
        TRunReport report;
        EXPECT_TRUE(RunRestore(o, {events, run.control, run.codec}, report)) << report.error.detail;

        ASSERT_TRUE(events.seen);
        EXPECT_EQ(events.then.st_mode & 07777, c.aThen);
        struct stat sa {}, sb {};
        ASSERT_EQ(::lstat(dir.file("out/d/a").c_str(), &sa), 0);
        ASSERT_EQ(::lstat(dir.file("out/d/b").c_str(), &sb), 0);
        EXPECT_EQ(sa.st_mode & 07777, c.aAtEnd);
        EXPECT_EQ(sb.st_mode & 07777, c.bAtEnd);
        // No times or checksums are expected here, as there is no sound entry to take them from.
        if (c.damaged) {
            ASSERT_EQ(report.warnings.size(), 1u);
            EXPECT_NE(report.warnings[0].find("damaged"), std::string::npos) << report.warnings[0];
            continue;
        }
        EXPECT_EQ(sa.st_mtim.tv_sec, 1600000000);
        EXPECT_EQ(sa.st_mtim.tv_nsec, 123456789);
        // Both files are held to their checksums even where the entry becomes known only at the
        // end. /d/c has no record and is not counted.
        EXPECT_EQ(report.damage.checksummed, 2);
        EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
    }
}

// --- what a walk meets ----------------------------------------------------------

// An entry of thousands of files is set aside on disk while the walk reads
// it: from the archive's file it is the entry read first, from a stream it is
// read back at the end, and either way every file gets its own mode and time.
TEST(AttributesWalk, AnEntryOfThousandsOfFilesGivesEveryFileItsOwn)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    std::filesystem::create_directory(src);
    constexpr int kFiles = 4000;  // an entry of some 500 KiB
    // Six modes in turn, so a record applied to the neighbouring file shows at once; the times,
    // which differ for each file, catch a shift by six.
    const mode_t modes[] = {0600, 0640, 0644, 0604, 0755, 0700};
    auto name = [&](int i) { return src + "/file-" + std::to_string(i); };
    for (int i = 0; i < kFiles; ++i) {
        Make(name(i), std::to_string(i), modes[i % 6]);
        // UTIME_OMIT leaves the access time alone. The nanoseconds grow with the index up to
        // 3999000, well within a second.
        const struct timespec times[2] = {{0, UTIME_OMIT}, {1600000000 + i, 1000 * i}};
        ASSERT_EQ(::utimensat(AT_FDCWD, name(i).c_str(), times, 0), 0);
    }
    const std::string archive = dir.file("a.bck");
    Backup({src + "/*"}, archive);
    for (const bool fromStream : {false, true}) {
        SCOPED_TRACE(fromStream ? "a stream" : "the archive's file");
        const std::string out = dir.file(fromStream ? "stream" : "file");
        TMemoryStream stream(testutil::ReadFileBytes(archive));
        testutil::TRunHarness run;
        TRestoreOptions o;
        o.archiveName = fromStream ? kStreamArchiveName : archive;
        o.inStream = &stream;
        o.targetPath = out;
        o.fullPath = true;
        TRunReport report;
        ASSERT_TRUE(RunRestore(o, {run.events, run.control, run.codec}, report)) << report.error.detail;
        EXPECT_TRUE(report.warnings.empty()) << report.warnings.front();
        // Wrong files are counted and reported once, so a general fault does not print thousands
        // of messages.
        int wrong = 0;
        for (int i = 0; i < kFiles; ++i) {
            struct stat st {};
            // lstat comes first in the chain, so a missing file counts as wrong without its empty
            // fields being compared.
            const bool ok = ::lstat((out + name(i)).c_str(), &st) == 0 && (st.st_mode & 07777) == modes[i % 6] &&
                            st.st_mtim.tv_sec == 1600000000 + i && st.st_mtim.tv_nsec == 1000 * i;
            wrong += ok ? 0 : 1;
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST(AttributesWalk, AnIncrementalRunNamesTheFilesItLeftOutAsUnchanged)
{
    testutil::TempDir dir;
    const std::string src = dir.file("src");
    std::filesystem::create_directory(src);
    Make(src + "/kept", "k", 0644);
    Make(src + "/changed", "c", 0644);
    {
        testutil::TRunHarness run;
        TBackupOptions o;
        o.archiveName = dir.file("full.bck");
        o.entries = {src + "/*"};
        // The full run resets the mark that the incremental run goes by; kept is not touched after
        // it, changed is.
        o.clearArchiveFlag = true;
        TRunReport report;
        ASSERT_TRUE(RunBackup(o, {run.events, run.control, run.codec}, report));
    }
    Make(src + "/changed", "cc", 0644);
    testutil::TRunHarness run;
    TBackupOptions o;
    o.archiveName = dir.file("inc.bck");
    o.entries = {src + "/*"};
    o.mode = bmIncremental;
    TRunReport report;
    ASSERT_TRUE(RunBackup(o, {run.events, run.control, run.codec}, report));
    TCheckOptions c;
    c.archiveName = dir.file("inc.bck");
    const TArchiveCheck check = CheckArchive(c, {run.events, run.control, run.codec});
    // Checked before the records are read, with the fault as the message, since without the entry
    // there would be no kinds to compare.
    ASSERT_TRUE(check.hasAttributes) << check.fault;
    std::map<std::string, TAttrKind> kinds;
    for (const TAttrRecord& r : check.attributes)
        kinds[r.path] = r.kind;
    // The file's data is not in this archive, yet the entry still names it, which tells a file
    // left out from one that is gone.
    EXPECT_EQ(kinds[src + "/kept"], TAttrKind::Unchanged);
    EXPECT_EQ(kinds[src + "/changed"], TAttrKind::File);
}

}  // namespace
