// Backup: writes the selected files into an archive.
//
// A run goes through its phases in order: selection, totals, details file,
// header, entries, end record, clean-up, final progress, report. Steps turn
// their failures into error codes and clear FContinue; only the entries phase
// is cut short by that. Refusals (a volume limit that would split for ever, a
// size the format cannot carry, a second run on a busy component) come before
// anything is written, as exceptions.
#include "backup_run.h"

#include "archive_format.h"
#include "backup.h"
#include "chunk_codec.h"
#include "chunk_pipeline.h"
#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "platform/fault_plan.h"
#include "platform/file_system.h"

#include <algorithm>
#include <climits>
#include <vector>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <stdio.h>
#include <limits>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

// The format's sizes are signed 32-bit numbers.
constexpr std::int64_t kMaxDataSize = std::numeric_limits<std::int32_t>::max();

void CheckVolumeLimit(std::int32_t maxSize)
{
    if (maxSize < 0 || (maxSize > 0 && maxSize <= kMinMaxSize))
        throw EBackupError("Invalid volume size " + std::to_string(maxSize) +
                           ": it must be 0 (no limit) or more than " + std::to_string(kMinMaxSize) + " bytes");
}

std::string TooLargeMessage(const std::string& path)
{
    return "Cannot back up \"" + path + "\": files of 2 GiB or more do not fit into an archive";
}

std::string TotalTooLargeMessage(const std::string& what)
{
    return "Cannot back up \"" + what + "\": with it the selected files total 2 GiB or more, more than an archive can hold";
}

}  // namespace

// ---------------------------------------------------------------------------
// Run state

namespace {

// The file a volume name leads to: links are followed (a dangling one too,
// to the name it gives), so that the archive goes where a link points and the
// link stays.
std::string VolumeTarget(const std::string& name)
{
    std::string path = name;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
            return path;
        std::vector<char> buffer(static_cast<std::size_t>(PATH_MAX) + 1);
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size() - 1);
        if (n <= 0)
            return path;
        const std::string link(buffer.data(), static_cast<std::size_t>(n));
        path = link[0] == '/' ? link : ExtractFilePath(path) + link;
    }
    return path;
}

}  // namespace

void CheckArchiveName(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EBackupError("Cannot write the archive \"" + name +
                           "\": it is not a regular file (an archive must be a file or a new name)");
}

TBackupRun::TBackupRun(const std::string& name, TStream* stream)
    : toStream(name == kStreamArchiveName), outStream(stream), archiveName(name)
{
}

TBackupRun::~TBackupRun()
{
    if (!completed)
        DiscardVolumes();
    DeleteDetailsFile();
}

void TBackupRun::OpenFirstVolume()
{
    volume = 1;
    if (toStream) {
        if (outStream == nullptr)
            throw EWriteError("no output stream was given for " + std::string(kStreamArchiveName));
        archive = outStream;
        return;
    }
    OpenVolume();
}

void TBackupRun::OpenVolume()
{
    CheckArchiveName(archiveName);
    volumeTarget = VolumeTarget(archiveName);
    for (const TWrittenVolume& earlier : written)
        if (earlier.path == volumeTarget)
            throw EWriteError("volume " + std::to_string(volume) + " would take the name of an earlier volume, " +
                              volumeTarget + ": give the archive another extension");
    TTempFile temp;
    try {
        temp = CreateTempFile(ExtractFileDir(volumeTarget), "." + ExtractFileName(volumeTarget) + ".");
    } catch (const EFCreateError& e) {
        throw EFCreateError(volumeTarget, e.Errno());  // the name the user knows
    }
    volumeTemp = temp.path;
    volumeFile = std::make_unique<TFileStream>(temp.fd, temp.path);
    archive = volumeFile.get();
}

void TBackupRun::CommitVolume()
{
    archive = toStream ? outStream : nullptr;
    if (!volumeFile)
        return;
    std::unique_ptr<TFileStream> file = std::move(volumeFile);
    struct stat old {};
    const bool displaces = ::stat(volumeTarget.c_str(), &old) == 0;
    (void)::fchmod(file->Handle(), displaces ? (old.st_mode & 0777) : NewFileMode());
    // On disk before it takes the name: a crash must not leave an empty
    // file where the previous archive was.
    if ((InjectedFault(TFileOp::Close) || ::fsync(file->Handle()) != 0) && errno != EINVAL)
        throw EWriteError(WithReason(volumeTarget, SystemErrorText(errno)));
    const std::optional<TFileId> id = FileIdOfHandle(file->Handle());
    file->Close();

    TWrittenVolume v{volumeTarget, id.value_or(TFileId{}), {}, std::nullopt};
    if (displaces) {
        // Swap names in one step: the previous file keeps the temporary name.
        if (!InjectedFault(TFileOp::Rename) && ::renameat2(AT_FDCWD, volumeTemp.c_str(), AT_FDCWD, volumeTarget.c_str(), RENAME_EXCHANGE) == 0) {
            v.previous = volumeTemp;
            v.previousId = FileIdOf(volumeTemp);
            volumeTemp.clear();
            written.push_back(v);
            return;
        }
        // A file system without the swap: the previous file moves aside first.
        const TTempFile aside = CreateTempFile(ExtractFileDir(volumeTarget), "." + ExtractFileName(volumeTarget) + ".");
        ::close(aside.fd);
        if (InjectedFault(TFileOp::Rename) || ::rename(volumeTarget.c_str(), aside.path.c_str()) != 0) {
            const int err = errno;
            DeleteFile(aside.path);
            throw EWriteError(WithReason(volumeTarget, SystemErrorText(err)));
        }
        v.previous = aside.path;
        v.previousId = FileIdOf(aside.path);
    }
    if (InjectedFault(TFileOp::Rename) || ::rename(volumeTemp.c_str(), volumeTarget.c_str()) != 0) {
        const int err = errno;
        if (!v.previous.empty())
            (void)::rename(v.previous.c_str(), volumeTarget.c_str());
        throw EWriteError(WithReason(volumeTarget, SystemErrorText(err)));
    }
    volumeTemp.clear();
    written.push_back(v);
}

void TBackupRun::DiscardVolumes()
{
    archive = toStream ? outStream : nullptr;
    volumeFile.reset();
    if (!volumeTemp.empty()) {
        DeleteFile(volumeTemp);
        volumeTemp.clear();
    }
    // Only the files this run wrote and moved: after a change of medium
    // another file may have the same name.
    for (auto v = written.rbegin(); v != written.rend(); ++v) {
        const bool ours = FileIdOf(v->path) == std::optional<TFileId>(v->id);
        if (!v->previous.empty() && v->previousId && FileIdOf(v->previous) == v->previousId) {
            if (ours || !FileIdOf(v->path))
                (void)::rename(v->previous.c_str(), v->path.c_str());
        } else if (ours) {
            DeleteFile(v->path);
        }
    }
    written.clear();
}

void TBackupRun::DropPreviousVolumes()
{
    for (const TWrittenVolume& v : written)
        if (!v.previous.empty() && v.previousId && FileIdOf(v.previous) == v.previousId)
            DeleteFile(v.previous);
}

void TBackupRun::CloseSource()
{
    source = nullptr;
    sourceFile.reset();
}

void TBackupRun::DeleteDetailsFile()
{
    if (source == detailsFile.get())
        source = nullptr;
    detailsFile.reset();
    if (!detailsPath.empty()) {
        DeleteFile(detailsPath);
        detailsPath.clear();
    }
}

// ---------------------------------------------------------------------------
// The operation

void TBackupFile::Fail(int code, std::string reason)
{
    FErrorCode = code;
    FErrorDetail = std::move(reason);
    FContinue = false;
}

bool TBackupFile::Backup(const TStrings& Entries, const std::string& ArchiveName)
{
    CheckNotBusy();
    CheckVolumeLimit(MaxSize);
    if (ArchiveName != kStreamArchiveName)
        CheckArchiveName(ArchiveName);

    TBackupRun run(ArchiveName, OutStream);
    FErrorCode = 0;
    FErrorDetail.clear();
    FUnmatchedEntries.clear();
    FSkippedSources.clear();
    TBusyScope busy(FBusy);

    TFileSelector selector(run.selection, ArchiveName, BackupMode());
    for (const std::string& entry : Entries)
        if (selector.ExpandEntry(entry) == 0)
            FUnmatchedEntries.push_back(entry);

    bool result = false;
    FContinue = true;
    if (OnProgress)
        OnProgress(this, std::string(), 0, FContinue);

    TakeTotals(run);
    if (SaveFileID)
        SaveDetailsFile(run);
    WriteHeader(run);

    // Files that were gone when the totals were taken are not in the archive.
    const std::size_t first = run.detailsInserted ? 1 : 0;
    for (std::size_t i = 0; i < run.selection.Size() && FContinue; ++i)
        if (i < first || run.sizes[i - first] >= 0)
            WriteEntry(run, i);

    if (FContinue) {
        try {
            WriteEndRecord(*run.archive);
            result = true;
        } catch (const std::exception& e) {
            Fail(4, e.what());
        }
    }

    result = FinishBackup(run, result);
    if (OnProgress)
        OnProgress(this, std::string(), 100, FContinue);
    FBusy = false;
    if (FErrorCode != 0)
        ReportError(FErrorCode);
    return result;
}

void TBackupFile::TakeTotals(TBackupRun& run)
{
    TotalSize = 0;
    FilesDone = 0;
    std::int64_t total = 0;
    run.sizes.reserve(run.selection.Size());
    for (const std::string& item : run.selection) {
        if (!FileExists(item)) {
            run.sizes.push_back(-1);
            continue;
        }
        // A file that exists but cannot be opened ends the run here, as an
        // exception naming it: nothing has been written yet. With KeepGoing
        // it is left out before the header and the details list count it.
        std::unique_ptr<TFileStream> source;
        try {
            source = std::make_unique<TFileStream>(item, TFileStream::TMode::OpenRead);
        } catch (const EStreamError& e) {
            if (!KeepGoing)
                throw;
            run.sizes.push_back(-1);
            FSkippedSources.push_back(item);
            if (OnEntryError)
                OnEntryError(this, e.what());
            continue;
        }
        const std::int64_t size = source->Size();
        if (size > kMaxDataSize)
            throw EBackupError(TooLargeMessage(item));
        run.sizes.push_back(size);
        total += size;
        if (total > kMaxDataSize)
            throw EBackupError(TotalTooLargeMessage(item));
        if (SaveFileID)
            run.detailsText += FileDetailsLine(item, FileGetDate(source->Handle()), size);
    }
    if (SaveFileID && total + static_cast<std::int64_t>(run.detailsText.size()) > kMaxDataSize)
        throw EBackupError(TotalTooLargeMessage(kFileListName));
    TotalSize = static_cast<std::int32_t>(total);
}

void TBackupFile::SaveDetailsFile(TBackupRun& run)
{
    try {
        const TTempFile temp = CreateTempFile(TempFolder(), "FID");
        run.detailsPath = temp.path;
        try {
            run.detailsFile.reset(new TFileStream(temp.fd, temp.path));
        } catch (...) {
            ::close(temp.fd);
            throw;
        }
        run.detailsFile->WriteBuffer(run.detailsText.data(), run.detailsText.size());
        run.selection.InsertFirst(run.detailsPath);
        run.detailsInserted = true;
        TotalSize += static_cast<std::int32_t>(run.detailsText.size());
    } catch (const std::exception& e) {
        Fail(7, e.what());
    }
    std::string().swap(run.detailsText);
}

void TBackupFile::WriteHeader(TBackupRun& run)
{
    // Counted before the archive is touched, so that a failed run does not
    // leave the previous run's figures behind.
    FileCount = static_cast<std::int32_t>(std::count_if(run.sizes.begin(), run.sizes.end(),
                                                        [](std::int64_t size) { return size >= 0; }));
    FBytesProcessed = 0;
    FBytesWritten = 0;
    try {
        run.OpenFirstVolume();
        WriteArchiveHeader(*run.archive, {BackupTitle, TotalSize, FileCount});
    } catch (const std::exception& e) {
        Fail(4, e.what());
    }
}

void TBackupFile::WriteEntry(TBackupRun& run, std::size_t index)
{
    const std::string& item = run.selection[index];
    const bool isDetails = index == 0 && run.detailsInserted;

    // The stored name is the path exactly as selected: on this system blanks
    // and control characters at its end belong to the file's name.
    FCurrentFile = isDetails ? std::string(kFileListName) : item;
    WriteText(*run.archive, FCurrentFile);  // a failure here leaves Backup as an exception
    FCurrentFile = item;

    try {
        if (isDetails) {
            run.detailsFile->SetPosition(0);
            run.source = run.detailsFile.get();
        } else {
            // A file gone since the totals fails the run: the header and
            // the details list count it, so the archive cannot be complete.
            run.sourceFile = std::make_unique<TFileStream>(item, TFileStream::TMode::OpenRead);
            run.source = run.sourceFile.get();
        }
        const int fd = isDetails ? run.detailsFile->Handle() : run.sourceFile->Handle();
        const std::optional<TFileStamp> atOpen = FileStampOf(fd);
        WriteInt32(*run.archive, FileGetDate(fd));

        // Exactly the size the totals and the details list promise: a file
        // that grew since is stored as far as that size (and keeps the
        // archive attribute); one that shrank fails when its data run out.
        const std::int64_t size = isDetails ? run.source->Size() : run.sizes[index - (run.detailsInserted ? 1 : 0)];
        run.remaining = size;
        WriteSegment(run);
        if (!isDetails)
            ++FilesDone;

        // The file loses the archive attribute only if it did not change
        // while it was read; otherwise the next incremental run takes it again.
        if (!isDetails && SetArchiveFlag && run.remaining <= 0 && atOpen && atOpen->size == size &&
            FileStampOf(fd) == atOpen)
            run.archived.push_back({index, *atOpen});
    } catch (const std::exception& e) {
        Fail(1, e.what());
    }
    run.CloseSource();
}

void TBackupFile::ReadAhead(TBackupRun& run, TChunkPipeline& pipeline, int level)
{
    while (!pipeline.Full() && run.unread > 0 && !run.sourceEnded) {
        TChunkJob& job = pipeline.NewJob();
        job.kind = TJobKind::Encode;
        job.level = level;
        // Never more than the size the file had when opened: a file that
        // grows is stored as it was, and the counts stay true.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(run.unread, kChunkSize));
        // A source that shrank or cannot be read ends its data here, and the
        // archive cannot be complete; that is told when the job comes back.
        try {
            job.inputSize = run.source->Read(job.input.data(), want);
            if (job.inputSize == 0)
                job.fault = WithReason(FCurrentFile, "the file became shorter while it was read");
        } catch (const EStreamError& e) {
            job.fault = e.what();
        }
        run.sourceEnded = !job.fault.empty();
        run.unread -= static_cast<std::int64_t>(job.inputSize);
        pipeline.Submit();
    }
}

void TBackupFile::WriteSegment(TBackupRun& run)
{
    TChunkPipeline& pipeline = Codec().Pipeline();
    const TDropJobsOnExit dropJobs(pipeline);
    run.unread = run.remaining;
    run.sourceEnded = false;
    bool segmentOpen = false;
    try {
        if (run.archive == nullptr)
            throw EWriteError("no archive volume is open");
        WriteSegmentMarker(*run.archive);
        FBytesWritten += 4;
        segmentOpen = true;

        const int level = ZlibLevel(CompressionLevel);
        // Streams are written as one volume: a host's stream cannot be changed for a new disk.
        const bool splits = !run.toStream && MaxSize != 0;
        while (run.remaining > 0 && FContinue) {
            ReadAhead(run, pipeline, level);
            if (splits && run.archive->Position() >= static_cast<std::int64_t>(MaxSize) - kSplitMargin) {
                segmentOpen = false;
                NextVolume(run);
                if (!FContinue)
                    break;
                WriteSegmentMarker(*run.archive);
                FBytesWritten += 4;
                segmentOpen = true;
                continue;
            }

            const TChunkJob& job = pipeline.Front();
            if (!job.fault.empty()) {
                Fail(1, job.fault);
                break;
            }
            run.remaining -= static_cast<std::int64_t>(job.inputSize);
            FBytesProcessed += static_cast<std::int64_t>(job.inputSize);
            if (job.encoded.kind == TChunkKind::Failed) {
                FErrorCode = 6;
                FContinue = false;
            } else {
                run.archive->WriteBuffer(job.encoded.record, job.encoded.recordSize);
                FBytesWritten += static_cast<std::int64_t>(job.encoded.recordSize);
            }
            pipeline.PopFront();
            Host().ProcessMessages();
            FireProgress(FCurrentFile);
        }
        if (segmentOpen)
            WriteEndRecord(*run.archive);
    } catch (const std::exception& e) {
        Fail(4, e.what());
    } catch (...) {
        Fail(4, {});
    }
}

void TBackupFile::NextVolume(TBackupRun& run)
{
    WriteEndRecord(*run.archive);
    ++run.volume;
    const std::string digits = VolumeDigits(run.volume);
    WriteContinuationRecord(*run.archive, run.volume);
    run.CommitVolume();
    if (OnNeedDisk)
        OnNeedDisk(this, run.volume, FContinue);
    else
        FContinue = Host().AskForDisk(DiskPrompt(run.volume), run.volume);
    if (FContinue) {
        run.archiveName = VolumeNameFromDigits(run.archiveName, digits);
        run.OpenVolume();
    }
}

bool TBackupFile::FinishBackup(TBackupRun& run, bool completed)
{
    run.CloseSource();
    if (completed) {
        try {
            run.CommitVolume();
            run.completed = true;
            run.DropPreviousVolumes();
        } catch (const std::exception& e) {
            // The system could not store the last volume after all.
            Fail(4, e.what());
            completed = false;
        }
    }
    if (!completed)
        run.DiscardVolumes();
    run.DeleteDetailsFile();
    if (completed && SetArchiveFlag)
        for (const TBackupRun::TArchivedFile& file : run.archived)
            ClearArchiveAttribute(run.selection[file.item], file.stamp);
    return completed;
}

}  // namespace backup
