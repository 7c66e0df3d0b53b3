#include "restore/salvage_restore.h"

#include "format/archive_volumes.h"
#include "read/archive_walker.h"
#include "read/damage_tally.h"
#include "restore/attributes_apply.h"
#include "restore/replacing_file.h"
#include "restore/restored_files.h"
#include "restore/restore_decision.h"
#include "restore/restore_names.h"
#include "restore/target_folders.h"
#include "run/run_state.h"

#include "platform/dos_time.h"
#include "platform/file_place.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace backup {

namespace {

// Names tried for a damaged file before it is given up with a message.
constexpr unsigned kDamagedNameTries = 100;

// A whole file's data wait under ".bck-salvage-PID-XXXXXX" for the verdict
// of its checksum.
constexpr char kWaitingTag[] = ".bck-salvage-";

std::string WaitingPrefix()
{
    return kWaitingTag + std::to_string(::getpid()) + "-";
}

// The process that left a waiting file, from its name.
std::optional<pid_t> WaitingOwner(const std::string& name)
{
    constexpr std::size_t tag = sizeof kWaitingTag - 1;
    if (name.compare(0, tag, kWaitingTag) != 0)
        return std::nullopt;
    std::size_t i = tag;
    pid_t pid = 0;
    while (i < name.size() && i - tag < 10 && name[i] >= '0' && name[i] <= '9')
        pid = pid * 10 + (name[i++] - '0');
    if (i == tag || i >= name.size() || name[i] != '-' || name.size() - i - 1 != 6)
        return std::nullopt;
    return pid;
}

// Removes the waiting files of salvages that were killed (their process is
// gone; a process id in use again keeps them, the safe way round).
void TidyWaiting(int dir)
{
    TFd list(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (list.get() < 0)
        return;
    DIR* d = ::fdopendir(list.get());
    if (d == nullptr)
        return;
    list.Release();
    const std::unique_ptr<DIR, int (*)(DIR*)> owned(d, ::closedir);
    std::vector<std::string> stale;
    while (const dirent* e = ::readdir(d)) {
        const std::optional<pid_t> owner = WaitingOwner(e->d_name);
        if (owner && *owner != ::getpid() && ::kill(*owner, 0) != 0 && errno == ESRCH)
            stale.emplace_back(e->d_name);
    }
    for (const std::string& name : stale) {
        struct stat st {};
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            (void)::unlinkat(dir, name.c_str(), 0);
    }
}

// A whole file whose checksum is not known yet; a dry run keeps only where
// it would go.
struct TWaiting {
    std::size_t index = 0;  // among the tally's whole files
    std::string stored;
    std::string target;
    std::int32_t date = 0;
    bool vacant = false;  // nothing stood at its place when it was begun
    std::optional<TReplacingFile::TParked> data;
};

class TSalvageRestore : public TDamageTally {
public:
    TSalvageRestore(const TRestoreOptions& options, const TRunContext& context, TRunReport& report)
        : TDamageTally(report.damage),
          o_(options),
          state_(context, report),
          targetPath_(NormalizeTargetPath(options.targetPath)),
          folders_(targetPath_),
          decider_(options_, folders_, [this](const TPlaceStat& now) { return IsArchiveVolume(now); }),
          files_(ApplyOptionsOf(options, targetPath_), report.warnings,
                 [this](const TPlaceStat& now) { return IsArchiveVolume(now); })
    {
        options_.targetPath = targetPath_;
    }
    ~TSalvageRestore() override;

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
    bool WantVolume(unsigned volume, std::string& name) override
    {
        return state_.RequestVolume(static_cast<std::uint16_t>(volume), name);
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
    void FileJudged(std::size_t index, TDamagedEntry* damaged) override;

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
    // vacant: nothing stood at its place when it was begun.
    void CommitWhole(const std::string& stored, bool vacant);
    void CommitDamaged(TDamagedEntry& entry);
    // An earlier copy of the same target waits: what the mode says of it
    // standing there, as it will when this one is committed after it.
    void AfterEarlierCopy(TRestoreDecision& decision) const;
    // The waiting file's data opened again at its place, or false after
    // telling why.
    bool TakeUp(TWaiting& w);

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
    bool vacant_ = false;      // nothing stood at the place of the file in hand
    std::string stored_;
    // The whole files written so far (the tally's count) and those waiting,
    // in that order; the targets waited for, with the date of the last copy.
    std::size_t wholeSeen_ = 0;
    std::vector<TWaiting> waiting_;
    std::size_t nextWaiting_ = 0;
    std::unordered_map<std::string, std::int32_t> waitingTargets_;
    std::set<std::string> tidied_;  // folders whose leftovers were removed
    std::unordered_map<std::string, unsigned> damagedNameNext_;  // target -> the next attempt at its damaged name
    TRestoredFiles files_;
};

TSalvageRestore::~TSalvageRestore()
{
    file_.reset();
    // Files that never got their verdict (a cancel, a stop): their data go.
    for (std::size_t i = nextWaiting_; i < waiting_.size(); ++i) {
        if (!waiting_[i].data)
            continue;
        try {
            const TTargetFolders::TResult where = folders_.Place(waiting_[i].target, false);
            if (where.state == TTargetFolders::TState::Open)
                (void)TReplacingFile::Resume(where.place, *waiting_[i].data);
        } catch (const Exception&) {
        }
    }
}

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
    // The whole files take their names, and their attributes, as Finish
    // judges them; a sound entry was read by then.
    files_.Know(Attributes());
    Finish();
    // Without a sound entry the files get the modes a restore always gave them.
    if (!o_.dryRun && state_.Continues())
        files_.Finish();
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
    stored_ = entry.name;
    TRestoreDecision decision = decider_.Decide(entry.name, entry.date);
    AfterEarlierCopy(decision);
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
    if (const std::string folder = ExtractFileDir(place_.path); tidied_.insert(folder).second)
        TidyWaiting(place_.Dir());
    const TPlaceStat now = StatPlace(place_);
    vacant_ = !now.present;
    if (IsArchiveVolume(now)) {
        PassOver(TFailureKind::Refused, target_,
                 CannotRestoreMessage(target_, "it would overwrite the archive being restored"));
        return;
    }
    try {
        // Private until the attributes are applied, as a plain restore keeps them.
        file_ = std::make_unique<TReplacingFile>(place_, now.present, true, WaitingPrefix());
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
    const std::size_t index = whole ? wholeSeen_++ : 0;
    if (o_.dryRun) {
        if (!whole && wouldWrite_)
            entry->writtenAs = DamagedName(target_, 1);
        else if (whole && wouldWrite_)
            waiting_.push_back({index, stored_, target_, date_, false, std::nullopt});
        return;
    }
    if (!file_)
        return;
    try {
        // Lost ranges at the end are zeros too.
        file_->Stream().SetSize(size);
        (void)FileSetDate(file_->Stream().Handle(), date_);
        if (whole) {
            // Its checksum comes at the end of the archive: it waits for it.
            waiting_.push_back({index, stored_, target_, date_, vacant_, file_->Park()});
            waitingTargets_[target_] = date_;
            file_.reset();
            return;
        }
    } catch (const Exception& e) {
        PassOver(TFailureKind::WriteFailed, target_, e.what());
        return;
    }
    CommitDamaged(*entry);
    file_.reset();
}

void TSalvageRestore::FileJudged(std::size_t index, TDamagedEntry* damaged)
{
    if (nextWaiting_ >= waiting_.size() || waiting_[nextWaiting_].index != index)
        return;  // not written by this run
    TWaiting& w = waiting_[nextWaiting_];
    state_.Pump();
    if (!state_.Continues())
        return;  // it and the rest are removed with the run
    ++nextWaiting_;
    target_ = w.target;
    date_ = w.date;
    state_.currentFile = target_;
    if (o_.dryRun) {
        if (damaged != nullptr)
            damaged->writtenAs = DamagedName(target_, 1);
        return;
    }
    if (!TakeUp(w))
        return;
    if (damaged != nullptr)
        CommitDamaged(*damaged);
    else
        CommitWhole(w.stored, w.vacant);
    file_.reset();
}

bool TSalvageRestore::TakeUp(TWaiting& w)
{
    const TReplacingFile::TParked data = std::move(*w.data);
    w.data.reset();
    const TTargetFolders::TResult where = folders_.Place(target_, false);
    if (where.state != TTargetFolders::TState::Open) {
        PassOver(TFailureKind::WriteFailed, target_,
                 CannotRestoreMessage(target_, "its folder is no longer there"));
        return false;
    }
    place_ = where.place;
    try {
        file_ = TReplacingFile::Resume(place_, data);
        return true;
    } catch (const Exception& e) {
        PassOver(TFailureKind::WriteFailed, target_, e.what());
        return false;
    }
}

void TSalvageRestore::AfterEarlierCopy(TRestoreDecision& decision) const
{
    if (!decision.Writes())
        return;
    const auto it = waitingTargets_.find(decision.target);
    if (it == waitingTargets_.end())
        return;
    if (WritesOverEarlierCopy(o_.mode, it->second, decision.date)) {
        decision.action = TRestoreAction::Replace;
        return;
    }
    decision.action = TRestoreAction::Skip;
    decision.cause = TDecisionCause::Mode;
    decision.reason = EarlierCopyKeptReason(o_.mode);
}

void TSalvageRestore::CommitWhole(const std::string& stored, bool vacant)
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
            vacant = false;  // not looked at
        }
        if (!folders_.StillInside(place))
            throw EBackupError(CannotRestoreMessage(name, "its folder was moved out of the target folder"));
        files_.Commit(*file_, place, vacant, stored, files_.RecordOf(stored));
        folders_.Took(place);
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
        // A name found taken stays taken for the run: the next copy of the
        // same name goes on from there, so that many damaged copies of one
        // name cost one try each.
        unsigned& next = damagedNameNext_.try_emplace(place_.path, 1).first->second;
        for (unsigned& attempt = next; attempt <= kDamagedNameTries; ++attempt) {
            TFilePlace place = place_;
            place.name = DamagedName(place_.name, attempt);
            place.path = DamagedName(place_.path, attempt);
            try {
                if (file_->CommitNew(place)) {
                    folders_.Took(place);
                    entry.writtenAs = place.path;
                    ++attempt;
                    return;
                }
            } catch (const EFCreateError& e) {
                if (e.Errno() != ENAMETOOLONG)
                    throw;
                // No name for it here; the run goes on with the next file.
                PassOver(TFailureKind::Refused, target_,
                         CannotRestoreMessage(target_, "the name of its damaged copy would be too long"));
                return;
            }
        }
        // Left over by earlier runs: the file has no place, the run goes on.
        PassOver(TFailureKind::Refused, target_, CannotRestoreMessage(target_, "every name for its damaged copy is taken"));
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
