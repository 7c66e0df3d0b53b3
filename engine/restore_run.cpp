// Restore: writes the files of an archive back to disk.
//
// Every file is written under a temporary name beside its target and takes
// the target's name only once all of its data, across volumes too, decoded
// without error: a cancel, a damaged chunk or an archive that ends early never
// leaves a truncated file under a target's name, and an existing file stays as
// it was. A file is complete when the archive goes on with another entry or
// ends properly after its last segment; only then does it count in FilesDone.
#include "archive_reader.h"
#include "backup.h"
#include "restore_names.h"

#include "platform/dos_time.h"
#include "platform/file_system.h"
#include "platform/replacing_file.h"

namespace backup {

class TRestoreRun {
public:
    TRestoreRun(TBackupFile& component, std::string targetPath)
        : f_(component), targetPath_(std::move(targetPath))
    {
    }

    // The run itself, once the archive is known to exist or is a stream.
    bool Run(const std::string& archiveName);

private:
    void FileEntry(const std::string& storedName);
    void WriteFirstSegment();
    void ContinuationRecord(const std::string& name);
    bool AskForVolume(std::uint16_t diskId);
    // OnFileRestored and the stored date, after every segment written.
    void FinishSegment();
    void CommitPending();
    bool Decide(std::int32_t storedDate) const;
    void Fail(int code, const std::string& detail);

    TBackupFile& f_;
    const std::string targetPath_;
    std::unique_ptr<TArchiveReader> reader_;
    std::int32_t date_ = 0;  // of the file in hand, given back after every piece
    // The file being restored, from its first segment until it is complete.
    std::unique_ptr<TReplacingFile> pending_;
};

namespace {

// "path: reason", unless the reason names the path already.
std::string Concerning(const std::string& path, const std::string& reason)
{
    return reason.find(path) != std::string::npos ? reason : WithReason(path, reason);
}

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
            } else if (head.kind != TEntryKind::NoEntry) {
                // Another entry or the end: the file before it is complete.
                CommitPending();
                if (head.kind == TEntryKind::End || !f_.FContinue)
                    break;
                FileEntry(head.name);
            }
            if (!f_.FContinue)
                break;
        }
        // A file still pending was cut short by a cancel or a failure.
        pending_.reset();
        reader_->Close();

        result = f_.FErrorCode == 0 && f_.FContinue;
        if (f_.OnProgress)
            f_.OnProgress(&f_, std::string(), 100, f_.FContinue);
    }
    if (f_.FErrorCode != 0)
        f_.ReportError(f_.FErrorCode);
    return result;
}

bool TRestoreRun::Decide(std::int32_t storedDate) const
{
    const std::string& target = f_.FCurrentFile;
    switch (f_.RestoreMode) {
    case rmAll: return true;
    case rmNoOverwrite: return !FileExists(target);
    case rmNewer: return !FileExists(target) || FileAge(target) < storedDate;
    case rmExisting: return FileExists(target);
    case rmExistingNewer: return FileExists(target) && FileAge(target) < storedDate;
    }
    return false;
}

void TRestoreRun::FileEntry(const std::string& storedName)
{
    date_ = reader_->ReadDateTime();
    bool decision = false;
    if (storedName == kFileListName) {
        // The file-details list is never written to disk.
        f_.FCurrentFile = storedName;
    } else {
        f_.FCurrentFile = RestoreTargetName(storedName, targetPath_, f_.RestoreFullPath);
        decision = Decide(date_);
        if (f_.OnRestoreFile)
            f_.OnRestoreFile(&f_, f_.FCurrentFile, date_, decision);
        if (decision) {
            // A folder that cannot be made skips the file without a message.
            const std::string folder = ExtractFileDir(f_.FCurrentFile);
            ForceDirectories(folder);
            decision = DirectoryExists(folder);
        }
    }
    // A file that is not restored has no pending data, so its pieces in
    // later volumes are passed over too.
    if (decision)
        WriteFirstSegment();
    else
        f_.ReadSegment(reader_->Stream(), nullptr, false);
}

void TRestoreRun::WriteFirstSegment()
{
    std::unique_ptr<TReplacingFile> file;
    try {
        CheckReplaceable(f_.FCurrentFile);
        file = std::make_unique<TReplacingFile>(f_.FCurrentFile);
        f_.ReadSegment(reader_->Stream(), &file->Stream(), true);
    } catch (const std::exception& e) {
        // The partial data go with `file`; an existing target is untouched.
        Fail(1, Concerning(f_.FCurrentFile, e.what()));
        return;
    }
    if (!f_.FContinue) {
        if (f_.FErrorCode == 6)
            f_.FErrorDetail = f_.FCurrentFile + ": a chunk of its data is damaged";
        return;  // damaged or cancelled: not restored
    }
    pending_ = std::move(file);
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
    TFileStream& target = pending_->Stream();
    target.Seek(0, TSeekOrigin::soEnd);
    f_.ReadSegment(reader_->Stream(), &target, true);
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
}

void TRestoreRun::CommitPending()
{
    if (pending_ == nullptr)
        return;
    std::unique_ptr<TReplacingFile> file = std::move(pending_);
    try {
        CheckReplaceable(f_.FCurrentFile);
        file->Commit(f_.FCurrentFile);
        ++f_.FilesDone;
    } catch (const std::exception& e) {
        Fail(1, Concerning(f_.FCurrentFile, e.what()));
    }
}

void TRestoreRun::Fail(int code, const std::string& detail)
{
    f_.FErrorCode = code;
    f_.FErrorDetail = detail;
    f_.FContinue = false;
}

}  // namespace backup
