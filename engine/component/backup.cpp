// TBackupFile: the published component over the engine's runs. Its
// properties become a run's options, its events the run's events; the run's
// report becomes its counters and error, which are reported once at the end.
#include "component/backup.h"

#include "backup/backup_run.h"
#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "read/archive_reader.h"
#include "read/catalogue.h"
#include "restore/restore_decision.h"
#include "restore/restore_names.h"
#include "restore/restore_run.h"

#include "platform/file_system.h"

#include <algorithm>

namespace backup {

// The component's events as a run raises them.
class TBackupFile::TEvents : public IRunEvents {
public:
    explicit TEvents(TBackupFile& f) : f_(f) {}

    void Pump() override { f_.Host().ProcessMessages(); }
    void Progress(const std::string& file, std::uint8_t percent, bool& go) override
    {
        // Without a handler go keeps the value the run gave it.
        if (f_.OnProgress)
            f_.OnProgress(&f_, file, percent, go);
    }
    void NeedDisk(std::uint16_t volume, bool& go) override
    {
        if (f_.OnNeedDisk)
            f_.OnNeedDisk(&f_, volume, go);
        else
            go = f_.Host().AskForDisk(DiskPrompt(volume), volume);
    }
    void NeedVolume(std::uint16_t volume, std::string& path, bool& go) override { f_.AskVolume(volume, path, go); }
    void Counted(const TRunCounts& counts) override { f_.TakeCounts(counts); }
    // A refused entry is passed over always; a file that cannot be read or
    // written only with KeepGoing.
    TFailureAction EntryFailed(const TEntryFailure& failure) override
    {
        // A refused entry skips this question and goes straight to the message. For the others the
        // handler decides if there is one; without it KeepGoing turns a failed read or write into
        // Skip, while damage gives Stop even with KeepGoing.
        if (failure.kind != TFailureKind::Refused) {
            // Damage stops the run unless the host's handler says otherwise.
            const TFailureAction action = f_.OnEntryFailed ? f_.OnEntryFailed(&f_, failure)
                                          : f_.KeepGoing && failure.kind != TFailureKind::Damaged
                                              ? TFailureAction::Skip
                                              : TFailureAction::Stop;
            // A stop returns before the lines below, so the entry is neither listed as skipped nor
            // told through OnEntryError.
            if (action == TFailureAction::Stop)
                return action;
        }
        if (failure.kind == TFailureKind::ReadFailed)
            f_.FSkippedSources.push_back(failure.name);
        if (f_.OnEntryError)
            f_.OnEntryError(&f_, failure.message);
        // Whatever the handler answered other than Stop reaches the run as Skip.
        return TFailureAction::Skip;
    }
    bool ShowsEntryFailures() const override { return static_cast<bool>(f_.OnEntryError); }
    void RestoreFile(const TRestoreDecision& decision, std::string& target, bool& doRestore) override
    {
        // Set before the handler is called, so that EntryName() already names this entry inside
        // it.
        f_.FEntryName = decision.storedName;
        if (f_.OnRestoreFile)
            f_.OnRestoreFile(&f_, target, decision.date, doRestore);
    }
    void FileRestored(std::string& target, std::unique_ptr<TFileStream>& stream) override
    {
        if (f_.OnFileRestored)
            f_.OnFileRestored(&f_, target, stream);
    }
    bool TakesRestoredFiles() const override { return static_cast<bool>(f_.OnFileRestored); }

private:
    TBackupFile& f_;
};

TBackupFile::TBackupFile(TComponent* owner, IHost* host) : TComponent(owner), FHost(host) {}

TBackupFile::~TBackupFile() = default;

void TBackupFile::SetBackupMode(TBackupMode value)
{
    // Setting the mode it already has changes nothing: a host that turned SetArchiveFlag off in
    // incremental mode does not get it back on by assigning bmIncremental again.
    if (value == FBackupMode)
        return;
    if (value == bmIncremental)
        SetArchiveFlag = true;
    FBackupMode = value;
}

std::string TBackupFile::ErrorMessage(int code)
{
    return ErrorCodeMessage(ErrorCodeOfNumber(code));
}

std::string TBackupFile::DiskPrompt(unsigned volume)
{
    std::string prompt = kDiskPrompt;
    // The 2 is the length of "%s": volume 3 gives "Please insert disk 3 and click OK to continue."
    // The prompt must contain "%s", or replace throws std::out_of_range.
    return prompt.replace(prompt.find("%s"), 2, std::to_string(volume));
}

std::int64_t TBackupFile::TotalSize64() const
{
    // A TotalSize that no longer matches the saturated total was set by the host, and then it
    // counts. With FTotalSize64 at 3000000000, TotalSize reads 2147483647 and the whole number is
    // returned; once a host sets TotalSize to 500, the result is 500.
    return TotalSize == HeaderTotal(FTotalSize64) ? FTotalSize64 : TotalSize;
}

void TBackupFile::SetMaxSize64(std::int64_t size)
{
    FMaxSize64 = size;
    // For 5000000000 MaxSize becomes 2147483647. MaxSize64 repeats this computation to see whether
    // MaxSize still comes from here, so the two must stay alike.
    MaxSize = static_cast<std::int32_t>(std::min<std::int64_t>(size, INT32_MAX));
}

std::int64_t TBackupFile::MaxSize64() const
{
    // MaxSize set on its own since: it is the limit.
    return MaxSize == static_cast<std::int32_t>(std::min<std::int64_t>(FMaxSize64, INT32_MAX)) ? FMaxSize64 : MaxSize;
}

// Only OnNeedVolume can change path; the two fallbacks just say whether to go on, and the file is
// then looked for under the path as it came in.
void TBackupFile::AskVolume(std::uint16_t volume, std::string& path, bool& go)
{
    if (OnNeedVolume)
        OnNeedVolume(this, volume, path, go);
    else if (OnNeedDisk)
        OnNeedDisk(this, volume, go);
    else
        go = Host().AskForDisk(DiskPrompt(volume), volume);
}

std::int32_t TBackupFile::CompressionRate() const
{
    TRunCounts counts;
    counts.totalSize = TotalSize64();
    counts.bytesWritten = FReport.counts.bytesWritten;
    // The qualifier is needed because this method's own name hides the free function.
    return backup::CompressionRate(counts);
}

void TBackupFile::ReportError(int Code)
{
    const std::string message = ErrorMessage(Code);
    if (OnError)
        OnError(this, Code, message);
    else
        Host().MessageDlg(message, TMsgDlgType::mtError, mbOK);
}

// Each operation calls this before it touches options or counters. The run's events call into the
// host, and a handler there that starts another operation gets the exception while the running one
// keeps its state.
void TBackupFile::CheckNotBusy() const
{
    if (FBusy)
        throw EBackupError("A backup or restore is already running");
}

void TBackupFile::GiveCounts()
{
    // A host may have set the published counters: a run starts from them.
    FReport.counts.fileCount = FileCount;
    FReport.counts.totalSize = TotalSize64();
    // A total the host set itself counts as exact, even if the last catalogue gave only a least
    // value.
    FReport.counts.totalAtLeast = !TotalSizeKnown();
    FReport.counts.filesDone = FilesDone;
}

void TBackupFile::TakeCounts(const TRunCounts& counts)
{
    FileCount = counts.fileCount;
    FilesDone = counts.filesDone;
    // A negative total becomes 0. TotalSize is derived from this clamped value below, because
    // TotalSize64 takes any mismatch between the two for a change by the host.
    FTotalSize64 = std::max<std::int64_t>(counts.totalSize, 0);
    FTotalAtLeast = counts.totalAtLeast;
    TotalSize = HeaderTotal(FTotalSize64);
}

TCodecContext& TBackupFile::Codec()
{
    if (!FCodec)
        FCodec = std::make_unique<TCodecContext>();
    // The context is kept between operations, so the thread count is passed on each time in case
    // Threads has changed.
    FCodec->SetThreads(Threads);
    return *FCodec;
}

bool TBackupFile::Backup(const TStrings& Entries, const std::string& ArchiveName)
{
    CheckNotBusy();
    TBackupOptions options;
    options.archiveName = ArchiveName;
    options.outStream = OutStream;
    options.entries = Entries;
    options.title = BackupTitle;
    options.mode = BackupMode();
    options.clearArchiveFlag = SetArchiveFlag;
    options.saveDetails = SaveFileID;
    options.storeAttributes = StoreAttributes;
    options.dereference = Dereference;
    options.level = CompressionLevel;
    options.maxSize = MaxSize64();
    options.threads = Threads;
    options.skipHidden = SkipHidden;
    options.includeCaches = IncludeCaches;
    options.excludes = Excludes;
    options.stateStore = StateStore;

    TEvents events(*this);
    const TRunContext context{events, FControl, Codec()};
    // Emptied before the run because EntryFailed appends to it while the run goes on.
    FSkippedSources.clear();
    GiveCounts();
    bool result = false;
    {
        TBusyScope busy(FBusy);
        result = RunBackup(options, context, FReport);
    }
    // Reported after the busy scope has closed, so an OnError handler may start another operation.
    // The result is already in its local by then.
    if (FReport.error)
        ReportError(ErrorCode());
    return result;
}

// Shared by Restore and PlanRestore, so that a plan works from the same choices as the restore it
// predicts; salvage is added by Restore alone.
TRestoreOptions TBackupFile::RestoreOptionsFor(const std::string& ArchiveName, const std::string& TargetPath) const
{
    TRestoreOptions options;
    options.archiveName = ArchiveName;
    options.inStream = InStream;
    options.targetPath = TargetPath;
    options.fullPath = RestoreFullPath;
    options.mode = RestoreMode;
    options.threads = Threads;
    options.takes = RestoreFilter;
    return options;
}

bool TBackupFile::Restore(const std::string& ArchiveName, const std::string& TargetPath)
{
    CheckNotBusy();
    TRestoreOptions options = RestoreOptionsFor(ArchiveName, TargetPath);
    options.salvage = Salvage;

    TEvents events(*this);
    const TRunContext context{events, FControl, Codec()};
    GiveCounts();
    bool result = false;
    {
        TBusyScope busy(FBusy);
        result = RunRestore(options, context, FReport);
    }
    if (FReport.error)
        ReportError(ErrorCode());
    return result;
}

TRestorePlan TBackupFile::PlanRestore(const std::string& ArchiveName, const std::string& TargetPath)
{
    CheckNotBusy();
    const TRestoreOptions options = RestoreOptionsFor(ArchiveName, TargetPath);
    // Only the pump and the volumes: the plan's own counts are not the run's.
    class TQuiet : public IRunEvents {
    public:
        // Progress, counts and entry failures are not overridden, so a plan calls none of the
        // host's handlers for them and leaves FileCount, FilesDone and TotalSize alone.
        explicit TQuiet(TBackupFile& f) : f_(f) {}
        void Pump() override { f_.Host().ProcessMessages(); }
        void NeedDisk(std::uint16_t volume, bool& go) override
        {
            if (f_.OnNeedDisk)
                f_.OnNeedDisk(&f_, volume, go);
            else
                go = f_.Host().AskForDisk(DiskPrompt(volume), volume);
        }
        void NeedVolume(std::uint16_t volume, std::string& path, bool& go) override
        {
            f_.AskVolume(volume, path, go);
        }

    private:
        TBackupFile& f_;
    } events(*this);
    FControl.Begin();
    const TRunContext context{events, FControl, Codec()};
    TBusyScope busy(FBusy);
    // FReport is not handed over, so ErrorCode() and the other results of the last run outlast a
    // plan.
    return backup::PlanRestore(options, context);
}

// The findings are in the returned check alone: FReport is not passed, so ErrorCode() still speaks
// of the run before. The events are the full ones, so counts that the check raises do replace the
// published counters.
TArchiveCheck TBackupFile::VerifyArchive(const std::string& ArchiveName)
{
    CheckNotBusy();
    TCheckOptions options;
    options.archiveName = ArchiveName;
    options.inStream = InStream;
    options.strict = true;
    options.checksums = true;
    TEvents events(*this);
    FControl.Begin();
    const TRunContext context{events, FControl, Codec()};
    TBusyScope busy(FBusy);
    return CheckArchive(options, context);
}

void TBackupFile::GetArchiveInfo(const std::string& ArchiveName, TStrings* List, std::string& Title)
{
    CheckNotBusy();
    TCatalogueOptions options;
    options.archiveName = ArchiveName;
    options.inStream = InStream;
    // List may be null when only the title and the totals are wanted.
    options.withList = List != nullptr;
    options.threads = Threads;

    TEvents events(*this);
    const TRunContext context{events, FControl, Codec()};
    // Cleared before the reading, so that a read that throws leaves an empty title and zero
    // counters rather than those of an earlier archive. List is not cleared and changes only if a
    // list was read.
    Title.clear();
    TotalSize = 0;
    FTotalSize64 = 0;
    FTotalAtLeast = false;
    FileCount = 0;
    FilesDone = 0;
    const TCatalogue catalogue = ReadCatalogue(options, context);
    Title = catalogue.header.title;
    // Saturated as the header is, and never negative, also when it is damaged.
    TotalSize = HeaderTotal(catalogue.totalSize.bytes);
    FTotalSize64 = catalogue.totalSize.bytes;
    FTotalAtLeast = catalogue.totalSize.atLeast;
    FileCount = catalogue.header.fileCount;
    // List is used on the strength of listRead alone, which therefore has to be false whenever
    // withList was.
    if (catalogue.listRead)
        *List = catalogue.lines.Strings();
    // The catalogue keeps the last run's error unless it meets one of its own.
    if (catalogue.error)
        FReport.error = catalogue.error;
    // Taken from the catalogue and not from FReport, which may still hold an earlier run's error
    // that must not be reported again.
    const TErrorCode code = catalogue.error.code;
    if (code == TErrorCode::CannotReadArchive || code == TErrorCode::InvalidArchive)
        ReportError(ErrorCode());
    // An invalid archive is reported too but returns normally, with the title and totals as far as
    // the catalogue has them; only one that cannot be read ends in the exception.
    if (code == TErrorCode::CannotReadArchive)
        throw EAbort();  // reported already: end the caller's handler silently
}

}  // namespace backup
