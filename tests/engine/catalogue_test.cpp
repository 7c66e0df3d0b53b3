// GetArchiveInfo: title, totals and the file-details lines from the front of
// an archive, and how each kind of failure is reported (3 at once then the
// silent abort, 5 at once, 6 recorded only).
#include "archive_builder.h"
#include "format/archive_format.h"
#include "component/backup.h"
#include "backup_peer.h"
#include "test_util.h"

#include "format/details_lines.h"

#include "platform/exceptions.h"
#include "testing/fault_plan.h"
#include "testing/scripted_host.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <iostream>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::ByteBuilder;
using testutil::Bytes;

namespace {

class CatalogueTest : public ::testing::Test {
protected:
    CatalogueTest()
    {
        f.OnProgress = [this](TObject*, const std::string&, TPercentage, bool&) { ++progressCalls; };
        f.OnNeedDisk = [this](TObject*, std::uint16_t, bool&) { ++diskRequests; };
    }

    std::string archive() const { return dir.file("a.bck"); }

    testutil::TempDir dir;
    TScriptedHost host;
    TBackupFile f{nullptr, &host};
    TBackupFileTestPeer peer{f};
    TStrings list{"stale line"};
    std::string title = "stale title";
    int progressCalls = 0;
    int diskRequests = 0;
};

// Enough lines for two chunks of details text.
std::string ManyLines()
{
    std::string text;
    for (int i = 0; text.size() < 20000; ++i)
        text += "/data/file" + std::to_string(i) + ".dbf\t1234567=" + std::to_string(i) + "\r\n";
    return text;
}

}  // namespace

TEST_F(CatalogueTest, DetailsGiveTitleTotalsAndLines)
{
    ArchiveBuilder("Weekly")
        .details("/d/a.dbf\t100=1\r\n/d/b.dbf\t-1=2\n/d/c\r/d/d\t5=6\r\n\0ignored")
        .file("/d/a.dbf", 100, {1})
        .end()
        .writeTo(archive());
    f.FilesDone = 9;
    peer.SetErrorCode(4);  // not reset by the catalogue
    f.GetArchiveInfo(archive(), &list, title);
    EXPECT_EQ(title, "Weekly");
    EXPECT_EQ(list, (TStrings{"/d/a.dbf\t100=1", "/d/b.dbf\t-1=2", "/d/c", "/d/d\t5=6"}));
    EXPECT_EQ(f.FileCount, 1);
    EXPECT_EQ(f.FilesDone, 0);
    EXPECT_EQ(f.ErrorCode(), 4);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(progressCalls, 0);
    EXPECT_FALSE(f.Busy());
}

TEST_F(CatalogueTest, WithoutDetailsTheListIsLeftAsItWas)
{
    ArchiveBuilder("").file("/d/a.dbf", 100, {1, 2}).end().writeTo(archive());
    f.GetArchiveInfo(archive(), &list, title);
    EXPECT_EQ(title, "") << "an empty title, with the totals filled in";
    EXPECT_EQ(f.TotalSize, 2);
    EXPECT_EQ(f.FileCount, 1);
    EXPECT_EQ(list, TStrings{"stale line"});
}

TEST_F(CatalogueTest, OnlyTheFrontIsRead)
{
    // A damaged first entry: unnoticed without a list, error 5 with one.
    testutil::WriteFileBytes(archive(), ByteBuilder().lenText("T").i32(10).i32(2).i32(100).text("short").data());
    f.GetArchiveInfo(archive(), nullptr, title);
    EXPECT_EQ(title, "T");
    EXPECT_TRUE(host.shown.empty());

    std::vector<int> reported;
    f.OnError = [&](TObject*, int code, const std::string&) { reported.push_back(code); };
    f.GetArchiveInfo(archive(), &list, title);
    EXPECT_EQ(reported, std::vector<int>{5});
    EXPECT_EQ(title, "T") << "what was read before the failure is kept";
    EXPECT_EQ(f.TotalSize, 10);
    EXPECT_EQ(f.FileCount, 2);
    EXPECT_EQ(list, TStrings{"stale line"});

    // Whatever follows the details list is never looked at, later volumes included.
    reported.clear();
    const std::string text = ManyLines();
    ArchiveBuilder b("T");
    b.entry("FILE:LIST", 0).raw(testutil::EncodeSegment(Bytes(text.begin(), text.end()))).raw(Bytes(64, 0xEE));
    b.writeTo(archive());
    f.GetArchiveInfo(archive(), &list, title);
    EXPECT_TRUE(reported.empty());
    EXPECT_EQ(list, testutil::SplitDetailsText(text));
}

TEST_F(CatalogueTest, DetailsListSplitOverVolumesIsReadAsFarAsTheFirstHoldsIt)
{
    const std::string text = ManyLines();
    ArchiveBuilder b("T");
    b.entry("FILE:LIST", 0).raw(ByteBuilder().marker().data());
    const Bytes whole = testutil::EncodeSegment(Bytes(text.begin(), text.end()));
    // The first chunk record of the encoded segment, then a split.
    TMemoryStream record(Bytes(whole.begin() + 4, whole.begin() + 8));
    const std::int32_t firstLength = ReadInt32(record);
    b.raw(Bytes(whole.begin() + 4, whole.begin() + 8 + firstLength)).raw(ByteBuilder().i32(0).data()).nextVolume();
    b.writeTo(archive());
    f.GetArchiveInfo(archive(), &list, title);
    EXPECT_EQ(diskRequests, 0);
    EXPECT_TRUE(host.shown.empty());
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.front(), "/data/file0.dbf\t1234567=0");
    EXPECT_LT(list.size(), testutil::SplitDetailsText(text).size());
}

TEST_F(CatalogueTest, DamagedListChunkIsCode6RecordedNotReported)
{
    const std::string text = ManyLines();
    Bytes segment = testutil::EncodeSegment(Bytes(text.begin(), text.end()));
    segment[segment.size() - 12] ^= 0xFF;  // inside the second chunk
    ArchiveBuilder b("T");
    b.entry("FILE:LIST", 0).raw(segment).end();
    b.writeTo(archive());
    peer.Continue() = false;  // a former Abort does not cut the list short
    f.GetArchiveInfo(archive(), &list, title);
    EXPECT_TRUE(host.shown.empty());
    EXPECT_EQ(f.ErrorCode(), 6);
    EXPECT_FALSE(peer.Continue());
    const TStrings all = testutil::SplitDetailsText(text);
    ASSERT_GT(list.size(), 100u);
    EXPECT_EQ(list[100], all[100]) << "the lines decoded before the failure";
}

TEST_F(CatalogueTest, FilesThatAreNoArchives)
{
    // A missing file (or a folder): nothing read, nothing reported, totals 0.
    f.TotalSize = 5;
    f.FileCount = 6;
    f.GetArchiveInfo(dir.file("missing.bck"), &list, title);
    f.GetArchiveInfo(dir.str(), &list, title);
    EXPECT_EQ(title, "");
    EXPECT_EQ(f.TotalSize, 0);
    EXPECT_EQ(f.FileCount, 0);
    EXPECT_EQ(list, TStrings{"stale line"});
    EXPECT_TRUE(host.shown.empty());

    // Text: its first four bytes are a title length far past the end.
    testutil::WriteFileBytes(archive(), ByteBuilder().text("Hello, this is a letter.").data());
    f.GetArchiveInfo(archive(), &list, title);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].msg, "Invalid archive type");
    EXPECT_EQ(host.shown[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(f.ErrorCode(), 5);

    // Bytes that happen to parse give a title and totals without a report.
    testutil::WriteFileBytes(archive(), ByteBuilder().i32(2).text("ok").i32(7).i32(8).i32(0).text("junk").data());
    host.shown.clear();
    f.GetArchiveInfo(archive(), &list, title);
    EXPECT_EQ(title, "ok");
    EXPECT_EQ(f.TotalSize, 7);
    EXPECT_TRUE(host.shown.empty());
}

TEST_F(CatalogueTest, StreamIsReadFromWhereItStandsAndLeftThere)
{
    Bytes bytes = ArchiveBuilder("first").end().single();
    const Bytes second = ArchiveBuilder("second").details("x\t1=1\r\n").end().single();
    bytes.insert(bytes.end(), second.begin(), second.end());
    TMemoryStream in(bytes);
    f.InStream = &in;
    f.GetArchiveInfo(kStreamArchiveName, &list, title);
    EXPECT_EQ(title, "first");
    f.GetArchiveInfo(kStreamArchiveName, &list, title);
    EXPECT_EQ(title, "second") << "two calls read different places";
    EXPECT_EQ(list, TStrings{"x\t1=1"});
}

// The operation must meet a file that exists but cannot be opened. Root opens
// anything, so the check runs in a child process without root's rights.
TEST_F(CatalogueTest, ArchiveThatCannotBeOpenedReportsCode3ThenAbortsSilently)
{
    ArchiveBuilder("T").end().writeTo(archive());
    chmod(archive().c_str(), 0);
    chmod(dir.str().c_str(), 0755);
    auto run = [&] {
        if (geteuid() == 0 && (setegid(65534) != 0 || seteuid(65534) != 0))
            _exit(2);
        std::vector<std::pair<int, std::string>> reported;
        f.OnError = [&](TObject*, int code, const std::string& text) { reported.emplace_back(code, text); };
        f.TotalSize = 5;
        bool aborted = false;
        try {
            f.GetArchiveInfo(archive(), &list, title);
        } catch (const EAbort&) {
            aborted = true;
        }
        const bool ok = aborted && reported.size() == 1 && reported[0].first == 3 &&
                        reported[0].second == "Cannot read archive" && title.empty() && f.TotalSize == 0 &&
                        f.ErrorDetail().find(archive()) != std::string::npos;
        std::cerr << (ok ? "as expected" : "unexpected") << std::endl;
        _exit(ok ? 0 : 1);  // no exit-time checks: a leak checker cannot run without root's rights
    };
    EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "as expected");
}

// Archives damaged at their front, empty or odd: what is read before the
// damage is given, the damage is reported once as code 5 with its reason,
// and the caller's list changes only when the whole list was read.
TEST_F(CatalogueTest, DamagedEmptyAndOddFronts)
{
    const std::string text = ManyLines();
    const Bytes listSegment = testutil::EncodeSegment(Bytes(text.begin(), text.end()));
    const Bytes header = ByteBuilder().lenText("T").i32(7).i32(2).data();
    const auto withHeader = [&](const Bytes& rest) {
        Bytes b = header;
        b.insert(b.end(), rest.begin(), rest.end());
        return b;
    };
    const Bytes listEntry = ByteBuilder().lenText(kFileListName).i32(0).data();
    const auto listThen = [&](const Bytes& segment) {
        Bytes b = listEntry;
        b.insert(b.end(), segment.begin(), segment.end());
        return withHeader(b);
    };
    std::string longLine(kMaxDetailsLine + 1, 'x');

    struct Case {
        const char* what;
        Bytes bytes;
        std::string title;
        std::int32_t files;
        const char* reason;  // of the code 5 report; nullptr: no report
        bool listRead;
    };
    const Case cases[] = {
        {"no bytes at all", {}, "", 0, "Stream read error", false},
        {"the empty archive", Bytes(16, 0), "", 0, nullptr, false},
        {"a title longer than any", ByteBuilder().i32(kMaxTextLength + 1).text("T").data(), "", 0,
         "more than an archive may hold", false},
        {"the header alone", header, "T", 2, "Stream read error", false},
        {"no entry, then nothing", withHeader(ByteBuilder().i32(-5).data()), "T", 2, nullptr, false},
        {"a file first", withHeader(ByteBuilder().lenText("/d/a").i32(1).data()), "T", 2, nullptr, false},
        {"a continuation first", withHeader(ByteBuilder().lenText("NEXT:DISK002").data()), "T", 2, nullptr, false},
        {"the list without its date", withHeader(ByteBuilder().lenText(kFileListName).data()), "T", 2, "Stream read error",
         false},
        {"the list with a wrong marker", listThen(ByteBuilder().text("EC3").i32(0).data()), "T", 2,
         "Invalid archive type", false},
        {"the list cut inside a chunk", listThen(Bytes(listSegment.begin(), listSegment.end() - 9)), "T", 2,
         "Stream read error", false},
        {"the list with a line too long", listThen(testutil::EncodeSegment(Bytes(longLine.begin(), longLine.end()))),
         "T", 2, "longer than 64 KiB", false},
        {"the list, whole", listThen(listSegment), "T", 2, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        testutil::WriteFileBytes(archive(), c.bytes);
        std::vector<std::string> reported;
        f.OnError = [&](TObject*, int code, const std::string& text) {
            reported.push_back(std::to_string(code) + " " + text);
        };
        list = {"stale line"};
        peer.SetErrorCode(0);
        f.GetArchiveInfo(archive(), &list, title);
        EXPECT_EQ(title, c.title);
        EXPECT_EQ(f.FileCount, c.files);
        if (c.reason == nullptr) {
            EXPECT_TRUE(reported.empty()) << reported.front();
        } else {
            EXPECT_EQ(reported, std::vector<std::string>{"5 Invalid archive type"});
            EXPECT_NE(f.ErrorDetail().find(c.reason), std::string::npos) << f.ErrorDetail();
            EXPECT_EQ(f.ErrorDetail().find("Invalid archive type: Invalid archive type"), std::string::npos)
                << "the headline once: " << f.ErrorDetail();
            EXPECT_NE(f.ErrorDetail().find(archive()), std::string::npos) << f.ErrorDetail();
        }
        EXPECT_EQ(list, c.listRead ? testutil::SplitDetailsText(text) : TStrings{"stale line"});
    }
}

// Every read of the front of an archive with a list fails in turn, as a bad
// sector would, and so does the open: code 3 then the silent abort for the
// open, code 5 for any read, with what was read before it.
TEST_F(CatalogueTest, EveryFailingReadOfTheFront)
{
    const std::string text = ManyLines();
    ArchiveBuilder("Weekly").details(text).file("/d/a.dbf", 100, {1, 2, 3}).end().writeTo(archive());
    std::vector<int> reported;
    f.OnError = [&](TObject*, int code, const std::string&) { reported.push_back(code); };
    {
        TFaultPlan plan(TFileOp::Open, 0, false, EIO);
        TFaultPlanScope scope(plan);
        f.TotalSize = 5;
        EXPECT_THROW(f.GetArchiveInfo(archive(), &list, title), EAbort);
        EXPECT_EQ(reported, std::vector<int>{3});
        EXPECT_EQ(title, "");
        EXPECT_EQ(f.TotalSize, 0);
        EXPECT_NE(f.ErrorDetail().find(archive()), std::string::npos) << f.ErrorDetail();
    }
    for (std::uint64_t k = 0;; ++k) {
        SCOPED_TRACE(k);
        reported.clear();
        list = {"stale line"};
        TFaultPlan plan(TFileOp::Read, k, false, EIO);
        {
            TFaultPlanScope scope(plan);
            f.GetArchiveInfo(archive(), &list, title);
        }
        if (plan.failed == 0) {
            EXPECT_TRUE(reported.empty());
            EXPECT_EQ(list, testutil::SplitDetailsText(text)) << "read whole once no read fails";
            // The archive is read through a buffer: a few large reads.
            EXPECT_GE(k, 1u) << "the header, the entry and the list's records";
            break;
        }
        EXPECT_EQ(reported, std::vector<int>{5});
        EXPECT_NE(f.ErrorDetail().find(SystemErrorText(EIO)), std::string::npos) << f.ErrorDetail();
        EXPECT_EQ(title, k >= 1 ? "Weekly" : "") << "the header comes with the first read";
        if (title.empty()) {
            EXPECT_EQ(f.FileCount, 0);
        }
        EXPECT_EQ(list, TStrings{"stale line"}) << "a list cut short by a failure is not given";
    }
}

// Without a stream to read, ":STREAM" is an archive that cannot be opened.
TEST_F(CatalogueTest, StreamNameWithoutAStream)
{
    std::vector<int> reported;
    f.OnError = [&](TObject*, int code, const std::string&) { reported.push_back(code); };
    EXPECT_THROW(f.GetArchiveInfo(kStreamArchiveName, &list, title), EAbort);
    EXPECT_EQ(reported, std::vector<int>{3});
    EXPECT_EQ(list, TStrings{"stale line"});
}
