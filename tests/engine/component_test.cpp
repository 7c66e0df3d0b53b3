// The component itself: published defaults, the BackupMode rule, the rate,
// error reporting and the status operations.
#include "component/backup.h"
#include "backup_peer.h"
#include "platform/file_system.h"
#include "test_util.h"
#include "testing/scripted_host.h"

#include <vector>

#include <gtest/gtest.h>

using namespace backup;

// Pins down how TBackupFile behaves outside the archive format: its defaults, the link between
// backup mode and archive flag, the rate, the error texts and how they are reported, and the busy
// and abort states. A test peer sets or reads what the public interface does not offer, such as
// the bytes written and the continue flag. A scripted host records message boxes instead of
// showing them.
TEST(Component, NewInstanceDefaults)
{
    TBackupFile f;
    EXPECT_EQ(f.Version(), "5.10");
    EXPECT_EQ(f.BackupTitle, "");
    EXPECT_EQ(f.BackupMode(), bmAll);
    EXPECT_EQ(f.CompressionLevel, clFastest);
    EXPECT_EQ(f.RestoreMode, rmAll);
    EXPECT_EQ(f.MaxSize, 0);
    EXPECT_FALSE(f.SetArchiveFlag);
    EXPECT_FALSE(f.RestoreFullPath);
    EXPECT_FALSE(f.SaveFileID);
    EXPECT_FALSE(f.OnProgress || f.OnNeedDisk || f.OnRestoreFile || f.OnFileRestored || f.OnError);
    EXPECT_EQ(f.FileCount, 0);
    EXPECT_EQ(f.FilesDone, 0);
    EXPECT_EQ(f.TotalSize, 0);
    EXPECT_EQ(f.InStream, nullptr);
    EXPECT_EQ(f.OutStream, nullptr);
    EXPECT_FALSE(f.Busy());
    EXPECT_EQ(f.CompressionRate(), 0);
}

TEST(Component, IncrementalModeTurnsArchiveFlagOnOnlyOnChange)
{
    TBackupFile f;
    f.SetBackupMode(bmIncremental);
    EXPECT_TRUE(f.SetArchiveFlag);
    f.SetBackupMode(bmAll);
    EXPECT_TRUE(f.SetArchiveFlag) << "bmAll leaves the flag as it is";
    // This is a real change of mode, so the flag is turned on again; the caller then clears it by
    // hand, and setting the same mode once more must not undo that choice.
    f.SetBackupMode(bmIncremental);
    f.SetArchiveFlag = false;
    f.SetBackupMode(bmIncremental);  // no change of mode: no change of flag
    EXPECT_FALSE(f.SetArchiveFlag);
}

// The rate is 100 - 100 * written / total, negative when the archive is larger than the data.
// Exact halves go to the even neighbour: 3 of 200 gives 98.5 and so 98, where rounding halves up
// would give 99, while 5 of 200 gives 97.5 and also 98.
TEST(Component, CompressionRateRoundsHalfToEven)
{
    struct Case {
        std::int32_t total;
        std::int64_t written;
        std::int32_t rate;
    };
    const Case cases[] = {
        {0, 500, 0},       // no data: 0, never a division failure
        {100, 119, -19},   // a 100-byte file at clNone
        {100, 50, 50},
        {200, 1, 100},     // 99.5 -> 100 (even)
        {200, 3, 98},      // 98.5 -> 98 (even)
        {200, 5, 98},      // 97.5 -> 98 (even)
        {1000, 1000, 0},
    };
    for (const Case& c : cases) {
        TBackupFile f;
        TBackupFileTestPeer peer(f);
        f.TotalSize = c.total;
        peer.BytesWritten() = c.written;
        EXPECT_EQ(f.CompressionRate(), c.rate) << c.total << " / " << c.written;
    }
}

TEST(Component, ErrorMessagesAreTheSevenCodes)
{
    // The index is the code. 0 and 8 are the neighbours of the valid range 1 to 7 and give an
    // empty text, as does -1 below.
    const char* expected[] = {"",
                              "Cannot read file",
                              "Overwriting file failed",
                              "Cannot read archive",
                              "Cannot write to archive",
                              "Invalid archive type",
                              "Compression error",
                              "Cannot create temporary file to save the file IDs",
                              ""};
    for (int code = 0; code <= 8; ++code)
        EXPECT_EQ(TBackupFile::ErrorMessage(code), expected[code]) << code;
    EXPECT_EQ(TBackupFile::ErrorMessage(-1), "");
    EXPECT_STREQ(TBackupFile::kDiskPrompt, "Please insert disk %s and click OK to continue.");
}

TEST(Component, ReportErrorUsesOnErrorOrAnErrorBox)
{
    TScriptedHost host;
    TBackupFile f(nullptr, &host);
    TBackupFileTestPeer peer(f);

    peer.ReportError(4);
    ASSERT_EQ(host.shown.size(), 1u);
    EXPECT_EQ(host.shown[0].msg, "Cannot write to archive");
    EXPECT_EQ(host.shown[0].type, TMsgDlgType::mtError);
    EXPECT_EQ(host.shown[0].buttons, static_cast<TMsgDlgButtons>(mbOK));

    std::vector<std::pair<int, std::string>> reported;
    f.OnError = [&](TObject* sender, int code, const std::string& text) {
        EXPECT_EQ(sender, &f);
        reported.emplace_back(code, text);
    };
    peer.ReportError(6);
    // A code without a text still reaches the handler, with an empty string.
    peer.ReportError(9);
    EXPECT_EQ(host.shown.size(), 1u) << "no box once OnError is assigned";
    ASSERT_EQ(reported.size(), 2u);
    EXPECT_EQ(reported[0], std::make_pair(6, std::string("Compression error")));
    EXPECT_EQ(reported[1], std::make_pair(9, std::string()));
}

TEST(Component, BusyDuringARunAndAbortEndsIt)
{
    testutil::TempDir dir;
    // Three chunks, so an uncancelled run would have more to report after the first one.
    testutil::WriteFileBytes(dir.file("a.dbf"), testutil::RecordBytes(3 * 16384));
    TBackupFile f;
    TBackupFileTestPeer peer(f);
    EXPECT_FALSE(f.Busy());
    std::vector<bool> busy;
    f.OnProgress = [&](TObject*, const std::string&, TPercentage, bool&) {
        busy.push_back(f.Busy());
        // The handler also runs for the closing report and calls Abort again, which must do no
        // harm.
        f.Abort();  // the first report ends the run
    };
    EXPECT_FALSE(f.Backup({dir.file("a.dbf")}, dir.file("a.bck")));
    EXPECT_EQ(busy, (std::vector<bool>{true, true})) << "the cancelled run still reports its end";
    EXPECT_FALSE(f.Busy());
    EXPECT_FALSE(peer.Continue()) << "the flag stays clear after the run";
    // A cancelled backup leaves no partial archive behind.
    EXPECT_FALSE(FileExists(dir.file("a.bck")));
}

// The values are zlib's own: 0 stores without compressing, -1 asks for its default and 9 is the
// strongest.
TEST(Component, ZlibLevelTable)
{
    EXPECT_EQ(ZlibLevel(clFastest), 1);
    EXPECT_EQ(ZlibLevel(clNone), 0);
    EXPECT_EQ(ZlibLevel(clDefault), -1);
    EXPECT_EQ(ZlibLevel(clMax), 9);
}
