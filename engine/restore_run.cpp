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
#include "archive_reader.h"
#include "archive_volumes.h"
#include "backup.h"
#include "restore_names.h"

#include "platform/dos_time.h"
#include "platform/file_system.h"
#include "platform/replacing_file.h"
#include "platform/target_folders.h"

#include <cerrno>

namespace backup {

class TRestoreRun {
public:
    TRestoreRun(TBackupFile& component, std::string targetPath)
        : f_(component), targetPath_(std::move(targetPath)), folders_(targetPath_)
    {
    }

    // The run itself, once the archive is known to exist or is a stream.
    bool Run(const std::string& archiveName);

private:
    // Reads the segment marker after an entry's date; false when it is wrong.
    // Only a sound one shows that the file before the entry is complete.
    bool ReadMarker();
    // Throws "Invalid archive type" when the entry's marker was wrong.
    void RequireMarker() const;
    void CheckNothingFollows();
    void FileEntry(const std::string& storedName, std::int32_t date);
    // The place of the file in hand, its folder made; false after reporting
    // why there is none.
    bool MakePlace(const std::string& storedName, TFilePlace& place);
    void WriteFirstSegment(const TFilePlace& place, const TPlaceStat& now);
    void ContinuationRecord(const std::string& name);
    bool AskForVolume(std::uint16_t diskId);
    // OnFileRestored and the stored date, after every segment written.
    void FinishSegment();
    void CommitPending();
    bool Decide(const TTargetFolders::TResult& where, std::int32_t storedDate) const;
    bool IsArchiveVolume(const TPlaceStat& now) const;
    // Reports an entry that is passed over and skips its data.
    void PassOver(const std::string& message);
    void Report(const std::string& message);
    // With KeepGoing a target that cannot be written is passed over; a
    // damaged or unreadable archive still ends the run.
    bool PassesOver(const std::exception& e) const;
    void Fail(int code, const std::string& detail);

    TBackupFile& f_;
    const std::string targetPath_;
    TTargetFolders folders_;
    std::unique_ptr<TArchiveReader> reader_;
    TFileIdSet archiveVolumes_;  // as they were before the run
    std::int32_t date_ = 0;      // of the file in hand, given back after every piece
    bool markerOk_ = true;       // of the entry in hand
    // The file being restored, from its first segment until it is complete,
    // and the name it will take.
    std::unique_ptr<TReplacingFile> pending_;
    TFilePlace pendingPlace_;
    std::string pendingName_;
    std::int64_t pendingBytes_ = 0;
    unsigned passedOver_ = 0;
};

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

// The pending file as ReadSegmentChunks writes it, counting what it holds.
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
    TRestoreRun run(*this, NormalizeTargetPath(TargetPath));
    FErrorCode = 0;
    FErrorDetail.clear();
    FilesDone = 0;
    FContinue = true;
    if (!TArchiveReader::IsStreamName(ArchiveName) && !FileExists(ArchiveName))
        return false;
    return run.Run(ArchiveName);
}

bool TRestoreRun::Run(const std::string& archiveName)
{
    reader_ = std::make_unique<TArchiveReader>(archiveName, f_.InStream);
    if (!reader_->FromHostStream())
        archiveVolumes_ = ExistingVolumeIds(archiveName);
    bool result = false;
    {
        TBackupFile::TBusyScope busy(f_.FBusy);
        const TArchiveHeader header = reader_->ReadHeader();
        f_.TotalSize = header.totalSize;
        f_.FileCount = header.fileCount;
        f_.FBytesProcessed = 0;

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
                if (!f_.FContinue)
                    break;
                FileEntry(head.name, date);
            }
            if (!f_.FContinue)
                break;
        }
        // A file still pending was cut short by a cancel or a failure.
        pending_.reset();
        reader_->Close();

        if (passedOver_ != 0 && f_.FErrorCode == 0) {
            f_.FErrorCode = 1;
            if (f_.OnEntryError)
                f_.FErrorDetail = passedOver_ == 1 ? "1 entry could not be restored"
                                                   : std::to_string(passedOver_) + " entries could not be restored";
            else if (passedOver_ > kListedEntryErrors)
                f_.FErrorDetail += "; and " + std::to_string(passedOver_ - kListedEntryErrors) + " more";
        }
        result = f_.FErrorCode == 0 && f_.FContinue;
        if (f_.OnProgress)
            f_.OnProgress(&f_, std::string(), 100, f_.FContinue);
    }
    if (f_.FErrorCode != 0)
        f_.ReportError(f_.FErrorCode);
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
    f_.FEntryName = storedName;
    if (storedName == kFileListName) {
        // The file-details list is never written to disk.
        f_.FCurrentFile = storedName;
        RequireMarker();
        f_.ReadSegmentChunks(reader_->Stream(), nullptr, false);
        return;
    }
    try {
        f_.FCurrentFile = RestoreTargetName(storedName, targetPath_, f_.RestoreFullPath);
    } catch (const ERestoreNameError& e) {
        f_.FCurrentFile = storedName;
        PassOver(e.what());
        return;
    }
    // Below the chosen folder, a link that leads out of it is not followed.
    const TTargetFolders::TResult where = folders_.Place(f_.FCurrentFile, false);
    if (where.state == TTargetFolders::TState::LinkOut) {
        PassOver(CannotRestoreMessage(storedName, "\"" + PrintableText(where.where) +
                                                      "\" is a link that leads out of the target folder"));
        return;
    }
    bool decision = Decide(where, date_);
    if (f_.OnRestoreFile)
        f_.OnRestoreFile(&f_, f_.FCurrentFile, date_, decision);
    if (!decision) {
        // A file that is not restored has no pending data, so its pieces in
        // later volumes are passed over too.
        RequireMarker();
        f_.ReadSegmentChunks(reader_->Stream(), nullptr, false);
        return;
    }
    TFilePlace place;
    if (!MakePlace(storedName, place))
        return;
    // In a folder this run made, nothing stood before; what stands there at
    // the end is looked at before the file takes its name.
    const TPlaceStat now = place.madeByRun ? TPlaceStat{} : StatPlace(place);
    if (IsArchiveVolume(now)) {
        PassOver(CannotRestoreMessage(f_.FCurrentFile, "it would overwrite the archive being restored"));
        return;
    }
    WriteFirstSegment(place, now);
}

bool TRestoreRun::MakePlace(const std::string& storedName, TFilePlace& place)
{
    // Mostly the folder opened when the entry was looked at, or the last one.
    const TTargetFolders::TResult where = folders_.Place(f_.FCurrentFile, true);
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
        Fail(1, "Cannot restore into \"" + PrintableText(targetPath_) + "\": " + why);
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
        f_.FErrorDetail += (f_.FErrorDetail.empty() ? "" : "; ") + message;
    }
}

bool TRestoreRun::PassesOver(const std::exception& e) const
{
    return f_.KeepGoing && f_.FContinue &&
           (dynamic_cast<const EWriteError*>(&e) != nullptr || dynamic_cast<const EFCreateError*>(&e) != nullptr ||
            dynamic_cast<const EFOpenError*>(&e) != nullptr || dynamic_cast<const EInOutError*>(&e) != nullptr);
}

void TRestoreRun::PassOver(const std::string& message)
{
    Report(message);
    if (f_.FContinue) {
        RequireMarker();
        f_.ReadSegmentChunks(reader_->Stream(), nullptr, false);
    }
}

void TRestoreRun::WriteFirstSegment(const TFilePlace& place, const TPlaceStat& now)
{
    if (!folders_.StillInside(place)) {
        PassOver(CannotRestoreMessage(f_.FCurrentFile, kMovedOut));
        return;
    }
    std::unique_ptr<TReplacingFile> file;
    try {
        CheckReplaceable(now, f_.FCurrentFile);
        RequireMarker();
        file = std::make_unique<TReplacingFile>(place, now.present);
        pendingBytes_ = 0;
        TBoundedTarget target(file->Stream(), pendingBytes_, f_.FMaxRestoredFile);
        f_.ReadSegmentChunks(reader_->Stream(), &target, true, true);
    } catch (const std::exception& e) {
        // The partial data go with `file`; an existing target is untouched.
        // A write fails after a whole chunk record was read, so the rest of
        // the segment can still be passed over.
        file.reset();
        if (PassesOver(e)) {
            PassOver(Concerning(f_.FCurrentFile, e.what()));
            return;
        }
        Fail(1, Concerning(f_.FCurrentFile, e.what()));
        return;
    }
    if (!f_.FContinue) {
        if (f_.FErrorCode == 6)
            f_.FErrorDetail = f_.FCurrentFile + ": a chunk of its data is damaged";
        return;  // damaged or cancelled: not restored
    }
    pending_ = std::move(file);
    pendingPlace_ = place;
    pendingName_ = f_.FCurrentFile;
    FinishSegment();
}

void TRestoreRun::ContinuationRecord(const std::string& name)
{
    if (!reader_->ChangeVolume(name, [this](std::uint16_t diskId, const std::string&) { return AskForVolume(diskId); }))
        return;  // refused: the loop ends and the interrupted file is dropped
    if (pending_ == nullptr) {
        // Nothing is being restored (a skipped file, the details list, or a
        // continuation with no file before it): pass the piece over.
        f_.ReadSegment(reader_->Stream(), nullptr, false);
        return;
    }
    // A failure here leaves the run as an exception; the pending file goes with it.
    TFileStream& file = pending_->Stream();
    file.Seek(0, TSeekOrigin::soEnd);
    TBoundedTarget target(file, pendingBytes_, f_.FMaxRestoredFile);
    f_.ReadSegmentMarker(reader_->Stream());
    f_.ReadSegmentChunks(reader_->Stream(), &target, true, true);
    if (!f_.FContinue) {
        if (f_.FErrorCode == 6)
            f_.FErrorDetail = f_.FCurrentFile + ": a chunk of its data is damaged";
        return;
    }
    FinishSegment();
}

bool TRestoreRun::AskForVolume(std::uint16_t diskId)
{
    if (f_.OnNeedDisk)
        f_.OnNeedDisk(&f_, diskId, f_.FContinue);
    else
        f_.FContinue = f_.Host().AskForDisk(TBackupFile::DiskPrompt(diskId), diskId);
    return f_.FContinue;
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
    f_.OnFileRestored(&f_, f_.FCurrentFile, stream);
    if (stream != nullptr)
        (void)FileSetDate(stream->Handle(), date_);
    // The handler may have renamed the target.
    pendingName_ = f_.FCurrentFile;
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
            Fail(1, Concerning(pendingName_, e.what()));
    }
}

void TRestoreRun::Fail(int code, const std::string& detail)
{
    f_.FErrorCode = code;
    f_.FErrorDetail = detail;
    f_.FContinue = false;
}

}  // namespace backup
