// The restore's file that takes its target's place only when whole: a rename
// where that loses nothing, else a copy into the existing file; and each way
// that fails, through the fault plan, in this process (the checks with other
// users' rights run in child processes, whose coverage is not counted).
#include "test_util.h"
#include "tree_util.h"

#include "platform/exceptions.h"
#include "testing/fault_plan.h"
#include "platform/file_place.h"
#include "platform/file_system.h"
#include "restore/replacing_file.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

using namespace backup;
using testutil::Bytes;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
using testutil::WriteFileBytes;
namespace fs = std::filesystem;

namespace {

const Bytes kOld = {'o', 'l', 'd', '!'};
const Bytes kNew = {'n', 'e', 'w'};

class ReplacingFile : public ::testing::Test {
protected:
    // The system's temporary folder, where a folder that takes no new names
    // sends the data, is one of our own.
    ReplacingFile()
    {
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        fs::create_directories(temp);
        setenv("TMPDIR", temp.c_str(), 1);
    }
    ~ReplacingFile() override
    {
        if (oldTmp_)
            setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    unsigned Mode(const std::string& path) const
    {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }

    testutil::TempDir dir;
    std::string out = dir.file("out");
    std::string temp = dir.file("tmp");
    std::string target = dir.file("out/x.dbf");

private:
    std::optional<std::string> oldTmp_;
};

// The place of path: its folder held open, as a restore holds it.
TFilePlace PlaceOf(const std::string& path)
{
    TFilePlace place;
    const std::string folder = fs::path(path).parent_path().string();
    place.folder = std::make_shared<const TFd>(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    place.name = fs::path(path).filename().string();
    place.path = path;
    return place;
}

// The new data, written and committed with the fault plan that `plan` makes
// for the commit alone; returns the message thrown, or "" on success.
std::string WriteAndCommit(const std::string& target, const std::function<TFaultPlan()>& plan = {})
{
    try {
        const TFilePlace place = PlaceOf(target);
        TReplacingFile file(place, StatPlace(place).present);
        file.Stream().WriteBuffer(kNew.data(), kNew.size());
        const TPlaceStat now = StatPlace(place);
        if (!plan) {
            file.Commit(place, &now);
            return {};
        }
        TFaultPlan faults = plan();
        TFaultPlanScope scope(faults);
        file.Commit(place, &now);
    } catch (const EStreamError& e) {
        return e.what();
    }
    return {};
}

}  // namespace

// A new file, an existing one and one with another name, each as a commit
// leaves it: no temporary file stays behind in any case.
TEST_F(ReplacingFile, CommitsByRenameOrInPlace)
{
    fs::create_directories(out);
    // New: the mode a new file gets.
    EXPECT_EQ(WriteAndCommit(target), "");
    EXPECT_EQ(ReadFileBytes(target), kNew);
    EXPECT_EQ(Mode(target), NewFileMode());

    // Existing: its permissions stay.
    WriteFileBytes(target, kOld);
    ::chmod(target.c_str(), 0640);
    EXPECT_EQ(WriteAndCommit(target), "");
    EXPECT_EQ(ReadFileBytes(target), kNew);
    EXPECT_EQ(Mode(target), 0640u);

    // A folder that lets the file be rewritten but takes no renames: copied
    // in place, a longer old file cut to the new length.
    WriteFileBytes(target, kOld);
    EXPECT_EQ(WriteAndCommit(target, [] { return TFaultPlan(TFileOp::Rename, 0, false, EACCES); }), "");
    EXPECT_EQ(ReadFileBytes(target), kNew);
    // ... but nothing to rewrite: the name cannot be made.
    const std::string fresh = out + "/fresh.dbf";
    const std::string refused = WriteAndCommit(fresh, [] { return TFaultPlan(TFileOp::Rename, 0, false, EACCES); });
    EXPECT_NE(refused.find(fresh), std::string::npos) << refused;
    EXPECT_FALSE(fs::exists(fresh));

    EXPECT_EQ(FilesBelow(out), std::vector<std::string>{"x.dbf"});
    EXPECT_TRUE(FilesBelow(temp).empty());
}

// Where nothing stood when the file was begun, a name taken since is not
// replaced before it is looked at; the look lets the commit decide as usual.
TEST_F(ReplacingFile, ANameTakenSinceTheBeginIsLookedAtFirst)
{
    fs::create_directories(out);
    const TFilePlace place = PlaceOf(target);
    TReplacingFile file(place, false);
    file.Stream().WriteBuffer(kNew.data(), kNew.size());
    WriteFileBytes(target, kOld);
    EXPECT_EQ(file.Commit(place, nullptr), TReplacingFile::TCommitted::Occupied);
    EXPECT_EQ(ReadFileBytes(target), kOld);
    const TPlaceStat now = StatPlace(place);
    EXPECT_EQ(file.Commit(place, &now), TReplacingFile::TCommitted::Renamed);
    EXPECT_EQ(ReadFileBytes(target), kNew);
    EXPECT_EQ(FilesBelow(out), std::vector<std::string>{"x.dbf"});
}

// A folder that takes no new names: the data wait in the system's temporary
// folder and are copied into a file that may be rewritten; a new name there
// cannot be made at all.
TEST_F(ReplacingFile, FolderThatTakesNoNewNames)
{
    fs::create_directories(out);
    WriteFileBytes(target, kOld);
    {
        const TFilePlace place = PlaceOf(target);
        TFaultPlan plan(TFileOp::Open, 0, false, EACCES);  // the temporary file beside the target
        TFaultPlanScope scope(plan);
        TReplacingFile file(place, true);
        EXPECT_FALSE(file.BesideTarget());
        EXPECT_EQ(file.TempName().rfind(temp, 0), 0u) << file.TempName();
        file.Stream().WriteBuffer(kNew.data(), kNew.size());
        const TPlaceStat now = StatPlace(place);
        file.Commit(place, &now);
    }
    EXPECT_EQ(ReadFileBytes(target), kNew);
    EXPECT_TRUE(FilesBelow(temp).empty());

    const std::string fresh = out + "/fresh.dbf";
    const TFilePlace freshPlace = PlaceOf(fresh);
    TFaultPlan plan(TFileOp::Open, 0, false, EACCES);
    TFaultPlanScope scope(plan);
    try {
        TReplacingFile file(freshPlace, false);
        ADD_FAILURE() << "made " << file.TempName();
    } catch (const EFCreateError& e) {
        EXPECT_EQ(e.Errno(), EACCES);
        EXPECT_NE(std::string(e.what()).find(fresh), std::string::npos) << e.what();
    }
    EXPECT_EQ(FilesBelow(out), std::vector<std::string>{"x.dbf"});
}

// The copy into an existing file (kept for its other name) fails at each of
// its steps: the error names the file, and the data go with the object. A
// copy that fails before it writes leaves the old data; a time that cannot be
// set is no failure.
TEST_F(ReplacingFile, CopyInPlaceFailures)
{
    struct Case {
        TFileOp op;
        bool leavesOld;
        bool fails;
    };
    const Case cases[] = {
        {TFileOp::Open, true, true},   {TFileOp::Read, true, true},   {TFileOp::Write, true, true},
        {TFileOp::Close, false, true}, {TFileOp::SetTime, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(FileOpName(c.op));
        fs::remove_all(out);
        fs::create_directories(out);
        WriteFileBytes(target, kOld);
        fs::create_hard_link(target, out + "/other-name");
        const std::string message = WriteAndCommit(target, [&] { return TFaultPlan(c.op, 0, true, EIO); });
        if (c.fails) {
            EXPECT_NE(message.find(SystemErrorText(EIO)), std::string::npos) << message;
            EXPECT_NE(message.find(c.op == TFileOp::Read ? ".bck-restore-" : target), std::string::npos) << message;
        } else {
            EXPECT_EQ(message, "");
        }
        EXPECT_EQ(ReadFileBytes(out + "/other-name"), c.leavesOld ? kOld : kNew);
        EXPECT_EQ(FilesBelow(out), (std::vector<std::string>{"other-name", "x.dbf"}));
    }
}

// What may be replaced at all: a free name or a file its owner may write.
TEST_F(ReplacingFile, WhatMayBeReplaced)
{
    fs::create_directories(out);
    WriteFileBytes(out + "/file", kOld);
    WriteFileBytes(out + "/read-only", kOld);
    ::chmod((out + "/read-only").c_str(), 0444);
    ASSERT_EQ(::mkfifo((out + "/fifo").c_str(), 0600), 0);
    fs::create_symlink(out + "/nowhere", out + "/dangling");
    struct Case {
        const char* name;
        int error;  // 0: may be replaced
    };
    const Case cases[] = {
        {"missing", 0}, {"file", 0}, {"dangling", 0}, {"", EISDIR}, {"fifo", EINVAL}, {"read-only", EACCES},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = *c.name != '\0' ? out + "/" + c.name : out;
        try {
            CheckReplaceable(StatPlace(PlaceOf(path)), path);
            EXPECT_EQ(c.error, 0);
        } catch (const EFCreateError& e) {
            EXPECT_EQ(e.Errno(), c.error);
        }
    }
}
