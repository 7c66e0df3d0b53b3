// The restore decision: the dry run tells what the real run then does, for
// the same target situations, in every restore mode.
#include "archive_builder.h"
#include "codec/chunk_codec.h"
#include "restore/restore_decision.h"
#include "restore/restore_run.h"
#include "test_util.h"
#include "tree_util.h"

#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
using testutil::ArchiveBuilder;
using testutil::Bytes;
namespace fs = std::filesystem;

namespace {

// The date stored for the entry. Arrange sets the file on disk one day before it, one day after it
// or exactly to it, so Older, Newer and Equal differ in nothing but the date.
const std::int32_t kDate = testutil::Dos(2020, 6, 15, 12, 0, 0);
// The two contents must differ, since Seen tells a written target from an untouched one by
// comparing bytes.
const Bytes kStored = {1, 2, 3};
const Bytes kThere = {9, 9};

// What a run did with the one entry: the decision it told, or the failure.
class TOneEntry : public IRunEvents {
public:
    // Stays empty when the run tells no decision, which the tests tell apart from a decision to
    // refuse. The name and the flag are left as the run passed them, so the listener does not
    // influence the outcome.
    void RestoreFile(const TRestoreDecision& d, std::string&, bool&) override { decided = d; }
    TFailureAction EntryFailed(const TEntryFailure& failure) override
    {
        // Skip lets the run go on past the failure to its normal end, so the report and the target
        // can be examined afterwards.
        failed = failure.message;
        return TFailureAction::Skip;
    }
    std::optional<TRestoreDecision> decided;
    std::string failed;
};

enum class TSituation { Nothing, Older, Equal, Newer, ReadOnly, Folder, LinkOut };

const char* Name(TSituation s)
{
    switch (s) {
    case TSituation::Nothing: return "nothing there";
    case TSituation::Older: return "an older file";
    case TSituation::Equal: return "a file of the same date";
    case TSituation::Newer: return "a newer file";
    case TSituation::ReadOnly: return "a read-only file";
    case TSituation::Folder: return "a folder where the file goes";
    case TSituation::LinkOut: return "a link leading out";
    }
    // Every enumerator returns above. With no default label, a compiler that checks enum switches
    // can point out a situation added later without a name.
    return "";
}

// The target folder with the situation in it; the entry is "/d/sub/a.txt",
// restored with its full path to OUT/d/sub/a.txt.
void Arrange(const std::string& out, const std::string& outside, TSituation s)
{
    // Clears what the previous situation left. A link is removed as a link, so the folder it leads
    // to keeps its contents, and a read-only file goes too, because deleting needs write
    // permission on its folder and not on the file.
    fs::remove_all(out);
    // The parent folders exist in every situation, so Nothing means a missing file in an existing
    // folder.
    fs::create_directories(out + "/d/sub");
    const std::string target = out + "/d/sub/a.txt";
    switch (s) {
    case TSituation::Nothing: break;
    case TSituation::Older:
    case TSituation::Equal:
    case TSituation::Newer:
    case TSituation::ReadOnly:
        testutil::WriteFileBytes(target, kThere);
        // The date is set after the bytes, because writing would renew it. ReadOnly falls to the
        // last branch and gets the entry's own date, like Equal.
        testutil::SetDosTime(target, s == TSituation::Older   ? testutil::Dos(2020, 6, 14, 12, 0, 0)
                                     : s == TSituation::Newer ? testutil::Dos(2020, 6, 16, 12, 0, 0)
                                                              : kDate);
        // Permissions come last: an ordinary user could no longer open a file of mode 0444 to
        // write the bytes above.
        if (s == TSituation::ReadOnly)
            ::chmod(target.c_str(), 0444);
        break;
    case TSituation::Folder: fs::create_directories(target); break;
    case TSituation::LinkOut:
        // The real folder has to go first, since creating a link fails where something already
        // stands. The target path then leads to a.txt inside the outside folder.
        fs::remove_all(out + "/d/sub");
        fs::create_directory_symlink(outside, out + "/d/sub");
        break;
    }
}

// What stands at the target now, to tell a write from none.
std::string Seen(const std::string& target)
{
    struct stat st {};
    // lstat does not follow a link at the target itself, but links among its parent folders are
    // followed. For LinkOut this therefore looks into the outside folder and gives "none" as long
    // as nothing was written there.
    if (::lstat(target.c_str(), &st) != 0)
        return "none";
    if (S_ISDIR(st.st_mode))
        return "folder";
    return testutil::ReadFileBytes(target) == kStored ? "stored" : "other";
}

}  // namespace

TEST(RestoreDecision, DryRunAndRealRunAgree)
{
    testutil::TempDir dir;
    const std::string archive = dir.file("a.bck");
    const std::string out = dir.file("out");
    const std::string outside = dir.file("outside");
    fs::create_directories(outside);
    ArchiveBuilder().file("/d/sub/a.txt", kDate, kStored).end().writeTo(archive);

    // Five modes times seven situations. Each pair is arranged twice, once for the dry run and
    // once for the real one, so both start from the same state.
    for (const TRestoreMode mode : {rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer}) {
        for (const TSituation s : {TSituation::Nothing, TSituation::Older, TSituation::Equal, TSituation::Newer,
                                   TSituation::ReadOnly, TSituation::Folder, TSituation::LinkOut}) {
            SCOPED_TRACE(std::string(RestoreModeName(mode)) + ", " + Name(s));
            TRestoreOptions options;
            options.archiveName = archive;
            options.targetPath = out;
            // With the full path the entry lands on out/d/sub/a.txt, where Arrange built the
            // situation. Without it the target would be out/a.txt, and nothing arranged would be
            // in the way.
            options.fullPath = true;
            options.mode = mode;
            TRunControl control;
            TCodecContext codec;

            // The dry run: a decision for the entry, or its refusal; nothing written.
            Arrange(out, outside, s);
            // Also serves as the starting state for the real run below, because the second Arrange
            // builds the same situation again.
            const std::string before = Seen(out + "/d/sub/a.txt");
            options.dryRun = true;
            TOneEntry dry;
            TRunReport dryReport;
            RunRestore(options, {dry, control, codec}, dryReport);
            EXPECT_EQ(Seen(out + "/d/sub/a.txt"), before) << "a dry run writes nothing";
            // A refusal may arrive as a decision or only as a failure. A missing decision counts
            // as Refuse, and then a failure message is required.
            const TRestoreAction told = dry.decided ? dry.decided->action : TRestoreAction::Refuse;
            if (!dry.decided) {
                EXPECT_FALSE(dry.failed.empty());
            }

            // The real run, with every failure passed over so that it shows.
            Arrange(out, outside, s);
            options.dryRun = false;
            // A fresh listener and report keep results of the dry run from passing for those of
            // the real one.
            TOneEntry real;
            TRunReport report;
            RunRestore(options, {real, control, codec}, report);
            const std::string after = Seen(out + "/d/sub/a.txt");
            // The dry run's answer selects what the real run must have done. In rmAll an older
            // file is told as Replace, so the target has to go from "other" to "stored"; in
            // rmExisting with nothing there it is Skip, and "none" has to stay "none".
            switch (told) {
            case TRestoreAction::Restore:
                EXPECT_EQ(before, "none");
                EXPECT_EQ(after, "stored");
                EXPECT_TRUE(report.completed) << report.error.detail;
                break;
            case TRestoreAction::Replace:
                EXPECT_EQ(before, "other");
                EXPECT_EQ(after, "stored");
                EXPECT_TRUE(report.completed) << report.error.detail;
                break;
            case TRestoreAction::Skip:
                EXPECT_EQ(after, before);
                // Leaving a file out because of the mode is no failure: the run still counts as
                // completed and no message is sent.
                EXPECT_TRUE(report.completed) << report.error.detail;
                EXPECT_TRUE(real.failed.empty()) << real.failed;
                break;
            case TRestoreAction::Refuse:
                EXPECT_EQ(after, before);
                // Answering Skip to the failure does not make the run a success; the report stays
                // uncompleted although the run went on.
                EXPECT_FALSE(report.completed);
                EXPECT_FALSE(real.failed.empty()) << "the refusal is told";
                break;
            }
            // Arrange never empties this folder, so a file written through the link would also
            // show in the combinations that follow.
            EXPECT_TRUE(fs::is_empty(outside)) << "nothing written through the link";
        }
    }
}

// The decisions themselves for a few situations: what the dry run prints.
TEST(RestoreDecision, ReasonsForSkipsAndRefusals)
{
    testutil::TempDir dir;
    const std::string archive = dir.file("a.bck");
    const std::string out = dir.file("out");
    ArchiveBuilder().file("/d/sub/a.txt", kDate, kStored).end().writeTo(archive);
    struct Case {
        TRestoreMode mode;
        TSituation situation;
        TRestoreAction action;
        TDecisionCause cause;
        const char* reason;
    };
    // What stands at the target outranks the mode: a folder there gives Refuse with cause Place
    // even in rmNoOverwrite, where an existing file gives Skip with cause Mode.
    const Case cases[] = {
        {rmAll, TSituation::Nothing, TRestoreAction::Restore, TDecisionCause::None, ""},
        {rmAll, TSituation::Older, TRestoreAction::Replace, TDecisionCause::None, ""},
        {rmAll, TSituation::Folder, TRestoreAction::Refuse, TDecisionCause::Place, "a folder stands there"},
        {rmAll, TSituation::ReadOnly, TRestoreAction::Refuse, TDecisionCause::Place, "it is read-only"},
        {rmNoOverwrite, TSituation::Older, TRestoreAction::Skip, TDecisionCause::Mode, "mode no-overwrite: the file exists"},
        {rmNoOverwrite, TSituation::Folder, TRestoreAction::Refuse, TDecisionCause::Place, "a folder stands there"},
        {rmExisting, TSituation::Nothing, TRestoreAction::Skip, TDecisionCause::Mode,
         "mode existing: there is no file to replace"},
        {rmNewer, TSituation::Newer, TRestoreAction::Skip, TDecisionCause::Mode, "mode newer: the file there is not older"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(RestoreModeName(c.mode)) + ", " + Name(c.situation));
        // The outside path matters only to LinkOut, which the table does not use, so that folder
        // is not created.
        Arrange(out, dir.file("outside"), c.situation);
        TRestoreOptions options;
        options.archiveName = archive;
        options.targetPath = out;
        options.fullPath = true;
        options.mode = c.mode;
        options.dryRun = true;
        TOneEntry events;
        TRunControl control;
        TCodecContext codec;
        TRunReport report;
        RunRestore(options, {events, control, codec}, report);
        // Stops here if there is no decision, since the lines below dereference it. Refusals in
        // this table have to come as decisions too.
        ASSERT_TRUE(events.decided);
        EXPECT_EQ(events.decided->action, c.action);
        EXPECT_EQ(events.decided->cause, c.cause);
        EXPECT_EQ(events.decided->reason, c.reason);
        EXPECT_EQ(events.decided->target, out + "/d/sub/a.txt");
    }
}

// In folders the run made only what it put there stands: that alone is
// decided on, as if it had been looked at. A second copy of a name, and a
// file where the run made a folder.
TEST(RestoreDecision, WhatTheRunPutInFoldersItMadeIsDecidedOn)
{
    class TAll : public IRunEvents {
    public:
        // Kept in the order told, because the checks below pick entries by their position in the
        // archive.
        void RestoreFile(const TRestoreDecision& d, std::string&, bool&) override { decided.push_back(d); }
        TFailureAction EntryFailed(const TEntryFailure&) override { return TFailureAction::Skip; }
        std::vector<TRestoreDecision> decided;
    };
    testutil::TempDir dir;
    const std::string archive = dir.file("a.bck");
    const std::string out = dir.file("out");
    // The order matters: the second x.txt meets the first, and f.txt makes the folder d/s before
    // the last entry wants a file of that name.
    ArchiveBuilder()
        .file("/d/x.txt", kDate, {1})
        .file("/d/x.txt", testutil::Dos(2021, 1, 1, 0, 0, 0), {2})
        .file("/d/s/f.txt", kDate, {3})
        .file("/d/s", kDate, {4})
        .end()
        .writeTo(archive);
    struct Case {
        TRestoreMode mode;
        TRestoreAction second;
        Bytes x;
    };
    // The second x.txt is dated 2021 and the first 2020, so rmNewer replaces it, while
    // rmNoOverwrite treats the first copy as an existing file and keeps byte 1.
    const Case cases[] = {
        {rmAll, TRestoreAction::Replace, {2}},
        {rmNoOverwrite, TRestoreAction::Skip, {1}},
        {rmNewer, TRestoreAction::Replace, {2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(RestoreModeName(c.mode));
        // The target must be absent, so that the run itself makes each folder below it.
        fs::remove_all(out);
        TRestoreOptions options;
        options.archiveName = archive;
        options.targetPath = out;
        options.fullPath = true;
        options.mode = c.mode;
        TAll events;
        TRunControl control;
        TCodecContext codec;
        TRunReport report;
        RunRestore(options, {events, control, codec}, report);
        ASSERT_EQ(events.decided.size(), 4u);
        EXPECT_EQ(events.decided[1].action, c.second);
        EXPECT_EQ(events.decided[3].action, TRestoreAction::Refuse);
        EXPECT_EQ(events.decided[3].reason, "a folder stands there");
        EXPECT_EQ(testutil::ReadFileBytes(out + "/d/x.txt"), c.x);
        // The refused file d/s must not have cost the folder its contents.
        EXPECT_EQ(testutil::ReadFileBytes(out + "/d/s/f.txt"), Bytes{3});
    }
}
