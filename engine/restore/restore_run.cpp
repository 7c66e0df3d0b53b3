// Restore: writes the files of an archive back to disk.
//
// Every file is written under a temporary name and takes the target's place
// only once all of its data, across volumes too, decoded without error and
// what follows it was read whole and sound: the next entry's name, date and
// segment marker, or the end-of-archive record with nothing after it. A
// cancel, a damaged chunk or an archive that ends early or goes on wrongly
// never leaves a truncated file under a target's name, and an existing file
// stays as it was. Only a complete file counts in FilesDone.
//
// An entry that cannot be restored where it would go (a refused name, a
// folder that cannot be made, a volume of the archive itself) is reported,
// passed over, and the run goes on; it then ends as a failure.
//
// Each file is looked at once before it is written and once before it takes
// its name; its folder is opened once and held (TTargetFolders), and the
// file is made and named relative to it.
#include "restore/restore_run.h"

#include "component/backup.h"
#include "restore/restore_names.h"

#include "platform/dos_time.h"
#include "platform/file_system.h"

#include <cerrno>

namespace backup {

namespace {

// "path: reason", unless the reason names the path already.
std::string Concerning(const std::string& path, const std::string& reason)
{
    return reason.find(path) != std::string::npos ? reason : WithReason(path, reason);
}

// A folder held open that a concurrent process moved out of the target folder.
constexpr char kMovedOut[] = "its folder was moved out of the target folder";

// At most this many passed-over entries are spelled out in ErrorDetail.
constexpr unsigned kListedEntryErrors = 10;

// The pending file as the segment reader writes it, counting what it holds.
class TBoundedTarget : public TStream {
public:
    TBoundedTarget(TFileStream& file, std::int64_t& written, std::int64_t limit)
        : file_(file), written_(written), limit_(limit)
    {
    }
    std::size_t Write(const void* buffer, std::size_t n) override
    {
        if (written_ + static_cast<std::int64_t>(n) > limit_)
            throw EBackupError(WithReason(TBackupFile::ErrorMessage(5), "the file grows past 2 GiB"));
        const std::size_t put = file_.Write(buffer, n);
        written_ += static_cast<std::int64_t>(put);
        return put;
    }
    std::size_t Read(void* buffer, std::size_t n) override { return file_.Read(buffer, n); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return file_.Seek(offset, origin); }

private:
    TFileStream& file_;
    std::int64_t& written_;
    const std::int64_t limit_;
};

}  // namespace

bool TBackupFile::Restore(const std::string& ArchiveName, const std::string& TargetPath)
{
    CheckNotBusy();
    TRestoreRun run(*this, FRun, Codec(), NormalizeTargetPath(TargetPath), FMaxRestoredFile);
    FRun.Begin();
    FilesDone = 0;
    if (!TArchiveReader::IsStreamName(ArchiveName) && !FileExists(ArchiveName))
        return false;
    bool result = false;
    {
        TBusyScope busy(FBusy);
        result = run.Run(ArchiveName);
    }
    if (FRun.ErrorCode() != 0)
        FRun.Report(FRun.ErrorCode());
    return result;
}

TRestoreRun::TRestoreRun(TBackupFile& component, TRunState& run, TCodecContext& codec, std::string targetPath,
                         std::int64_t maxFileSize)
    : f_(component),
      run_(run),
      segments_(run, codec, component.Host()),
      maxFileSize_(maxFileSize),
      targetPath_(std::move(targetPath)),
      folders_(targetPath_)
{
}

bool TRestoreRun::Run(const std::string& archiveName)
{
    reader_ = std::make_unique<TArchiveReader>(archiveName, f_.InStream);
    if (!reader_->FromHostStream())
        archiveVolumes_ = ExistingVolumeIds(archiveName);
    const TArchiveHeader header = reader_->ReadHeader();
    f_.TotalSize = header.totalSize;
    f_.FileCount = header.fileCount;
    run_.bytesProcessed = 0;

    for (;;) {
        const TEntryHead head = reader_->ReadEntryHead();
        if (head.kind == TEntryKind::Continuation) {
            ContinuationRecord(head.name);
        } else if (head.kind == TEntryKind::End) {
            CheckNothingFollows();
            CommitPending();
            break;
        } else if (head.kind == TEntryKind::File) {
            const std::int32_t date = reader_->ReadDateTime();
            markerOk_ = ReadMarker();
            if (markerOk_)
                CommitPending();
            else
                pending_.reset();  // damage follows it: it may be incomplete
            if (!run_.Continues())
                break;
            FileEntry(head.name, date);
        }
        if (!run_.Continues())
            break;
    }
    // A file still pending was cut short by a cancel or a failure.
    pending_.reset();
    reader_->Close();

    if (passedOver_ != 0 && run_.ErrorCode() == 0) {
        std::string detail = run_.ErrorDetail();
        if (f_.OnEntryError)
            detail = passedOver_ == 1 ? "1 entry could not be restored"
                                      : std::to_string(passedOver_) + " entries could not be restored";
        else if (passedOver_ > kListedEntryErrors)
            detail += "; and " + std::to_string(passedOver_ - kListedEntryErrors) + " more";
        // The run went on past them: they fail it only now.
        run_.SetError(1, std::move(detail));
    }
    const bool result = run_.ErrorCode() == 0 && run_.Continues();
    run_.Progress({}, 100);
    return result;
}

bool TRestoreRun::ReadMarker()
{
    std::uint8_t marker[4];
    reader_->Stream().ReadBuffer(marker, sizeof marker);
    return IsSegmentMarker(marker);
}

void TRestoreRun::RequireMarker() const
{
    if (!markerOk_)
        throw EBackupError(TBackupFile::ErrorMessage(5));
}

void TRestoreRun::CheckNothingFollows()
{
    // A host's stream may carry more than the archive; a volume file may not.
    if (reader_->FromHostStream())
        return;
    TStream& s = reader_->Stream();
    if (s.Position() < s.Size())
        throw EBackupError(WithReason(TBackupFile::ErrorMessage(5), reader_->VolumeFileName() +
                                                                        ": data follow the end-of-archive record"));
}

bool TRestoreRun::Decide(const TTargetFolders::TResult& where, std::int32_t storedDate) const
{
    if (f_.RestoreMode == rmAll)
        return true;
    // The file as the modes see it: a regular file, links followed.
    TPlaceStat now;
    if (where.state == TTargetFolders::TState::Open)
        now = StatPlace(where.place);
    const bool exists = IsRegularFile(now);
    const bool older = exists && DateTimeToDos(now.target.st_mtim.tv_sec) < storedDate;
    switch (f_.RestoreMode) {
    case rmAll: return true;
    case rmNoOverwrite: return !exists;
    case rmNewer: return !exists || older;
    case rmExisting: return exists;
    case rmExistingNewer: return older;
    }
    return false;
}

bool TRestoreRun::IsArchiveVolume(const TPlaceStat& now) const
{
    if (!now.resolves)
        return false;
    const TFileId id{now.target.st_dev, now.target.st_ino};
    return archiveVolumes_.Contains(id) || reader_->VolumeIds().Contains(id);
}

void TRestoreRun::FileEntry(const std::string& storedName, std::int32_t date)
{
    date_ = date;
    run_.entryName = storedName;
    if (storedName == kFileListName) {
        // The file-details list is never written to disk.
        run_.currentFile = storedName;
        RequireMarker();
        segments_.ReadChunks(reader_->Stream(), nullptr, false);
        return;
    }
    try {
        run_.currentFile = RestoreTargetName(storedName, targetPath_, f_.RestoreFullPath);
    } catch (const ERestoreNameError& e) {
        run_.currentFile = storedName;
        PassOver(e.what());
        return;
    }
    // Below the chosen folder, a link that leads out of it is not followed.
    const TTargetFolders::TResult where = folders_.Place(run_.currentFile, false);
    if (where.state == TTargetFolders::TState::LinkOut) {
        PassOver(CannotRestoreMessage(storedName, "\"" + PrintableText(where.where) +
                                                      "\" is a link that leads out of the target folder"));
        return;
    }
    bool decision = Decide(where, date_);
    if (f_.OnRestoreFile)
        f_.OnRestoreFile(&f_, run_.currentFile, date_, decision);
    if (!decision) {
        // A file that is not restored has no pending data, so its pieces in
        // later volumes are passed over too.
        RequireMarker();
        segments_.ReadChunks(reader_->Stream(), nullptr, false);
        return;
    }
    TFilePlace place;
    if (!MakePlace(storedName, place))
        return;
    // In a folder this run made, nothing stood before; what stands there at
    // the end is looked at before the file takes its name.
    const TPlaceStat now = place.madeByRun ? TPlaceStat{} : StatPlace(place);
    if (IsArchiveVolume(now)) {
        PassOver(CannotRestoreMessage(run_.currentFile, "it would overwrite the archive being restored"));
        return;
    }
    WriteFirstSegment(place, now);
}

bool TRestoreRun::MakePlace(const std::string& storedName, TFilePlace& place)
{
    // Mostly the folder opened when the entry was looked at, or the last one.
    const TTargetFolders::TResult where = folders_.Place(run_.currentFile, true);
    switch (where.state) {
    case TTargetFolders::TState::Open:
        place = where.place;
        return true;
    case TTargetFolders::TState::LinkOut:
        // A name the host gave, below the chosen folder.
        PassOver(CannotRestoreMessage(storedName, "\"" + PrintableText(where.where) +
                                                      "\" is a link that leads out of the target folder"));
        return false;
    case TTargetFolders::TState::MovedOut:
        PassOver(CannotRestoreMessage(storedName, kMovedOut));
        return false;
    case TTargetFolders::TState::Missing:
    case TTargetFolders::TState::Failed:
        break;
    }
    const std::string why = "cannot create folder \"" + PrintableText(where.where) + "\": " + SystemErrorText(where.error);
    // The target folder itself (or a folder above it) cannot be made: no
    // entry can be restored, so the run ends here.
    if (!targetPath_.empty() && where.rootFailed) {
        run_.Fail(1, "Cannot restore into \"" + PrintableText(targetPath_) + "\": " + why);
        return false;
    }
    PassOver(CannotRestoreMessage(storedName, why));
    return false;
}

void TRestoreRun::Report(const std::string& message)
{
    ++passedOver_;
    if (f_.OnEntryError) {
        f_.OnEntryError(&f_, message);
    } else if (passedOver_ <= kListedEntryErrors) {
        run_.AppendErrorDetail(message);
    }
}

bool TRestoreRun::PassesOver(const std::exception& e) const
{
    return f_.KeepGoing && run_.Continues() &&
           (dynamic_cast<const EWriteError*>(&e) != nullptr || dynamic_cast<const EFCreateError*>(&e) != nullptr ||
            dynamic_cast<const EFOpenError*>(&e) != nullptr || dynamic_cast<const EInOutError*>(&e) != nullptr);
}

void TRestoreRun::PassOver(const std::string& message)
{
    Report(message);
    if (run_.Continues()) {
        RequireMarker();
        segments_.ReadChunks(reader_->Stream(), nullptr, false);
    }
}

void TRestoreRun::WriteFirstSegment(const TFilePlace& place, const TPlaceStat& now)
{
    if (!folders_.StillInside(place)) {
        PassOver(CannotRestoreMessage(run_.currentFile, kMovedOut));
        return;
    }
    std::unique_ptr<TReplacingFile> file;
    try {
        CheckReplaceable(now, run_.currentFile);
        RequireMarker();
        file = std::make_unique<TReplacingFile>(place, now.present);
        pendingBytes_ = 0;
        TBoundedTarget target(file->Stream(), pendingBytes_, maxFileSize_);
        segments_.ReadChunks(reader_->Stream(), &target, true, true);
    } catch (const std::exception& e) {
        // The partial data go with `file`; an existing target is untouched.
        // A write fails after a whole chunk record was read, so the rest of
        // the segment can still be passed over.
        file.reset();
        if (PassesOver(e)) {
            PassOver(Concerning(run_.currentFile, e.what()));
            return;
        }
        run_.Fail(1, Concerning(run_.currentFile, e.what()));
        return;
    }
    if (!run_.Continues()) {
        if (run_.ErrorCode() == 6)
            run_.SetErrorDetail(run_.currentFile + ": a chunk of its data is damaged");
        return;  // damaged or cancelled: not restored
    }
    pending_ = std::move(file);
    pendingPlace_ = place;
    pendingName_ = run_.currentFile;
    FinishSegment();
}

void TRestoreRun::ContinuationRecord(const std::string& name)
{
    if (!reader_->ChangeVolume(name, [this](std::uint16_t diskId, const std::string&) { return run_.RequestDisk(diskId); }))
        return;  // refused: the loop ends and the interrupted file is dropped
    if (pending_ == nullptr) {
        // Nothing is being restored (a skipped file, the details list, or a
        // continuation with no file before it): pass the piece over.
        segments_.Read(reader_->Stream(), nullptr, false);
        return;
    }
    // A failure here leaves the run as an exception; the pending file goes with it.
    TFileStream& file = pending_->Stream();
    file.Seek(0, TSeekOrigin::soEnd);
    TBoundedTarget target(file, pendingBytes_, maxFileSize_);
    segments_.ReadMarker(reader_->Stream());
    segments_.ReadChunks(reader_->Stream(), &target, true, true);
    if (!run_.Continues()) {
        if (run_.ErrorCode() == 6)
            run_.SetErrorDetail(run_.currentFile + ": a chunk of its data is damaged");
        return;
    }
    FinishSegment();
}

void TRestoreRun::FinishSegment()
{
    if (!f_.OnFileRestored) {
        (void)FileSetDate(pending_->Stream().Handle(), date_);
        return;
    }
    // The handler gets its own stream on the file being written (the target
    // name is in Filename); the date goes to whatever stream it leaves there,
    // which is then closed. The restore's own handle stays open.
    std::unique_ptr<TFileStream> stream = pending_->Duplicate();
    f_.OnFileRestored(&f_, run_.currentFile, stream);
    if (stream != nullptr)
        (void)FileSetDate(stream->Handle(), date_);
    // The handler may have renamed the target.
    pendingName_ = run_.currentFile;
}

void TRestoreRun::CommitPending()
{
    if (pending_ == nullptr)
        return;
    std::unique_ptr<TReplacingFile> file = std::move(pending_);
    TFilePlace place = std::move(pendingPlace_);
    try {
        // OnFileRestored may have renamed the target.
        if (pendingName_ != place.path) {
            const TTargetFolders::TResult where = folders_.Place(pendingName_, false);
            if (where.state != TTargetFolders::TState::Open)
                throw EFCreateError(pendingName_, where.state == TTargetFolders::TState::LinkOut ? ELOOP : ENOENT);
            place = where.place;
        }
        // What stands there now, looked at once: a volume opened since the
        // decision may be the target, and a file may have become read-only.
        const TPlaceStat now = StatPlace(place);
        if (IsArchiveVolume(now))
            throw EBackupError(CannotRestoreMessage(pendingName_, "it would overwrite the archive being restored"));
        CheckReplaceable(now, pendingName_);
        if (!folders_.StillInside(place)) {
            Report(CannotRestoreMessage(pendingName_, kMovedOut));
            return;
        }
        file->Commit(place, now);
        ++f_.FilesDone;
    } catch (const std::exception& e) {
        if (PassesOver(e))
            Report(Concerning(pendingName_, e.what()));
        else
            run_.Fail(1, Concerning(pendingName_, e.what()));
    }
}


}  // namespace backup
