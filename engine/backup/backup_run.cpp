// Backup: writes the selected files into an archive.
//
// A run goes through its phases in order: selection, totals, details file,
// header, entries, end record, clean-up, final progress, report. Steps turn
// their failures into error codes in the run state, which stops the run;
// only the entries phase is cut short by that (and a cancel during the
// selection or the totals skips the phases that write). Refusals (a volume
// limit that would split for ever, a second run on a busy component) come
// before anything is written, as exceptions. Files of any size and any total
// fit: only the header's total is 32-bit, and it saturates (HeaderTotal).
#include "backup/backup_run.h"

#include "backup/archive_writer.h"
#include "backup/attributes_collector.h"
#include "backup/file_selection.h"
#include "codec/chunk_codec.h"
#include "codec/chunk_pipeline.h"
#include "format/archive_format.h"
#include "format/details_lines.h"
#include "run/run_state.h"
#include "run/run_summary.h"
#include "state/state_store.h"

#include "platform/dos_time.h"
#include "platform/exceptions.h"
#include "platform/fault_point.h"
#include "run/run_error.h"
#include "platform/file_system.h"
#include "platform/folder_cursor.h"
#include "platform/read_access.h"
#include "platform/sha256.h"
#include "platform/stream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <ctime>
#include <deque>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace backup {

namespace {

// A file's size in totals_ before an open told whether it can be read.
constexpr std::int64_t kOnlyAnOpenTells = -2;

void CheckVolumeLimit(std::int64_t maxSize)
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

// One entry on its way from its source into the archive. The caller's
// thread opens the source and reads it ahead into chunk jobs, possibly while
// earlier entries are still being written; the entry is written (name, date,
// data) when it comes to the front, in selection order.
struct TSourceEntry {
    std::size_t item = 0;       // index into the selection
    bool isDetails = false;     // the file-details list, not a selected file
    bool isAttributes = false;  // the attributes entry, after every file
    std::unique_ptr<TSha256> hash;  // of a file's bytes as stored
    std::string name;           // the name stored in the archive
    std::string path;           // the file read
    std::unique_ptr<TFileStream> file;  // owned source, kept open until written
    TStream* source = nullptr;  // file, or the details file
    // Why the source could not be opened: told once its name is written.
    std::string openFault;
    std::int32_t date = 0;
    // A file's status once it was read to its end, or, for a file whose
    // name is written before that, when its name is written.
    struct stat status {};
    bool haveStatus = false;
    bool statusAfterRead = false;
    // A file of one chunk is opened, read, looked at and closed by the
    // thread that encodes it (ReadWhole); what that found comes back here.
    bool readByWorker = false;
    std::shared_ptr<const TFd> folder;  // it is looked up in, held open for it
    std::size_t nameAt = 0;             // where its name in that folder begins in path
    std::string checksum;               // of its bytes, taken there
    std::vector<TXattr> xattrs;         // read there
    std::int64_t size = 0;        // the bytes promised by the totals
    std::int64_t unread = 0;      // not yet read ahead
    std::int64_t unwritten = 0;   // not yet written
    bool readEnded = false;       // a read failed or found the end early
    bool headerWritten = false;   // its name is in the archive
    bool dataBegun = false;       // and its date: it counts as a file done
    bool segmentOpen = false;     // its data segment wants its end record
};

// A file whose data went completely into the archive, with its state when
// read: it loses the archive attribute once the archive is complete.
struct TArchivedFile {
    std::uint64_t item;  // index into the selection
    TFileState state;
};

// One run: its options, its state and everything it owns (the selection, the
// archive being written, the sources being read, the temporary file-details
// file), released by the destructor, so every way out of a run cleans up.
class TBackupRunner {
public:
    TBackupRunner(const TBackupOptions& options, const TRunContext& context, TRunReport& report)
        : o_(options), state_(context, report), writer_(options.archiveName, options.outStream)
    {
        writer_.SetWaitPump([this] { state_.Pump(); });
    }
    ~TBackupRunner() { inFlight_.clear(); }
    TBackupRunner(const TBackupRunner&) = delete;
    TBackupRunner& operator=(const TBackupRunner&) = delete;

    bool Run();

private:
    void Select();
    void TakeTotals();
    // The statuses of the selected files from begin to end, into totals_,
    // while goOn says so: a file's stamp where its status tells that it can
    // be read, else it stays kOnlyAnOpenTells.
    void LookAt(std::size_t begin, std::size_t end, const std::function<bool()>& goOn);
    // The file-details list, ready to be read as the first entry's data.
    void PrepareDetails();
    void WriteHeader();
    // Writes every selected file's entry. The sources are read here ahead
    // into jobs, across files, encoded on the workers and written in order;
    // at a split the segment and the volume end, the next disk is asked for
    // and the data go on in the next volume with a new segment.
    void WriteEntries();
    void ReadAhead(TChunkPipeline& pipeline, int level);
    // The next entry to read, opened (or with the reason it could not be);
    // false when every selected file has been taken.
    bool OpenNextSource();
    bool OpenAttributes();
    // The steps of the entry at the front: its name, date and segment
    // marker; one chunk (or a change of volume); its end.
    void WriteEntryHeader(TSourceEntry& entry, TChunkPipeline& pipeline);
    // Opens a source in its folder.
    int OpenSource(int dir, const char* name) const;
    // A file of one chunk, on the thread that runs its job: opened, read
    // into the job, looked at and closed.
    void ReadWhole(TSourceEntry& entry, TChunkJob& job) const;
    void WriteNextChunk(TSourceEntry& entry, TChunkPipeline& pipeline);
    void EndEntry(TSourceEntry& entry);
    void NextVolume();
    bool Finish(bool completed);
    // Records the files archived in the state store, and drops the records
    // of files gone; a failure is a warning, the archive being complete.
    void UpdateStore();

    const TBackupOptions& o_;
    TRunState state_;
    TArchiveWriter writer_;
    TFileSelection selection_;

    // The file-details list, as the totals are taken, and then as the first
    // entry's source: set aside in a file without a name, which a killed run
    // cannot leave behind.
    std::unique_ptr<TSpoolFile> details_;
    bool detailsInserted_ = false;  // the details list is the selection's first item

    // Every selected file's time and size when the totals were taken (size
    // -1: it is not taken), in selection order before the details file is
    // put first. What it was read as is held to it.
    std::vector<TFileStamp> totals_;

    std::size_t nextItem_ = 0;           // the next selected item to open
    TFolderCursor sourceFolders_;        // of the last source opened
    // Links are followed by the old way only: elsewhere the walk met them as links.
    const bool followsLinks_ = !o_.storeAttributes || o_.dereference;
    std::deque<TSourceEntry> inFlight_;  // opened and not yet written, oldest first
    // The files to mark once the archive is complete: TArchivedFile records,
    // set aside as they come.
    std::unique_ptr<TSpoolFile> archived_;
    std::size_t archivedCount_ = 0;
    // The archive attribute's store, when the run reads or writes it, and
    // the records of files gone from the folders the walk listed.
    std::unique_ptr<TStateStore> store_;
    std::vector<std::string> gone_;
    // The attributes entry: gathered as the files go, written after them.
    std::unique_ptr<TAttributesCollector> attributes_;
    std::unique_ptr<TSpoolFile> attributesData_;
};

}  // namespace

void CheckBackupOptions(const TBackupOptions& options)
{
    CheckVolumeLimit(options.maxSize);
    // Every reader refuses a longer title as damage.
    if (options.title.size() > static_cast<std::size_t>(kMaxTextLength))
        throw EBackupError("The title is " + std::to_string(options.title.size()) +
                           " bytes long, more than an archive may hold (" + std::to_string(kMaxTextLength) + ")");
    if (options.archiveName != kStreamArchiveName)
        CheckArchiveName(options.archiveName);
}

bool RunBackup(const TBackupOptions& options, const TRunContext& context, TRunReport& report)
{
    CheckBackupOptions(options);
    TBackupRunner runner(options, context, report);
    return runner.Run();
}

namespace {

// A run goes through its phases in order: selection, totals, details file,
// header, entries, end record, clean-up, final progress. Steps turn their
// failures into errors in the run state, which stops the run; only the
// entries phase is cut short by that (and a cancel during the selection or
// the totals skips the phases that write).
bool TBackupRunner::Run()
{
    // A second run to the same archive stops here, before anything is done.
    writer_.Lock();
    state_.Begin();
    TRunReport& report = state_.Report();
    report.unmatched.clear();
    report.leftOut.clear();
    report.warnings.clear();
    report.volumes = 0;
    report.counts = {};
    state_.CountsChanged();

    Select();
    // Entries that select no file at all are a mistake (a mistyped folder, a
    // pattern of another system), not an empty archive; the previous archive
    // of that name stays.
    if (state_.Continues() && selection_.Empty() && !o_.entries.empty() &&
        report.unmatched.size() == o_.entries.size())
        state_.Fail(TErrorCode::CannotReadFile, kNothingMatched);
    bool result = false;
    state_.Progress({}, 0);

    if (state_.Continues())
        TakeTotals();
    if (state_.Continues()) {
        if (details_)
            PrepareDetails();
        WriteHeader();
        WriteEntries();
    }

    if (state_.Continues()) {
        try {
            WriteEndRecord(writer_.Out());
            result = true;
        } catch (const std::exception& e) {
            state_.Fail(TErrorCode::CannotWriteArchive, e.what());
        }
    }

    result = Finish(result);
    report.completed = result;
    report.volumes = writer_.Volume();
    // Only a complete archive is 100%: a failed or cancelled run stays where it stopped.
    state_.Progress({}, result ? 100 : (report.counts.totalSize > 0 ? std::min<std::uint8_t>(ProgressPercent(report.counts), 99) : 0));
    return result;
}

// The host stays live while a large tree is walked and its files are
// counted, and a cancel there ends the run before anything is written.
void TBackupRunner::Select()
{
    TFileSelector selector(selection_, o_.archiveName, o_.mode, o_.excluded);
    selector.rules = TSelectionRules(o_.skipHidden, o_.includeCaches, o_.excludes);
    selector.onLeftOut = [this](TLeftOutKind why, const std::string& path) {
        state_.Report().leftOut.push_back({why, path});
    };
    // An incremental run cannot tell what changed without the store: it
    // fails rather than take everything or nothing. A run of every file
    // goes on, and says that it could not mark what it took.
    if (o_.mode == bmIncremental || o_.clearArchiveFlag) {
        try {
            store_ = std::make_unique<TStateStore>(o_.stateStore.empty() ? DefaultStateStorePath() : o_.stateStore);
        } catch (const EStateStoreError& e) {
            if (o_.mode == bmIncremental)
                throw EBackupError(std::string(e.what()) + "; an incremental backup cannot tell what changed without it",
                                   TErrorCode::CannotReadFile);
            state_.Report().warnings.push_back(std::string(e.what()) + "; the files taken are not marked as backed up");
        }
    }
    selector.store = store_.get();
    if (o_.storeAttributes) {
        // Links are stored as links only where the entry can describe them.
        attributes_ = std::make_unique<TAttributesCollector>();
        selector.followLinks = o_.dereference;
        selector.onMet = [this](const std::string& path, TFileSelector::TMet what) {
            attributes_->Met(path, what, state_.Report().warnings);
        };
    }
    selector.onFolder = [this] {
        state_.Pump();
        return state_.Continues();
    };
    // A folder that cannot be listed would leave its files out in silence:
    // it fails the run as an unreadable file does, unless the host skips it.
    std::string unlistable;
    selector.onUnlistable = [this, &unlistable](const std::string& folder, int err) {
        const std::string shown = folder.size() > 1 && folder.back() == '/' ? folder.substr(0, folder.size() - 1) : folder;
        const std::string message = "Cannot read folder \"" + shown + "\": " + SystemErrorText(err);
        if (state_.EntryFailed(TFailureKind::ReadFailed, shown, message) == TFailureAction::Skip)
            return true;
        unlistable = message;
        return false;
    };
    for (const std::string& entry : o_.entries) {
        std::size_t matched = 0;
        try {
            matched = selector.ExpandEntry(entry);
        } catch (const EStateStoreError& e) {
            throw EBackupError(std::string(e.what()) + "; an incremental backup cannot tell what changed without it",
                               TErrorCode::CannotReadFile);
        }
        if (matched == 0 && state_.Continues() && unlistable.empty())
            state_.Report().unmatched.push_back(entry);
        if (!unlistable.empty())
            throw EBackupError(unlistable, TErrorCode::CannotReadFile);
    }
    if (!selector.storeFault.empty()) {
        state_.Report().warnings.push_back(selector.storeFault + "; the files taken are not marked as backed up");
        store_.reset();
    }
    gone_ = std::move(selector.gone);
}

void TBackupRunner::LookAt(std::size_t begin, std::size_t end, const std::function<bool()>& goOn)
{
    TFolderCursor folders;
    std::string item;
    for (std::size_t i = begin; i < end && goOn(); ++i) {
        selection_.PathInto(i, item);
        std::string_view name;
        const int dir = folders.Folder(item, name);
        struct stat st {};
        if (::fstatat(dir, name.data(), &st, 0) == 0 && S_ISREG(st.st_mode) && CertainlyReadable(st, dir, name.data()))
            totals_[i] = StampOfStat(st);
    }
}

void TBackupRunner::TakeTotals()
{
    TRunCounts& counts = state_.Counts();
    std::int64_t total = 0;
    const std::size_t count = selection_.Size();
    if (o_.saveDetails)
        details_ = std::make_unique<TSpoolFile>();
    if (store_ && o_.clearArchiveFlag)
        archived_ = std::make_unique<TSpoolFile>();

    // One status call a file, on two threads where there are two: for a
    // tree of many small files the statuses are much of a backup's time.
    totals_.assign(count, TFileStamp{0, 0, kOnlyAnOpenTells});
    {
        std::atomic<bool> stop{false};
        const std::size_t half = count >= 2048 && state_.Codec().Pipeline().Threads() > 1 ? count / 2 : count;
        std::thread other;
        struct TJoin {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~TJoin()
            {
                stop = true;
                if (thread.joinable())
                    thread.join();
            }
        } join{stop, other};
        if (half < count)
            other = std::thread([this, half, count, &stop] {
                try {
                    LookAt(half, count, [&stop] { return !stop.load(std::memory_order_relaxed); });
                } catch (const std::exception&) {
                    // What it did not look at is opened below.
                }
            });
        LookAt(0, half, [this] {
            state_.Pump();
            return state_.Continues();
        });
    }
    if (!state_.Continues())
        return;

    std::string item;
    for (std::size_t i = 0; i < count; ++i) {
        selection_.PathInto(i, item);
        if ((i + 1) % 1024 == 0) {  // the look above pumped for each file
            state_.Pump();
            if (!state_.Continues())
                return;
        }
        // A file that is gone (or is no longer a regular file) is left out.
        // One that exists but cannot be opened ends the run here, as an
        // exception naming it, unless the host skips it: nothing has been
        // written yet, and a skipped file is left out before the header and
        // the details list count it. An open only where the status could
        // not tell whether the file may be read.
        std::optional<TFileStamp> found;
        try {
            if (totals_[i].size != kOnlyAnOpenTells) {
                // The open the status stands for, as a test may fail it.
                if (InjectedFault(TFileOp::Open))
                    throw EFOpenError(item, errno);
                found = totals_[i];
            } else {
                found = TFileStream(item, TFileStream::TMode::OpenRegular).StampAtOpen();
            }
        } catch (const EStreamError& e) {
            if (FileExists(item) && state_.EntryFailed(TFailureKind::ReadFailed, item, e.what()) == TFailureAction::Stop)
                throw;
        }
        if (!found) {
            totals_[i] = {0, 0, -1};
            continue;
        }
        totals_[i] = *found;
        total += found->size;
        if (details_) {
            try {
                details_->Append(FileDetailsLine(item, DosDateOf(*found), found->size));
            } catch (const EStreamError& e) {
                state_.Fail(TErrorCode::CannotCreateTempFile, e.what());
                return;
            }
        }
    }
    // Readers refuse a list past their bounds as damage: a tree of more
    // files than that is backed up without one.
    if (details_ && (details_->Size() > static_cast<std::int64_t>(kMaxDetailsText) || totals_.size() > kMaxDetailsLines)) {
        details_.reset();
        state_.Report().warnings.push_back("the file-details list is left out: for " + std::to_string(totals_.size()) +
                                           " files it would be larger than readers take");
    }
    // Stored as they are, the data alone fill this many volumes at least: a
    // chain the names cannot carry is refused before anything is written.
    if (o_.maxSize > 0 && o_.level == clNone && total / o_.maxSize + 1 > static_cast<std::int64_t>(kMaxVolumes))
        throw EBackupError("Cannot back up into volumes of " + std::to_string(o_.maxSize) +
                           " bytes: the archive would need more than " + std::to_string(kMaxVolumes) +
                           " volumes; give a volume size of at least " +
                           std::to_string(total / static_cast<std::int64_t>(kMaxVolumes - 1) + kSplitMargin) + " bytes");
    counts.totalSize = total;
    state_.CountsChanged();
}

void TBackupRunner::PrepareDetails()
{
    selection_.InsertFirst(kFileListName);
    detailsInserted_ = true;
    state_.Counts().totalSize += details_->Size();
    state_.CountsChanged();
}

void TBackupRunner::WriteHeader()
{
    // Counted before the archive is touched, so that a failed run does not
    // leave the previous run's figures behind.
    TRunCounts& counts = state_.Counts();
    counts.fileCount = static_cast<std::int32_t>(
        std::count_if(totals_.begin(), totals_.end(), [](const TFileStamp& stamp) { return stamp.size >= 0; }));
    counts.bytesProcessed = 0;
    counts.bytesWritten = 0;
    state_.CountsChanged();
    try {
        writer_.OpenFirstVolume();
        WriteArchiveHeader(writer_.Out(), {o_.title, HeaderTotal(counts.totalSize), counts.fileCount});
    } catch (const std::exception& e) {
        state_.Fail(TErrorCode::CannotWriteArchive, e.what());
    }
}

bool TBackupRunner::OpenNextSource()
{
    const std::size_t first = detailsInserted_ ? 1 : 0;
    while (nextItem_ < selection_.Size()) {
        const std::size_t item = nextItem_++;
        // Files that were gone when the totals were taken are not in the archive.
        if (item >= first && totals_[item - first].size < 0)
            continue;
        TSourceEntry& entry = inFlight_.emplace_back();
        entry.item = item;
        entry.isDetails = item < first;
        entry.path = selection_[item];
        // The stored name is the path exactly as selected: on this system
        // blanks and control characters at its end belong to the file's name.
        entry.name = entry.isDetails ? std::string(kFileListName) : entry.path;
        try {
            if (entry.isDetails) {
                details_->SetPosition(0);
                entry.source = details_.get();
                entry.size = details_->Size();
                // The list's date is the moment it was written, as a temporary
                // file's would be: it means nothing to readers.
                entry.date = DateTimeToDos(std::time(nullptr));
            } else {
                // Exactly the size the totals and the details list promise: a
                // file that grew since is stored as far as that size (and keeps
                // the archive attribute); one that shrank fails when its data
                // run out.
                entry.size = totals_[item - first].size;
                std::string_view name;
                const int dir = sourceFolders_.Folder(entry.path, name);
                entry.nameAt = entry.path.size() - name.size();
                if (entry.size > 0 && entry.size <= kChunkSize) {
                    entry.readByWorker = true;
                    entry.folder = sourceFolders_.Held();
                } else {
                    TFd fd(OpenSource(dir, entry.path.c_str() + entry.nameAt));
                    if (fd.get() < 0)
                        throw EFOpenError(entry.path, errno);
                    entry.file = std::make_unique<TFileStream>(fd.Release(), entry.path);
                    entry.source = entry.file.get();
                }
            }
        } catch (const std::exception& e) {
            entry.openFault = e.what();
            entry.file.reset();
            entry.source = nullptr;
            entry.size = 0;
        }
        entry.unread = entry.size;
        entry.unwritten = entry.size;
        if (!entry.isDetails && (entry.source != nullptr || entry.readByWorker) && attributes_)
            entry.hash = std::make_unique<TSha256>();
        return true;
    }
    return OpenAttributes();
}

bool TBackupRunner::OpenAttributes()
{
    // Only once every file was written: their checksums are in it.
    if (!attributes_ || attributesData_ || !inFlight_.empty())
        return false;
    try {
        attributesData_ = attributes_->Take();
    } catch (const EStreamError& e) {
        state_.Fail(TErrorCode::CannotCreateTempFile, e.what());
        return false;
    }
    TSourceEntry& entry = inFlight_.emplace_back();
    entry.item = selection_.Size();
    entry.isAttributes = true;
    entry.name = kAttributesName;
    entry.path = kAttributesName;
    entry.source = attributesData_.get();
    entry.date = DateTimeToDos(std::time(nullptr));
    entry.size = attributesData_->Size();
    entry.unread = entry.size;
    entry.unwritten = entry.size;
    return true;
}

void TBackupRunner::WriteEntries()
{
    TChunkPipeline& pipeline = state_.Codec().Pipeline();
    const TDropJobsOnExit dropJobs(pipeline);
    const int level = ZlibLevel(o_.level);
    while (state_.Continues()) {
        ReadAhead(pipeline, level);
        if (inFlight_.empty())
            return;
        TSourceEntry& entry = inFlight_.front();
        if (!entry.headerWritten) {
            WriteEntryHeader(entry, pipeline);
        } else if (entry.unwritten > 0) {
            WriteNextChunk(entry, pipeline);
        } else {
            EndEntry(entry);
            inFlight_.pop_front();
            state_.Pump();  // entries without data pump too
        }
    }
    // A run cut short inside an entry still ends that entry's segment.
    if (!inFlight_.empty())
        EndEntry(inFlight_.front());
}

void TBackupRunner::ReadAhead(TChunkPipeline& pipeline, int level)
{
    while (!pipeline.Full()) {
        TSourceEntry* entry = inFlight_.empty() ? nullptr : &inFlight_.back();
        if (entry == nullptr || entry->unread <= 0 || entry->readEnded) {
            // The next source, while its entry fits among those in flight:
            // with one thread that is after the previous one was written.
            if (inFlight_.size() >= pipeline.Capacity() || !OpenNextSource())
                return;
            continue;
        }
        TChunkJob& job = pipeline.NewJob();
        job.kind = TJobKind::Encode;
        job.level = level;
        if (entry->readByWorker) {
            job.fill = [this, entry](TChunkJob& filled) { ReadWhole(*entry, filled); };
            entry->unread = 0;
            pipeline.Submit();
            continue;
        }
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
        // Read to its end: the status that tells its date, what it was read
        // as, and whether it changed while it was read.
        if (entry->unread == 0 && !entry->readEnded && entry->file)
            entry->statusAfterRead = entry->haveStatus = ::fstat(entry->file->Handle(), &entry->status) == 0;
        job.digest = entry->hash.get();
        pipeline.Submit();
    }
}

int TBackupRunner::OpenSource(int dir, const char* name) const
{
    // A FIFO put in a file's place does not hold the run in its open, and a
    // link put there is not followed where links are stored as links. A file
    // gone since the totals fails the run: the header and the details list
    // count it, so the archive cannot be complete. So does one that is no
    // longer a regular file, as its status tells once it is read.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followsLinks_ ? 0 : O_NOFOLLOW);
    return InjectedFault(TFileOp::Open) ? -1 : ::openat(dir, name, flags);
}

void TBackupRunner::ReadWhole(TSourceEntry& entry, TChunkJob& job) const
{
    try {
        TFd fd(OpenSource(entry.folder ? entry.folder->get() : AT_FDCWD, entry.path.c_str() + entry.nameAt));
        if (fd.get() < 0) {
            entry.openFault = EFOpenError(entry.path, errno).what();
            job.fault = entry.openFault;
            return;
        }
        TFileStream file(fd.Release(), entry.path);
        job.inputSize = file.Read(job.input.data(), static_cast<std::size_t>(entry.size));
        if (job.inputSize < static_cast<std::size_t>(entry.size)) {
            job.fault = WithReason(entry.path, "the file became shorter while it was read");
            return;
        }
        entry.statusAfterRead = entry.haveStatus = ::fstat(file.Handle(), &entry.status) == 0;
        if (entry.hash) {
            entry.hash->Update(job.input.data(), job.inputSize);
            entry.checksum = entry.hash->Final();
            entry.xattrs = ReadXattrs(file.Handle(), entry.path);
        }
    } catch (const std::exception& e) {
        job.fault = e.what();
    }
}

void TBackupRunner::WriteEntryHeader(TSourceEntry& entry, TChunkPipeline& pipeline)
{
    TStream& archive = writer_.Out();
    state_.currentFile = entry.name;
    WriteText(archive, entry.name);  // a failure here leaves the run as an exception
    state_.currentFile = entry.path;
    entry.headerWritten = true;
    // A file read on a worker is known once its one chunk is; one still
    // being read here is dated as it is now.
    if (entry.readByWorker && !pipeline.Empty())
        (void)pipeline.Front();
    if (entry.file && !entry.haveStatus) {
        entry.haveStatus = ::fstat(entry.file->Handle(), &entry.status) == 0;
        if (!entry.haveStatus)
            entry.openFault = EFOpenError(entry.path, errno).what();
    }
    if (entry.haveStatus && !S_ISREG(entry.status.st_mode))
        entry.openFault = EFOpenError(entry.path, S_ISDIR(entry.status.st_mode) ? EISDIR : EINVAL).what();
    else if (entry.haveStatus)
        entry.date = DosDateOf(StampOfStat(entry.status));
    if (!entry.openFault.empty()) {
        state_.Fail(TErrorCode::CannotReadFile, entry.openFault);
        return;
    }
    try {
        WriteInt32(archive, entry.date);
    } catch (const std::exception& e) {
        state_.Fail(TErrorCode::CannotReadFile, e.what());
        return;
    }
    entry.dataBegun = true;
    try {
        WriteSegmentMarker(archive);
        if (!entry.isAttributes)
            state_.Counts().bytesWritten += 4;
        entry.segmentOpen = true;
    } catch (const std::exception& e) {
        state_.Fail(TErrorCode::CannotWriteArchive, e.what());
    }
}

void TBackupRunner::WriteNextChunk(TSourceEntry& entry, TChunkPipeline& pipeline)
{
    TRunCounts& counts = state_.Counts();
    try {
        if (writer_.VolumeFull(o_.maxSize)) {
            entry.segmentOpen = false;
            NextVolume();
            if (!state_.Continues())
                return;
            WriteSegmentMarker(writer_.Out());
            counts.bytesWritten += 4;
            entry.segmentOpen = true;
            return;
        }
        if (pipeline.Empty())  // cannot be: the entry's chunks are read ahead of it
            throw EReadError(WithReason(entry.path, "its data were not read"));
        const TChunkJob& job = pipeline.Front();
        if (!job.fault.empty()) {
            state_.Fail(TErrorCode::CannotReadFile, job.fault);
            return;
        }
        entry.unwritten -= static_cast<std::int64_t>(job.inputSize);
        if (!entry.isAttributes)
            counts.bytesProcessed += static_cast<std::int64_t>(job.inputSize);
        if (job.encoded.kind == TChunkKind::Failed) {
            state_.Fail(TErrorCode::CompressionError);
        } else {
            writer_.Out().WriteBuffer(job.encoded.record, job.encoded.recordSize);
            // The rate is that of the files: the attributes entry is counted nowhere.
            if (!entry.isAttributes)
                counts.bytesWritten += static_cast<std::int64_t>(job.encoded.recordSize);
        }
        pipeline.PopFront();
        state_.Pump();
        state_.Progress();
    } catch (const std::exception& e) {
        state_.Fail(TErrorCode::CannotWriteArchive, e.what());
    } catch (...) {
        state_.Fail(TErrorCode::CannotWriteArchive);
    }
}

void TBackupRunner::EndEntry(TSourceEntry& entry)
{
    if (entry.segmentOpen) {
        entry.segmentOpen = false;
        try {
            WriteEndRecord(writer_.Out());
        } catch (const std::exception& e) {
            state_.Fail(TErrorCode::CannotWriteArchive, e.what());
        }
    }
    if (!entry.dataBegun || entry.isDetails || entry.isAttributes)
        return;
    ++state_.Counts().filesDone;
    state_.CountsChanged();
    const TFileStamp& before = totals_[entry.item - (detailsInserted_ ? 1 : 0)];
    const bool marks = archived_ != nullptr;
    if (entry.unwritten > 0 || !(entry.file || entry.readByWorker) || !(entry.hash || marks))
        return;
    // One status for both: what the attributes entry records, and whether
    // the file changed while it was read.
    if (!entry.statusAfterRead && (!entry.file || ::fstat(entry.file->Handle(), &entry.status) != 0))
        return;
    const struct stat& st = entry.status;
    try {
        if (entry.hash) {
            if (!entry.readByWorker) {
                entry.checksum = entry.hash->Final();
                entry.xattrs = ReadXattrs(entry.file->Handle(), entry.path);
            }
            attributes_->StoredFile(entry.path, st, std::move(entry.checksum), std::move(entry.xattrs));
        }
        // The file loses the archive attribute only if it did not change since
        // the totals were taken; otherwise the next incremental run takes it again.
        if (marks && StampOfStat(st) == before) {
            const TArchivedFile file{entry.item, FileStateOfStat(st)};
            archived_->Append(&file, sizeof file);
            ++archivedCount_;
        }
    } catch (const EStreamError& e) {
        state_.Fail(TErrorCode::CannotCreateTempFile, e.what());
    }
}

void TBackupRunner::NextVolume()
{
    writer_.EndVolume();
    if (state_.RequestDisk(writer_.Volume()))
        writer_.OpenNextVolume();
}

bool TBackupRunner::Finish(bool completed)
{
    inFlight_.clear();  // closes the sources
    if (completed) {
        try {
            writer_.Commit();
        } catch (const std::exception& e) {
            // The system could not store the last volume after all.
            state_.Fail(TErrorCode::CannotWriteArchive, e.what());
            completed = false;
        }
    }
    if (!completed)
        writer_.Discard();
    details_.reset();
    if (completed && o_.clearArchiveFlag && store_)
        UpdateStore();
    return completed;
}

void TBackupRunner::UpdateStore()
{
    std::string path;
    try {
        // Read back in the order they were set aside, which is the order asked for.
        archived_->SetPosition(0);
        store_->Update(
            archivedCount_,
            [this, &path](std::size_t i) {
                if (i % 4096 == 0)
                    state_.Pump();  // many files take a while
                TArchivedFile file{};
                archived_->ReadBuffer(&file, sizeof file);
                selection_.PathInto(static_cast<std::size_t>(file.item), path);
                return std::pair<std::string_view, TFileState>(path, file.state);
            },
            gone_);
    } catch (const EStreamError& e) {
        state_.Report().warnings.push_back(std::string(e.what()) +
                                           "; the archive is complete, but the next incremental backup takes its "
                                           "files again");
    } catch (const EStateStoreError& e) {
        state_.Report().warnings.push_back(std::string(e.what()) +
                                           "; the archive is complete, but the next incremental backup takes its "
                                           "files again");
    }
}

}  // namespace

}  // namespace backup
