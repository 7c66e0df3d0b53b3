// Every file operation of a backup and of a restore of 200 files over several
// volumes fails in turn, once and for ever: each run must end with an error
// code and its message (or the platform's exception with a message), leave
// the sources and the earlier archive byte for byte as they were, put only
// whole files under their names, keep no temporary file and no descriptor.
#include "format/archive_format.h"
#include "component/backup.h"
#include "test_util.h"
#include "testing/scripted_host.h"
#include "tree_util.h"

#include "platform/exceptions.h"
#include "testing/fault_plan.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>

using namespace backup;
using testutil::Bytes;
using testutil::FilesBelow;
using testutil::ReadFileBytes;
namespace fs = std::filesystem;

namespace {

constexpr int kFiles = 200;
// About 13 KB of data per volume: five volumes.
constexpr std::int32_t kVolumeSize = kSplitMargin + 13'500;

// A volume's bytes without the date of the file-details list, which is the
// time of the run: volume 1 holds the header ("Faults"), then that entry.
Bytes Comparable(const std::string& path)
{
    Bytes bytes = ReadFileBytes(path);
    constexpr std::size_t kListDate = 4 + 6 + 8 + 4 + 9;
    if (path.ends_with(".bck") && bytes.size() >= kListDate + 4 &&
        std::string(bytes.begin() + kListDate - 9, bytes.begin() + kListDate) == kFileListName)
        std::fill_n(bytes.begin() + kListDate, 4, 0);
    return bytes;
}

std::size_t OpenDescriptors()
{
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

// The sources, the reference archive made from them and a private
// temporary folder, shared by every case.
struct World {
    testutil::TempDir dir;
    std::string sources = dir.file("src");
    std::string archive = dir.file("arc/set.bck");
    std::string temp = dir.file("tmp");
    std::map<std::string, Bytes> files;    // source path -> bytes
    std::map<std::string, Bytes> volumes;  // volume path -> bytes

    World()
    {
        for (int i = 0; i < kFiles; ++i) {
            const std::string rel = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".dat";
            // Half compress, half are stored raw.
            const Bytes data = i % 2 == 0 ? testutil::RecordBytes(300 + i, i) : testutil::RandomBytes(200 + i, i);
            files[testutil::WriteTreeFile(sources, rel, data)] = data;
        }
        fs::create_directories(dir.file("arc"));
        fs::create_directories(temp);
    }
};

World& TheWorld()
{
    static World world;
    return world;
}

struct FaultCase {
    TFileOp op;
    bool forever;
};

std::string CaseName(const ::testing::TestParamInfo<FaultCase>& info)
{
    std::string name = FileOpName(info.param.op);
    std::erase(name, ' ');
    return name + (info.param.forever ? "Forever" : "Once");
}

class FaultInjection : public ::testing::TestWithParam<FaultCase> {
protected:
    void SetUp() override
    {
        World& w = TheWorld();
        // Temporary files of the runs (the file-details list) land where we look.
        const char* old = std::getenv("TMPDIR");
        oldTmp_ = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
        setenv("TMPDIR", w.temp.c_str(), 1);
        if (w.volumes.empty()) {
            ASSERT_TRUE(NewBackup().Backup({w.sources + "/*.* /s"}, w.archive)) << lastDetail_;
            for (const std::string& rel : FilesBelow(fs::path(w.archive).parent_path().string()))
                w.volumes[dir(w.archive) + "/" + rel] = Comparable(dir(w.archive) + "/" + rel);
            ASSERT_GE(w.volumes.size(), 3u);
        }
    }
    void TearDown() override
    {
        if (oldTmp_)
            setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    static std::string dir(const std::string& path) { return fs::path(path).parent_path().string(); }

    TBackupFile& NewBackup()
    {
        component_ = std::make_unique<TBackupFile>(nullptr, &host_);
        TBackupFile& f = *component_;
        f.BackupTitle = "Faults";
        f.SaveFileID = true;
        f.SetArchiveFlag = true;
        f.MaxSize = kVolumeSize;
        f.RestoreFullPath = true;
        f.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = true; };
        f.OnError = [this](TObject*, int code, const std::string&) { errorCode_ = code; };
        f.OnEntryError = [](TObject*, const std::string&) {};
        errorCode_ = 0;
        return f;
    }

    // Runs one operation under the plan; a thrown platform or engine
    // exception counts as a failure with its message.
    template <typename Run>
    bool Under(TFaultPlan& plan, Run run, std::string& message)
    {
        bool ok = false;
        {
            TFaultPlanScope scope(plan);
            try {
                ok = run();
            } catch (const Exception& e) {
                message = e.what();
                return false;
            }
        }
        lastDetail_ = component_->ErrorDetail();
        if (!ok) {
            message = TBackupFile::ErrorMessage(errorCode_);
            if (errorCode_ == 0 && component_->ErrorCode() == 0)
                message.clear();
        }
        return ok;
    }

    void ExpectArchiveAsBefore(const std::string& where)
    {
        const World& w = TheWorld();
        EXPECT_EQ(FilesBelow(dir(w.archive)).size(), w.volumes.size()) << where;
        for (const auto& [path, bytes] : w.volumes)
            EXPECT_TRUE(fs::exists(path) && Comparable(path) == bytes) << where << ": " << path;
    }

    void ExpectSourcesAsBefore(const std::string& where)
    {
        for (const auto& [path, bytes] : TheWorld().files)
            ASSERT_EQ(ReadFileBytes(path), bytes) << where << ": " << path;
    }

    void ExpectNoTemporaryFiles(const std::string& where, const std::string& folder)
    {
        EXPECT_TRUE(FilesBelow(TheWorld().temp).empty()) << where;
        for (const std::string& rel : FilesBelow(folder))
            ASSERT_EQ(fs::path(rel).filename().string().rfind(".bck-restore-", 0), std::string::npos)
                << where << ": " << rel;
    }

    TScriptedHost host_;
    std::unique_ptr<TBackupFile> component_;
    int errorCode_ = 0;
    std::string lastDetail_;
    std::optional<std::string> oldTmp_;
};

// The backup writes over the reference archive: whether it fails or not, the
// archive must afterwards be exactly the reference (the same sources give the
// same bytes), and the sources must be untouched.
TEST_P(FaultInjection, Backup)
{
    const World& w = TheWorld();
    const auto [op, forever] = GetParam();
    TFaultPlan counting(op, TFaultPlan::kNever, false, EIO);
    std::string message;
    ASSERT_TRUE(Under(counting, [&] { return NewBackup().Backup({w.sources + "/*.* /s"}, w.archive); }, message))
        << message << " " << lastDetail_;
    ExpectArchiveAsBefore("without a fault");
    const std::uint64_t operations = counting.counted;
    RecordProperty("operations", static_cast<int>(operations));

    const std::size_t descriptors = OpenDescriptors();
    int failures = 0;
    for (std::uint64_t i = 0; i < operations; ++i) {
        const std::string where = std::string(FileOpName(op)) + " " + std::to_string(i) + (forever ? " for ever" : " once");
        TFaultPlan plan(op, i, forever, op == TFileOp::Write ? ENOSPC : EIO);
        message.clear();
        const bool ok = Under(plan, [&] { return NewBackup().Backup({w.sources + "/*.* /s"}, w.archive); }, message);
        ASSERT_EQ(plan.failed > 0, true) << where;
        if (!ok) {
            ++failures;
            EXPECT_FALSE(message.empty()) << where << ": a failure without a message";
        }
        ExpectArchiveAsBefore(where);
        ExpectSourcesAsBefore(where);
        ExpectNoTemporaryFiles(where, dir(w.archive));
        ASSERT_EQ(OpenDescriptors(), descriptors) << where;
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
    // The archive attribute is only a note for the next run: losing it fails
    // nothing. A single failed rename has a second way (moving the old volume aside).
    if (operations > 0 && op != TFileOp::SetAttribute && op != TFileOp::SetTime && (forever || op != TFileOp::Rename)) {
        EXPECT_GT(failures, 0);
    }
}

// The restore reads the reference archive into a target that already holds
// an old copy of one file: every file there afterwards is whole (the old copy
// or the restored one), the archive is untouched, a success restored all.
TEST_P(FaultInjection, Restore)
{
    const World& w = TheWorld();
    const auto [op, forever] = GetParam();
    const std::string target = TheWorld().dir.file("out");
    const std::string& kept = w.files.begin()->first;
    const Bytes old = {'o', 'l', 'd'};
    const auto prepare = [&] {
        fs::remove_all(target);
        testutil::WriteTreeFile(target, kept.substr(1), old);
    };
    const auto restore = [&] { return NewBackup().Restore(w.archive, target); };

    prepare();
    TFaultPlan counting(op, TFaultPlan::kNever, false, EIO);
    std::string message;
    ASSERT_TRUE(Under(counting, restore, message)) << message << " " << lastDetail_;
    const std::uint64_t operations = counting.counted;

    const std::size_t descriptors = OpenDescriptors();
    int failures = 0;
    for (std::uint64_t i = 0; i < operations; ++i) {
        const std::string where = std::string(FileOpName(op)) + " " + std::to_string(i) + (forever ? " for ever" : " once");
        prepare();
        TFaultPlan plan(op, i, forever, op == TFileOp::Write ? ENOSPC : EIO);
        message.clear();
        const bool ok = Under(plan, restore, message);
        if (!ok) {
            ++failures;
            EXPECT_FALSE(message.empty()) << where << ": a failure without a message";
        }
        std::size_t present = 0;
        for (const std::string& rel : FilesBelow(target)) {
            const std::string original = "/" + rel;
            const auto source = w.files.find(original);
            ASSERT_NE(source, w.files.end()) << where << ": a stray file " << rel;
            const Bytes now = ReadFileBytes(target + "/" + rel);
            EXPECT_TRUE(now == source->second || (original == kept && now == old)) << where << ": " << rel;
            present += now == source->second ? 1 : 0;
        }
        if (ok) {
            EXPECT_EQ(present, w.files.size()) << where;
        }
        ExpectArchiveAsBefore(where);
        ExpectNoTemporaryFiles(where, target);
        ASSERT_EQ(OpenDescriptors(), descriptors) << where;
        if (HasFatalFailure() || HasNonfatalFailure())
            break;
    }
    // Dates are set where the system lets them be; nothing else may pass.
    if (operations > 0 && op != TFileOp::SetTime) {
        EXPECT_GT(failures, 0);
    }
}

std::vector<FaultCase> AllCases()
{
    std::vector<FaultCase> cases;
    for (int op = 0; op < kFileOpKinds; ++op)
        for (const bool forever : {false, true})
            cases.push_back({static_cast<TFileOp>(op), forever});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryOperation, FaultInjection, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
