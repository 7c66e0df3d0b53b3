#include "restore/salvage_restore.h"

#include "format/archive_volumes.h"
#include "read/archive_walker.h"
#include "read/damage_tally.h"
#include "restore/replacing_file.h"
#include "restore/restore_decision.h"
#include "restore/restore_names.h"
#include "restore/target_folders.h"
#include "run/run_state.h"

#include "platform/dos_time.h"
#include "platform/file_place.h"
#include "platform/file_system.h"

#include <memory>

namespace backup {

namespace {

// Names tried for a damaged file before it is given up with a message.
constexpr unsigned kDamagedNameTries = 100;

class TSalvageRestore : public TDamageTally {
public:
    TSalvageRestore(const TRestoreOptions& options, const TRunContext& context, TRunReport& report)
        : TDamageTally(report.damage),
          o_(options),
          state_(context, report),
          targetPath_(NormalizeTargetPath(options.targetPath)),
          folders_(targetPath_),
          decider_(options_, folders_, [this](const TPlaceStat& now) { return IsArchiveVolume(now); })
    {
        options_.targetPath = targetPath_;
    }

    bool Run();

    void Header(const TArchiveHeader& header) override
    {
        const TTotalSize total = HeaderTotalSays(header.totalSize);
        TRunCounts& counts = state_.Counts();
        counts.totalSize = total.bytes;
        counts.totalAtLeast = total.atLeast;
        counts.fileCount = header.fileCount;
        state_.CountsChanged();
    }
    bool WantVolume(unsigned volume, const std::string&) override
    {
        return state_.RequestDisk(static_cast<std::uint16_t>(volume));
    }
    bool Continues() override
    {
        state_.Pump();
        return state_.Continues();
    }

protected:
    void FileBegins(const TSalvageEntry& entry) override;
    void FileData(std::int64_t offset, const std::uint8_t* data, std::size_t size) override;
    void FileEnds(bool whole, TDamagedEntry* entry, std::int64_t size) override;

private:
    bool IsArchiveVolume(const TPlaceStat& now) const
    {
        if (!now.resolves)
            return false;
        const TFileId id{now.target.st_dev, now.target.st_ino};
        return archiveVolumes_.Contains(id) || (walker_ && walker_->Reader().VolumeIds().Contains(id));
    }
    // Reports a file that is not written; false when the host stops the run.
    void PassOver(TFailureKind kind, const std::string& name, const std::string& message);
    void CommitWhole();
    void CommitDamaged(TDamagedEntry& entry);

    const TRestoreOptions& o_;
    TRestoreOptions options_ = o_;
    TRunState state_;
    const std::string targetPath_;
    TTargetFolders folders_;
    TRestoreDecider decider_;
    std::unique_ptr<TArchiveWalker> walker_;
    TFileIdSet archiveVolumes_;
    // The file in hand, while it is written.
    std::unique_ptr<TReplacingFile> file_;
    TFilePlace place_;
    std::string target_;
    std::int32_t date_ = 0;
    bool wouldWrite_ = false;  // a dry run's file that would be written
};

bool TSalvageRestore::Run()
{
    state_.Begin();
    TRunCounts& counts = state_.Counts();
    counts.filesDone = 0;
    counts.bytesProcessed = 0;
    state_.CountsChanged();
    if (!TArchiveReader::IsStreamName(o_.archiveName) && !FileExists(o_.archiveName))
        return false;
    walker_ = std::make_unique<TArchiveWalker>(o_.archiveName, o_.inStream, state_.Codec());
    if (!walker_->Reader().FromHostStream())
        archiveVolumes_ = ExistingVolumeIds(o_.archiveName);
    walker_->Salvage(*this);
    file_.reset();
    Finish();
    TRunReport& report = state_.Report();
    report.volumes = walker_->Reader().VolumesOpened();
    walker_->Reader().Close();
    const TDamageReport& damage = report.damage;
    if (state_.ErrorCode() == TErrorCode::None && damage.Any()) {
        const std::size_t whole = damage.lostEntries.size() + static_cast<std::size_t>(damage.unnamedLost);
        state_.SetError(TErrorCode::InvalidArchive,
                        "the archive is damaged: " + std::to_string(damage.entries.size()) + " damaged, " +
                            std::to_string(whole) + " lost whole, " + std::to_string(damage.regions.size()) +
                            " damaged regions");
    } else if (state_.ErrorCode() == TErrorCode::None && !report.skipped.empty()) {
        state_.SetError(TErrorCode::CannotReadFile, std::to_string(report.skipped.size()) +
                                                        (report.skipped.size() == 1 ? " entry" : " entries") +
                                                        " could not be restored");
    }
    report.completed = state_.ErrorCode() == TErrorCode::None && state_.Continues();
    state_.Progress({}, 100);
    return report.completed;
}

void TSalvageRestore::PassOver(TFailureKind kind, const std::string& name, const std::string& message)
{
    file_.reset();
    if (state_.EntryFailed(kind, name, message) != TFailureAction::Skip)
        state_.Fail(TErrorCode::CannotReadFile, message);
}

void TSalvageRestore::FileBegins(const TSalvageEntry& entry)
{
    file_.reset();
    wouldWrite_ = false;
    date_ = entry.date;
    const TRestoreDecision decision = decider_.Decide(entry.name, entry.date);
    state_.currentFile = decision.target;
    if (decision.RefusedOutright()) {
        PassOver(TFailureKind::Refused, decision.target, decision.reason);
        return;
    }
    bool doRestore = decision.action != TRestoreAction::Skip;
    state_.Events().RestoreFile(decision, state_.currentFile, doRestore);
    if (!doRestore)
        return;
    target_ = state_.currentFile;
    if (o_.dryRun) {
        wouldWrite_ = decision.Writes();
        return;
    }
    const TTargetFolders::TResult where = folders_.Place(target_, true);
    if (where.state != TTargetFolders::TState::Open) {
        const std::string why = where.state == TTargetFolders::TState::LinkOut
                                    ? "\"" + PrintableText(where.where) + "\" is a link that leads out of the target folder"
                                    : "cannot create folder \"" + PrintableText(where.where) + "\"";
        PassOver(TFailureKind::Refused, target_, CannotRestoreMessage(entry.name, why));
        return;
    }
    place_ = where.place;
    const TPlaceStat now = StatPlace(place_);
    if (IsArchiveVolume(now)) {
        PassOver(TFailureKind::Refused, target_,
                 CannotRestoreMessage(target_, "it would overwrite the archive being restored"));
        return;
    }
    try {
        file_ = std::make_unique<TReplacingFile>(place_, now.present);
    } catch (const Exception& e) {
        PassOver(TFailureKind::WriteFailed, target_, e.what());
    }
}

void TSalvageRestore::FileData(std::int64_t offset, const std::uint8_t* data, std::size_t size)
{
    state_.Counts().bytesProcessed += static_cast<std::int64_t>(size);
    state_.Progress();
    if (!file_)
        return;
    try {
        TFileStream& s = file_->Stream();
        s.Seek(offset, TSeekOrigin::soBeginning);
        s.WriteBuffer(data, size);
    } catch (const Exception& e) {
        PassOver(TFailureKind::WriteFailed, target_, e.what());
    }
}

void TSalvageRestore::FileEnds(bool whole, TDamagedEntry* entry, std::int64_t size)
{
    if (o_.dryRun) {
        if (!whole && wouldWrite_)
            entry->writtenAs = DamagedName(target_, 1);
        return;
    }
    if (!file_)
        return;
    try {
        // Lost ranges at the end are zeros too.
        file_->Stream().SetSize(size);
    } catch (const Exception& e) {
        PassOver(TFailureKind::WriteFailed, target_, e.what());
        return;
    }
    if (whole)
        CommitWhole();
    else
        CommitDamaged(*entry);
    file_.reset();
}

void TSalvageRestore::CommitWhole()
{
    // The host gets its own stream on the file (and may rename it); the
    // date goes to the stream it leaves.
    std::unique_ptr<TFileStream> stream = file_->Duplicate();
    std::string name = target_;
    state_.Events().FileRestored(name, stream);
    if (stream != nullptr)
        (void)FileSetDate(stream->Handle(), date_);
    stream.reset();
    try {
        TFilePlace place = place_;
        if (name != target_) {
            const TTargetFolders::TResult where = folders_.Place(name, false);
            if (where.state != TTargetFolders::TState::Open)
                throw EFCreateError(name, ENOENT);
            place = where.place;
        }
        const TPlaceStat now = StatPlace(place);
        if (IsArchiveVolume(now))
            throw EBackupError(CannotRestoreMessage(name, "it would overwrite the archive being restored"));
        CheckReplaceable(now, name);
        if (!folders_.StillInside(place))
            throw EBackupError(CannotRestoreMessage(name, "its folder was moved out of the target folder"));
        file_->Commit(place, now);
        ++state_.Counts().filesDone;
        state_.CountsChanged();
    } catch (const Exception& e) {
        PassOver(TFailureKind::WriteFailed, name, e.what());
    }
}

void TSalvageRestore::CommitDamaged(TDamagedEntry& entry)
{
    (void)FileSetDate(file_->Stream().Handle(), date_);
    try {
        if (!folders_.StillInside(place_))
            throw EBackupError(CannotRestoreMessage(target_, "its folder was moved out of the target folder"));
        for (unsigned attempt = 1; attempt <= kDamagedNameTries; ++attempt) {
            TFilePlace place = place_;
            place.name = DamagedName(place_.name, attempt);
            place.path = DamagedName(place_.path, attempt);
            if (file_->CommitNew(place)) {
                entry.writtenAs = place.path;
                return;
            }
        }
        throw EBackupError(CannotRestoreMessage(target_, "every name for its damaged copy is taken"));
    } catch (const Exception& e) {
        PassOver(TFailureKind::WriteFailed, target_, e.what());
    }
}

}  // namespace

std::string DamagedName(const std::string& name, unsigned attempt)
{
    return attempt <= 1 ? name + ".damaged" : name + ".damaged." + std::to_string(attempt);
}

bool RunSalvageRestore(const TRestoreOptions& options, const TRunContext& context, TRunReport& report)
{
    TSalvageRestore run(options, context, report);
    return run.Run();
}

}  // namespace backup
