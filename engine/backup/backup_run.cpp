// Backup: writes the selected files into an archive.
//
// A run goes through its phases in order: selection, totals, details file,
// header, entries, end record, clean-up, final progress, report. Steps turn
// their failures into error codes in the run state, which stops the run;
// only the entries phase is cut short by that (and a cancel during the
// selection or the totals skips the phases that write). Refusals (a volume
// limit that would split for ever, a size the format cannot carry, a second
// run on a busy component) come before anything is written, as exceptions.
#include "backup/backup_run.h"

#include "format/archive_format.h"
#include "component/backup.h"
#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "backup/item_work.h"
#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

#include <algorithm>
#include <ctime>
#include <limits>
#include <optional>
#include <unistd.h>
#include <vector>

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

// The date an entry and the details list give a file: its modification time.
std::int32_t DosDateOf(const TFileStamp& stamp)
{
    return DateTimeToDos(static_cast<std::time_t>(stamp.mtimeSec));
}

// The status of a file that is still a regular file, from one open; nothing
// when it cannot be opened as one.
std::optional<TFileStamp> RegularFileStamp(const std::string& path)
{
    try {
        return TFileStream(path, TFileStream::TMode::OpenRegular).StampAtOpen();
    } catch (const std::exception&) {
        return std::nullopt;
    }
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

TBackupRun::TBackupRun(const std::string& name, TStream* stream) : writer(name, stream) {}

TBackupRun::~TBackupRun()
{
    inFlight.clear();
    DeleteDetailsFile();
}

void TBackupRun::DeleteDetailsFile()
{
    detailsFile.reset();
    if (!detailsPath.empty()) {
        DeleteFile(detailsPath);
        detailsPath.clear();
    }
}

bool TBackupRun::OpenNextSource()
{
    const std::size_t first = detailsInserted ? 1 : 0;
    while (nextItem < selection.Size()) {
        const std::size_t item = nextItem++;
        // Files that were gone when the totals were taken are not in the archive.
        if (item >= first && sizes[item - first] < 0)
            continue;
        TSourceEntry& entry = inFlight.emplace_back();
        entry.item = item;
        entry.isDetails = item < first;
        entry.path = selection[item];
        // The stored name is the path exactly as selected: on this system
        // blanks and control characters at its end belong to the file's name.
        entry.name = entry.isDetails ? std::string(kFileListName) : entry.path;
        try {
            if (entry.isDetails) {
                detailsFile->SetPosition(0);
                entry.source = detailsFile.get();
                entry.size = detailsFile->Size();
            } else {
                // A file gone since the totals fails the run: the header and
                // the details list count it, so the archive cannot be complete.
                // So does one that is no longer a regular file, and a FIFO put
                // in its place does not hold the run in its open.
                entry.file = std::make_unique<TFileStream>(entry.path, TFileStream::TMode::OpenRegular);
                entry.source = entry.file.get();
                // Exactly the size the totals and the details list promise: a
                // file that grew since is stored as far as that size (and keeps
                // the archive attribute); one that shrank fails when its data
                // run out.
                entry.size = sizes[item - first];
            }
            entry.atOpen = entry.isDetails ? FileStampOf(detailsFile->Handle()) : entry.file->StampAtOpen();
            entry.date = entry.atOpen ? DosDateOf(*entry.atOpen) : kInvalidDosTime;
        } catch (const std::exception& e) {
            entry.openFault = e.what();
            entry.file.reset();
            entry.source = nullptr;
            entry.size = 0;
        }
        entry.unread = entry.size;
        entry.unwritten = entry.size;
        return true;
    }
    return false;
}

void TBackupRun::AddSource(const std::string& name, TStream& source, std::int64_t size, std::int32_t date)
{
    TSourceEntry& entry = inFlight.emplace_back();
    entry.item = selection.Size();
    entry.name = entry.path = name;
    entry.source = &source;
    entry.date = date;
    entry.size = entry.unread = entry.unwritten = size;
    nextItem = selection.Size();
}

// ---------------------------------------------------------------------------
// The operation

bool TBackupFile::Backup(const TStrings& Entries, const std::string& ArchiveName)
{
    CheckNotBusy();
    CheckVolumeLimit(MaxSize);
    if (ArchiveName != kStreamArchiveName)
        CheckArchiveName(ArchiveName);

    TBackupRun run(ArchiveName, OutStream);
    run.writer.SetWaitPump([this] { Host().ProcessMessages(); });
    FRun.Begin();
    FUnmatchedEntries.clear();
    FSkippedSources.clear();
    TotalSize = 0;
    FileCount = 0;
    FilesDone = 0;
    FRun.bytesProcessed = 0;
    FRun.bytesWritten = 0;
    TBusyScope busy(FBusy);

    // The host stays live while a large tree is walked and its files are
    // counted, and a cancel there ends the run before anything is written.
    TFileSelector selector(run.selection, ArchiveName, BackupMode());
    selector.onFolder = [this] {
        Host().ProcessMessages();
        return FRun.Continues();
    };
    selector.listAhead = ResolveThreads(Threads) > 1;
    for (const std::string& entry : Entries)
        if (selector.ExpandEntry(entry) == 0 && FRun.Continues())
            FUnmatchedEntries.push_back(entry);

    bool result = false;
    FRun.Progress({}, 0);

    if (FRun.Continues())
        TakeTotals(run);
    if (FRun.Continues()) {
        if (SaveFileID)
            SaveDetailsFile(run);
        WriteHeader(run);
        WriteEntries(run);
    }

    if (FRun.Continues()) {
        try {
            WriteEndRecord(run.writer.Out());
            result = true;
        } catch (const std::exception& e) {
            Fail(4, e.what());
        }
    }

    result = FinishBackup(run, result);
    FRun.Progress({}, 100);
    FBusy = false;
    if (FRun.ErrorCode() != 0)
        FRun.Report(FRun.ErrorCode());
    return result;
}

void TBackupFile::TakeTotals(TBackupRun& run)
{
    TotalSize = 0;
    FilesDone = 0;
    std::int64_t total = 0;
    const std::size_t count = run.selection.Size();
    run.sizes.reserve(count);
    // Each file's status is found out ahead, on a helper thread while there
    // are cores to spare; what it means is decided here, in order. A file
    // whose open failed ahead is opened again below, so that the error (or
    // the file, when it has come back) is the one of this moment.
    std::vector<std::optional<TFileStamp>> found(count);
    TItemWork ahead(
        count, [&found, &run](std::size_t i) { found[i] = RegularFileStamp(run.selection[i]); },
        WorthAHelper(count, Threads));
    for (std::size_t i = 0; i < count; ++i) {
        const std::string& item = run.selection[i];
        Host().ProcessMessages();
        if (!FRun.Continues())
            return;
        ahead.Take(i);
        // A file that is gone (or is no longer a regular file) is left out.
        // One that exists but cannot be opened ends the run here, as an
        // exception naming it: nothing has been written yet. With KeepGoing
        // it is left out before the header and the details list count it.
        if (!found[i]) {
            try {
                found[i] = TFileStream(item, TFileStream::TMode::OpenRegular).StampAtOpen();
            } catch (const EStreamError& e) {
                if (!FileExists(item)) {
                    run.sizes.push_back(-1);
                    continue;
                }
                if (!KeepGoing)
                    throw;
                run.sizes.push_back(-1);
                FSkippedSources.push_back(item);
                if (OnEntryError)
                    OnEntryError(this, e.what());
                continue;
            }
        }
        const TFileStamp stamp = *found[i];
        const std::int64_t size = stamp.size;
        if (size > kMaxDataSize)
            throw EBackupError(TooLargeMessage(item));
        run.sizes.push_back(size);
        total += size;
        if (total > kMaxDataSize)
            throw EBackupError(TotalTooLargeMessage(item));
        if (SaveFileID)
            run.detailsText += FileDetailsLine(item, DosDateOf(stamp), size);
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
    FRun.bytesProcessed = 0;
    FRun.bytesWritten = 0;
    try {
        run.writer.OpenFirstVolume();
        WriteArchiveHeader(run.writer.Out(), {BackupTitle, TotalSize, FileCount});
    } catch (const std::exception& e) {
        Fail(4, e.what());
    }
}

void TBackupFile::WriteEntries(TBackupRun& run)
{
    TChunkPipeline& pipeline = Codec().Pipeline();
    const TDropJobsOnExit dropJobs(pipeline);
    const int level = ZlibLevel(CompressionLevel);
    while (FRun.Continues()) {
        ReadAhead(run, pipeline, level);
        if (run.inFlight.empty())
            return;
        TSourceEntry& entry = run.inFlight.front();
        if (!entry.headerWritten) {
            WriteEntryHeader(run, entry);
        } else if (entry.unwritten > 0) {
            WriteNextChunk(run, entry, pipeline);
        } else {
            EndEntry(run, entry);
            run.inFlight.pop_front();
            Host().ProcessMessages();  // entries without data pump too
        }
    }
    // A run cut short inside an entry still ends that entry's segment.
    if (!run.inFlight.empty())
        EndEntry(run, run.inFlight.front());
}

void TBackupFile::ReadAhead(TBackupRun& run, TChunkPipeline& pipeline, int level)
{
    while (!pipeline.Full()) {
        TSourceEntry* entry = run.inFlight.empty() ? nullptr : &run.inFlight.back();
        if (entry == nullptr || entry->unread <= 0 || entry->readEnded) {
            // The next source, while its entry fits among those in flight:
            // with one thread that is after the previous one was written.
            if (run.inFlight.size() >= pipeline.Capacity() || !run.OpenNextSource())
                return;
            continue;
        }
        TChunkJob& job = pipeline.NewJob();
        job.kind = TJobKind::Encode;
        job.level = level;
        // Never more than the size the file had when opened: a file that
        // grows is stored as it was, and the counts stay true.
        const auto want = static_cast<std::size_t>(std::min<std::int64_t>(entry->unread, kChunkSize));
        // A source that shrank or cannot be read ends its data here, and the
        // archive cannot be complete; that is told when the job comes back.
        try {
            job.inputSize = entry->source->Read(job.input.data(), want);
            if (job.inputSize == 0)
                job.fault = WithReason(entry->path, "the file became shorter while it was read");
        } catch (const EStreamError& e) {
            job.fault = e.what();
        }
        entry->readEnded = !job.fault.empty();
        entry->unread -= static_cast<std::int64_t>(job.inputSize);
        pipeline.Submit();
    }
}

void TBackupFile::WriteEntryHeader(TBackupRun& run, TSourceEntry& entry)
{
    TStream& archive = run.writer.Out();
    FRun.currentFile = entry.name;
    WriteText(archive, entry.name);  // a failure here leaves Backup as an exception
    FRun.currentFile = entry.path;
    entry.headerWritten = true;
    if (!entry.openFault.empty()) {
        Fail(1, entry.openFault);
        return;
    }
    try {
        WriteInt32(archive, entry.date);
    } catch (const std::exception& e) {
        Fail(1, e.what());
        return;
    }
    entry.dataBegun = true;
    try {
        WriteSegmentMarker(archive);
        FRun.bytesWritten += 4;
        entry.segmentOpen = true;
    } catch (const std::exception& e) {
        Fail(4, e.what());
    }
}

void TBackupFile::WriteNextChunk(TBackupRun& run, TSourceEntry& entry, TChunkPipeline& pipeline)
{
    try {
        if (run.writer.VolumeFull(MaxSize)) {
            entry.segmentOpen = false;
            NextVolume(run);
            if (!FRun.Continues())
                return;
            WriteSegmentMarker(run.writer.Out());
            FRun.bytesWritten += 4;
            entry.segmentOpen = true;
            return;
        }
        if (pipeline.Empty())  // cannot be: the entry's chunks are read ahead of it
            throw EReadError(WithReason(entry.path, "its data were not read"));
        const TChunkJob& job = pipeline.Front();
        if (!job.fault.empty()) {
            Fail(1, job.fault);
            return;
        }
        entry.unwritten -= static_cast<std::int64_t>(job.inputSize);
        FRun.bytesProcessed += static_cast<std::int64_t>(job.inputSize);
        if (job.encoded.kind == TChunkKind::Failed) {
            FRun.Fail(6);
        } else {
            run.writer.Out().WriteBuffer(job.encoded.record, job.encoded.recordSize);
            FRun.bytesWritten += static_cast<std::int64_t>(job.encoded.recordSize);
        }
        pipeline.PopFront();
        Host().ProcessMessages();
        FRun.Progress();
    } catch (const std::exception& e) {
        Fail(4, e.what());
    } catch (...) {
        Fail(4, {});
    }
}

void TBackupFile::EndEntry(TBackupRun& run, TSourceEntry& entry)
{
    if (entry.segmentOpen) {
        entry.segmentOpen = false;
        try {
            WriteEndRecord(run.writer.Out());
        } catch (const std::exception& e) {
            Fail(4, e.what());
        }
    }
    if (!entry.dataBegun || entry.isDetails)
        return;
    ++FilesDone;
    // The file loses the archive attribute only if it did not change while
    // it was read; otherwise the next incremental run takes it again.
    if (SetArchiveFlag && entry.unwritten <= 0 && entry.file && entry.atOpen && entry.atOpen->size == entry.size &&
        FileStampOf(entry.file->Handle()) == entry.atOpen)
        run.archived.push_back({entry.item, *entry.atOpen});
}

void TBackupFile::NextVolume(TBackupRun& run)
{
    run.writer.EndVolume();
    if (FRun.RequestDisk(run.writer.Volume()))
        run.writer.OpenNextVolume();
}

bool TBackupFile::FinishBackup(TBackupRun& run, bool completed)
{
    run.inFlight.clear();  // closes the sources
    if (completed) {
        try {
            run.writer.Commit();
        } catch (const std::exception& e) {
            // The system could not store the last volume after all.
            Fail(4, e.what());
            completed = false;
        }
    }
    if (!completed)
        run.writer.Discard();
    run.DeleteDetailsFile();
    if (completed && SetArchiveFlag) {
        // One call per file, shared with a helper thread where there is one.
        const std::vector<TBackupRun::TArchivedFile>& files = run.archived;
        TItemWork clear(
            files.size(),
            [&files, &run](std::size_t i) { ClearArchiveAttribute(run.selection[files[i].item], files[i].stamp); },
            WorthAHelper(files.size(), Threads));
        for (std::size_t i = 0; i < files.size(); ++i) {
            clear.Take(i);
            Host().ProcessMessages();  // thousands of files take a while
        }
    }
    return completed;
}

}  // namespace backup
