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
// A chunk kept raw carries no check of its own: only the file's checksum in
// the attributes entry, which ends the archive, vouches for it. A file with
// such a chunk therefore waits, closed under its temporary name, until that
// entry was read: it takes its name only when its checksum agrees (or none
// is known), and is left out as damaged when it disagrees, so that an
// existing file is never replaced by a changed copy. A later copy of the
// same target waits behind it, decided as if it stood there. A run that
// stops before the end gives the waiting files their names as they are, as
// it would have without a checksum.
//
// An entry that cannot be restored where it would go (a refused name, a
// folder that cannot be made, a volume of the archive itself) is reported,
// passed over, and the run goes on; it then ends as a failure. A target that
// cannot be written, and a file whose data meet a damaged chunk, are the
// host's to skip or stop at; a skipped damaged file leaves nothing on disk.
//
// Each file is looked at once, before it is written, unless its folder is
// one the run made and put nothing of its name in; where nothing stood, it
// takes its name only while nothing stands there still, and is looked at
// again only when something does (restored_files.h). Its folder is opened
// once and held (TTargetFolders), and the file is made and named relative
// to it.
//
// The attributes entry ends the archive. Where the archive is a file, it is
// read from the end first (attributes_at_end.h), and every file gets its
// attributes as it takes its name; when the walk meets the entry it must be
// the same bytes, or the files are given what the entry met says in the
// pass at the end, as they are where it could not be read first.
//
// The file-details list, when it is the first entry, is read into lines: a
// file may grow to the size its line gives and no further (more is damage),
// and the progress counts against the list's total where the header only
// says "2 GiB or more". Without a line a file may grow as far as the disk
// allows. A full chunk of zeros becomes a hole, as in a sparse copy.
#include "restore/restore_run.h"

#include "format/attributes_entry.h"
#include "read/attributes_at_end.h"
#include "format/details_lines.h"
#include "read/archive_walker.h"
#include "read/segment_reader.h"
#include "restore/attributes_apply.h"
#include "restore/replacing_file.h"
#include "restore/restored_files.h"
#include "restore/restore_decision.h"
#include "restore/restore_names.h"
#include "restore/salvage_restore.h"
#include "restore/target_folders.h"
#include "restore/write_behind.h"
#include "format/archive_volumes.h"
#include "run/run_state.h"

#include "platform/dos_time.h"
#include "platform/file_place.h"
#include "platform/file_system.h"
#include "platform/sha256.h"
#include "platform/spool_file.h"

#include <algorithm>
#include <exception>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace backup {

namespace {

// "path: reason", unless the reason names the path already.
std::string Concerning(const std::string& path, const std::string& reason)
{
    return reason.find(path) != std::string::npos ? reason : WithReason(path, reason);
}

// A folder held open that a concurrent process moved out of the target folder.
constexpr char kMovedOut[] = "its folder was moved out of the target folder";

// At most this many passed-over entries are spelled out in the run's error.
constexpr std::size_t kListedEntryErrors = 10;

// No line of the file-details list bounds the file.
constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

bool AllZero(const void* data, std::size_t n)
{
    const auto* p = static_cast<const std::uint8_t*>(data);
    return n != 0 && p[0] == 0 && std::memcmp(p, p + 1, n - 1) == 0;
}

// A file may grow by n bytes only within the size its details line gives.
void RequireRoom(std::size_t n, std::int64_t written, std::int64_t limit)
{
    if (static_cast<std::int64_t>(n) > limit - written)
        throw InvalidArchive("the file grows past the " + std::to_string(limit) + " bytes its file-details line gives");
}

// The pending file as the segment reader writes it, counting what it holds.
// A whole chunk of zeros is passed over with a seek, leaving a hole; a piece
// that ends in one is given its size by Finish.
class TBoundedTarget : public TStream {
public:
    TBoundedTarget(TFileStream& file, std::int64_t& written, std::int64_t limit)
        : file_(file), written_(written), limit_(limit)
    {
    }
    std::size_t Write(const void* buffer, std::size_t n) override
    {
        RequireRoom(n, written_, limit_);
        if (n == static_cast<std::size_t>(kChunkSize) && AllZero(buffer, n)) {
            file_.Seek(static_cast<std::int64_t>(n), TSeekOrigin::soCurrent);
            written_ += static_cast<std::int64_t>(n);
            holeAtEnd_ = true;
            return n;
        }
        const std::size_t put = file_.Write(buffer, n);
        written_ += static_cast<std::int64_t>(put);
        holeAtEnd_ = holeAtEnd_ && put == 0;
        return put;
    }
    std::size_t Read(void* buffer, std::size_t n) override { return file_.Read(buffer, n); }
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override { return file_.Seek(offset, origin); }
    void Finish()
    {
        if (holeAtEnd_)
            file_.SetSize(written_);
        holeAtEnd_ = false;
    }

private:
    TFileStream& file_;
    std::int64_t& written_;
    const std::int64_t limit_;
    bool holeAtEnd_ = false;
};

// A small file's data held in memory until it is made behind the run, with
// the bound of its file-details line as TBoundedTarget keeps it.
class TMemoryTarget : public TStream {
public:
    TMemoryTarget(std::string& data, std::int64_t& written, std::int64_t limit)
        : data_(data), written_(written), limit_(limit)
    {
    }
    std::size_t Write(const void* buffer, std::size_t n) override
    {
        RequireRoom(n, written_, limit_);
        data_.append(static_cast<const char*>(buffer), n);
        written_ += static_cast<std::int64_t>(n);
        return n;
    }
    std::size_t Read(void*, std::size_t) override { return 0; }
    std::int64_t Seek(std::int64_t, TSeekOrigin) override { return written_; }

private:
    std::string& data_;
    std::int64_t& written_;
    const std::int64_t limit_;
};

// Files of at most this size whose attributes are known, where nothing
// stood, are made, written and named on a thread of their own while the
// run reads the next ones; at most this many of them, and bytes, wait.
constexpr std::int64_t kBehindFileMax = 64 * 1024;
constexpr std::size_t kBehindJobs = 256;
constexpr std::size_t kBehindBytes = 4 * 1024 * 1024;
// Making and naming a file costs the system more than reading it costs us,
// and two threads in two folders hardly hold each other up.
constexpr std::size_t kBehindThreads = 2;

// A file made behind the run, and what became of it.
struct TBehindFile {
    TFilePlace place;
    std::string data;
    std::string storedName;
    std::string checksum;
    std::string clashTarget;
    std::ptrdiff_t clashIndex = -1;
    const TAttrRecord* record = nullptr;
    TFileOwner owner;
    bool asRoot = false;
    bool madePrivate = false;  // made 0600: an access list or another owner is to come
    const TTargetFolders* folders = nullptr;

    enum class TOutcome { NotRun, Named, MovedOut, Occupied, Failed };
    TOutcome outcome = TOutcome::NotRun;
    TRestoredFile made;                    // Named
    std::unique_ptr<TReplacingFile> file;  // Occupied: the data, for a commit that looks
    std::exception_ptr error;              // Failed
    std::vector<std::string> warnings;
    int xattrError = 0;
    bool halt = false;  // anything but Named: the caller decides what follows
};

// What CommitPending and CommitFile do for such a file where nothing stood;
// whatever else happens is handed back to the run's thread. Its folder is
// seen to lie inside the target once its group is done (KeepGroupInside).
void RunBehind(TBehindFile& f) noexcept
{
    try {
        // Its bytes were held to their checksum before it came here, so it
        // is made with its own permissions, which mostly spares a change of
        // mode; but an access list may give less than those, and another
        // owner may have less than whoever the new file belongs to (a
        // folder's group too, which is seen only once it is made).
        const unsigned mode = f.madePrivate ? 0600 : f.record->mode & 0777;
        auto file = std::make_unique<TReplacingFile>(f.place, false, true, std::string(), mode);
        const int fd = file->Stream().Handle();
        struct stat data {};
        if (::fstat(fd, &data) != 0)
            throw EWriteError(WithReason(f.place.path, SystemErrorText(errno)));
        if (f.asRoot && (data.st_uid != f.owner.uid || data.st_gid != f.owner.gid) && (data.st_mode & 077) != 0) {
            if (::fchmod(fd, 0600) != 0)
                throw EWriteError(WithReason(f.place.path, SystemErrorText(errno)));
            data.st_mode = (data.st_mode & ~07777u) | 0600;
        }
        file->Stream().WriteBuffer(f.data.data(), f.data.size());
        std::string().swap(f.data);
        if (TRestoredFiles::CommitVacant(*file, data, f.place, f.storedName, *f.record, f.owner, f.asRoot, f.checksum,
                                         f.made, f.warnings, f.xattrError)) {
            f.outcome = TBehindFile::TOutcome::Named;
        } else {
            f.file = std::move(file);
            f.outcome = TBehindFile::TOutcome::Occupied;
        }
    } catch (...) {
        f.error = std::current_exception();
        f.outcome = TBehindFile::TOutcome::Failed;
    }
    f.halt = f.outcome != TBehindFile::TOutcome::Named;
}

// Files of one folder, which one look settles.
bool InOneFolder(const TBehindFile& a, const TBehindFile& b)
{
    return a.place.folder == b.place.folder && a.place.contained == b.place.contained;
}

// Once for files of one folder, named behind the walk: where the folder was
// moved out of the target meanwhile, what they put there goes again. A move
// after the look is one the mover could as well have made after the run.
void KeepGroupInside(const std::vector<TBehindFile*>& group) noexcept
{
    const auto named = std::find_if(group.begin(), group.end(), [](const TBehindFile* f) {
        return f->outcome == TBehindFile::TOutcome::Named;
    });
    if (named == group.end() || (*named)->folders->StillInside((*named)->place))
        return;
    for (TBehindFile* f : group) {
        if (f->outcome != TBehindFile::TOutcome::Named)
            continue;
        struct stat st {};
        if (::fstatat(f->place.Dir(), f->place.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            st.st_dev == f->made.dev && st.st_ino == f->made.ino)
            ::unlinkat(f->place.Dir(), f->place.name.c_str(), 0);
        f->outcome = TBehindFile::TOutcome::MovedOut;
        f->halt = true;
    }
}

void MakeBehind(TBehindFile& f) noexcept
{
    RunBehind(f);
    KeepGroupInside({&f});
}

// The chunks of a file's segment also go into its checksum, taken on the
// pipeline's free threads, for as long as they are read into the file.
class TDigestScope {
public:
    TDigestScope(TArchiveWalker& walker, TSha256* digest) : walker_(walker) { walker_.DigestChunks(digest); }
    ~TDigestScope() { walker_.DigestChunks(nullptr); }
    TDigestScope(const TDigestScope&) = delete;
    TDigestScope& operator=(const TDigestScope&) = delete;

private:
    TArchiveWalker& walker_;
};

std::string DigestOf(const std::string& bytes)
{
    TSha256 digest;
    digest.Update(bytes.data(), bytes.size());
    return digest.Final();
}

// A failure while a target is written that the host may pass over: the
// target, not the archive, is at fault.
bool IsTargetFailure(const std::exception& e)
{
    return dynamic_cast<const EWriteError*>(&e) != nullptr || dynamic_cast<const EFCreateError*>(&e) != nullptr ||
           dynamic_cast<const EFOpenError*>(&e) != nullptr || dynamic_cast<const EInOutError*>(&e) != nullptr;
}

// A file whose bytes only its checksum vouches for, closed until it is known.
struct TWaitingFile {
    TReplacingFile::TParked data;
    std::string tempPlace;  // the place in whose folder the data wait
    std::string target;     // the name it takes (the host may have changed it)
    std::string storedName;
    std::string checksum;   // of the bytes written
    std::string clashTarget;
    std::ptrdiff_t clashIndex = -1;
};

class TRestoreRunner {
public:
    TRestoreRunner(const TRestoreOptions& options, const TRunContext& context, TRunReport& report)
        : o_(options),
          state_(context, report),
          targetPath_(NormalizeTargetPath(options.targetPath)),
          folders_(targetPath_),
          decider_(options_, folders_, [this](const TPlaceStat& now) { return IsArchiveVolume(now); }),
          files_(ApplyOptionsOf(options, targetPath_), report.warnings,
                 [this](const TPlaceStat& now) { return IsArchiveVolume(now); })
    {
        options_.targetPath = targetPath_;
        decider_.BeforeLook([this](const std::string& path) {
            if (NamedBehind(path))
                SettleBehind(false);
        });
    }
    ~TRestoreRunner();
    TRestoreRunner(const TRestoreRunner&) = delete;
    TRestoreRunner& operator=(const TRestoreRunner&) = delete;

    bool Run();

private:
    void Walk();
    // Where the run stopped at damage, for the host to tell (and suggest a salvage).
    void NoteStop(const std::string& what);
    // Four bytes of a negative name length, passed over as no entry: damage
    // the restore goes on past, told as a region.
    void NoteStray();
    // Reads the segment marker after an entry's date; false when it is wrong.
    // Only a sound one shows that the file before the entry is complete.
    bool ReadMarker();
    // Throws "Invalid archive type" when the entry's marker was wrong.
    void RequireMarker() const;
    void CheckNothingFollows();
    // Every file that took its name against its record's checksum: one
    // that disagrees decoded soundly to other bytes (a file whose checksum
    // was known, or that had a chunk kept raw, was held to it before), and
    // is told as damage.
    void CheckChecksums();
    // The waiting files take their names in order: held to their records'
    // checksums when checked (one that disagrees is left out as damaged),
    // as they are without, after the files behind the run. quiet: the run
    // has ended, the host is not asked about a failure.
    void SettleWaiting(bool checked, bool quiet);
    // A file whose bytes disagree with its checksum: its data go and what
    // stood under its name stays; told as damage.
    void NotRestoredForChecksum(const std::string& storedName, const std::string& target);
    // An earlier copy of the decision's target waits: what the mode says of
    // it standing there, as it will when this one takes its name after it.
    void AfterWaitingCopy(TRestoreDecision& decision) const;
    // The file takes its name; counted, and kept for the attributes.
    // vacant: nothing stood at place when it was begun (place looked at then).
    // A file took its name: counted, and where it is a copy of a clashing
    // name, noted as the one standing (clashIndex: its clash, -1 the first).
    void Named(const std::string& clashTarget, std::ptrdiff_t clashIndex);
    // A file whose folder was moved out of the target, or that failed to
    // take its name: told (quiet: as a warning, the run has ended).
    void MovedOut(const std::string& name, bool quiet);
    void NotNamed(const std::exception& e, const std::string& name, bool quiet);
    void CommitFile(std::unique_ptr<TReplacingFile> file, TFilePlace place, bool vacant, const std::string& name,
                    const std::string& storedName, const TAttrRecord* record, std::string checksum,
                    const std::string& clashTarget, std::ptrdiff_t clashIndex, bool quiet);
    void FileEntry(const std::string& storedName, std::int32_t date);
    // Into one folder without the stored folders, a second entry of a name
    // met before: noted in the report. A dry run writes nothing, so there the
    // decision is made as if the first one had been written.
    void NoteClash(TRestoreDecision& decision);
    // The file-details list: its first piece, a later one, its end.
    void BeginDetails();
    void ReadDetails();
    void EndDetails();
    // The attributes entry read from the end of lastVolume before the walk,
    // when it can be.
    void ReadAttributesFirst(const std::string& lastVolume, std::int32_t fileCount);
    // Waits for the entry read first, before anything uses what it says.
    void KnowAttributes();
    // The bytes of the entry the walk met, read back; throws where they
    // could not be set aside.
    std::string AttributesSetAside();
    // The attributes entry: its data gathered, across volumes too, and
    // applied once the end-of-archive record was read.
    void ReadAttributes();
    void EndOfArchive();
    // What the file in hand may grow to: the size its details line gives.
    std::int64_t LimitFor(const std::string& storedName);
    // The place of the file in hand, its folder made; false after reporting
    // why there is none.
    bool MakePlace(const std::string& storedName, TFilePlace& place);
    void WriteFirstSegment(const std::string& storedName, const TFilePlace& place, const TPlaceStat& now);
    // The segment in hand into the pending file, on disk or in memory;
    // false when it was dropped at damage.
    bool ReadIntoPending();
    void ContinuationRecord(const std::string& name);
    // The host's FileRestored and the stored date, after every segment written.
    void FinishSegment();
    void CommitPending();
    // The file in hand, held in memory, to the thread behind the run once
    // held to its checksum.
    void SubmitBehind();
    // The files made behind the run that are done, in order: counted, or
    // their failures told as CommitFile tells them.
    void TakeBehind(std::vector<TBehindFile> done, bool quiet);
    // Waits for every file behind the run and takes them.
    void SettleBehind(bool quiet);
    // SettleBehind, true when one of those files stopped the run.
    bool StoppedBehind();
    // Whether path, or a folder above it, is the name of a file still to be
    // named behind the run.
    bool NamedBehind(const std::string& path) const;
    // Whether the file in hand may be made behind the run.
    bool GoesBehind(const TFilePlace& place, const TPlaceStat& now) const;
    // Drops the file in hand and its data.
    void DropPending();
    bool IsArchiveVolume(const TPlaceStat& now) const;
    // Passes over the rest of the segment in hand.
    void SkipData();
    // Reports an entry that is passed over and skips its data.
    void PassOver(TFailureKind kind, const std::string& message);
    // Asks the host about a failed entry; false when the run stops.
    bool Skipped(TFailureKind kind, const std::string& name, const std::string& message);
    // A failure while the target in hand was written: passed over when the
    // host skips it, else the end of the run.
    void TargetFailed(const std::exception& e, const std::string& name, bool skipData);
    // A damaged chunk of the file in hand: true when the host skips the
    // file (its data go nowhere, the damage is noted), false to stop.
    bool DamagedFileSkipped();

    const TRestoreOptions& o_;
    TRestoreOptions options_ = o_;  // with the normalised target path
    TRunState state_;
    const std::string targetPath_;
    TTargetFolders folders_;
    TRestoreDecider decider_;
    // The checksum of the file in hand. Before the walker: chunks read ahead
    // may still point at it while the walker goes.
    TSha256 fileHash_;
    std::unique_ptr<TArchiveWalker> walker_;
    std::unique_ptr<TSegmentReader> segments_;
    TFileIdSet archiveVolumes_;  // as they were before the run
    std::int32_t date_ = 0;      // of the file in hand, given back after every piece
    bool markerOk_ = true;       // of the entry in hand
    std::int32_t headerTotal_ = 0;
    std::size_t entries_ = 0;    // entries met, the details list among them
    // The details list's lines while it is read (a list that is damaged or
    // passes a bound is dropped: it then bounds nothing), and once it is read.
    TDetailsLines detailsLines_;
    std::unique_ptr<TDetailsLineSink> detailsSink_;
    bool inDetails_ = false;  // the list is the entry in hand
    std::size_t fileIndex_ = 0;  // of the next file entry, among the list's lines
    std::int64_t limit_ = kNoLimit;  // of the file in hand
    // The file being restored, from its first segment until it is complete,
    // and the name it will take.
    std::unique_ptr<TReplacingFile> pending_;
    TFilePlace pendingPlace_;
    bool pendingVacant_ = false;  // nothing stood at its place when it was begun
    const TAttrRecord* pendingRecord_ = nullptr;  // its attributes, when known before its commit
    std::string pendingName_;
    std::string storedName_;
    std::int64_t pendingBytes_ = 0;
    bool pendingUnchecked_ = false;  // a chunk of it was kept raw
    // The file in hand held in memory, to be made behind the run.
    bool pendingInMemory_ = false;
    std::string pendingData_;
    // Files waiting for the attributes entry's checksums, in order, and
    // their targets with the date of the last copy waiting for each.
    std::vector<TWaitingFile> waiting_;
    std::unordered_map<std::string, std::int32_t> waitingTargets_;
    struct TFirstOfName {
        std::string storedName;
        std::int32_t date = 0;
        bool writes = false;
        bool standing = false;  // its copy took the name and no later one replaced it
    };
    std::map<std::string, TFirstOfName> targetsMet_;  // without full paths: target -> first entry
    // The entry in hand among them: its target, and its clash (-1: the first
    // of its name). The report tells what happened only once it took its name.
    std::string clashTarget_;
    std::ptrdiff_t clashIndex_ = -1;
    // Every file restored, and the attributes it gets.
    TRestoredFiles files_;
    // The attributes entry as read first, and the size and digest of its bytes.
    std::vector<TAttrRecord> known_;
    std::size_t knownSize_ = 0;
    std::string knownDigest_;
    bool inAttributes_ = false;
    bool attributesMet_ = false;  // the walk met the entry
    bool attributesSound_ = false;
    // The entry as the walk meets it: its size and digest as it goes, and
    // its bytes set aside (on disk past a few hundred KiB), which are read
    // back only where it is not the entry read first. None: they could not
    // be set aside, for attributesFault_.
    std::size_t attributesSize_ = 0;
    TSha256 attributesDigest_;
    std::unique_ptr<TSpoolFile> attributesBytes_;
    std::string attributesFault_;
    // Small files are made behind the run where the host does not take
    // them, their attributes are known, and there is a core to spare.
    bool behindAllowed_ = false;
    const uid_t runUid_ = ::geteuid();  // whom a new file belongs to, but for a folder's group
    const gid_t runGid_ = ::getegid();
    bool settling_ = false;
    std::unordered_set<std::string> namesBehind_;  // of the files behind the run, until taken
    // Last: stopped before what its files use goes.
    std::unique_ptr<TWriteBehind<TBehindFile>> behind_;
    std::thread attributesReader_;  // joined by the destructor at the latest
};

}  // namespace

bool RunRestore(const TRestoreOptions& options, const TRunContext& context, TRunReport& report)
{
    if (options.salvage)
        return RunSalvageRestore(options, context, report);
    TRestoreRunner runner(options, context, report);
    return runner.Run();
}

namespace {

bool TRestoreRunner::Run()
{
    state_.Begin();
    TRunCounts& counts = state_.Counts();
    counts.filesDone = 0;
    state_.CountsChanged();
    if (!TArchiveReader::IsStreamName(o_.archiveName) && !FileExists(o_.archiveName))
        return false;

    walker_ = std::make_unique<TArchiveWalker>(o_.archiveName, o_.inStream, state_.Codec());
    segments_ = std::make_unique<TSegmentReader>(*walker_, state_);
    segments_->OnDamage([this] { return DamagedFileSkipped(); });
    std::string lastVolume;
    if (!walker_->Reader().FromHostStream())
        archiveVolumes_ = ExistingVolumeIds(o_.archiveName, &lastVolume);
    const TArchiveHeader header = walker_->ReadHeader();
    headerTotal_ = header.totalSize;
    const TTotalSize total = HeaderTotalSays(header.totalSize);
    counts.totalSize = total.bytes;
    counts.totalAtLeast = total.atLeast;
    counts.fileCount = header.fileCount;
    counts.bytesProcessed = 0;
    state_.CountsChanged();
    // A dry run writes nothing; a host's stream may hold more than the
    // archive, and a pipe cannot be read from its end. The entry is read on
    // a thread of its own while the walk reads the file-details list.
    if (!o_.dryRun && !walker_->Reader().FromHostStream())
        attributesReader_ = std::thread([this, lastVolume, count = header.fileCount] {
            ReadAttributesFirst(lastVolume, count);
        });

    try {
        // However the walk ends, what settles after it knows the entry read first.
        struct TKnowAtEnd {
            TRestoreRunner& runner;
            ~TKnowAtEnd() { runner.KnowAttributes(); }
        } knowAtEnd{*this};
        Walk();
    } catch (const EReadError& e) {
        NoteStop(std::string("the archive ends early: ") + e.what());
        DropPending();
        SettleWaiting(false, true);
        throw;
    } catch (const EBackupError& e) {
        if (e.Code() == TErrorCode::InvalidArchive)
            NoteStop(e.what());
        DropPending();
        SettleWaiting(false, true);
        throw;
    } catch (...) {
        DropPending();
        SettleWaiting(false, true);
        throw;
    }
    if (state_.ErrorCode() == TErrorCode::CompressionError || state_.ErrorCode() == TErrorCode::InvalidArchive)
        NoteStop(ErrorCodeMessage(state_.ErrorCode()));
    // A file still pending was cut short by a cancel or a failure; those
    // waiting were complete, and no checksum came to hold them to.
    DropPending();
    SettleBehind(false);
    SettleWaiting(false, true);
    state_.Report().volumes = walker_->Reader().VolumesOpened();
    walker_->Reader().Close();

    TRunReport& report = state_.Report();
    if (!report.skipped.empty() && state_.ErrorCode() == TErrorCode::None) {
        // The run went on past them: they fail it only now.
        const std::size_t n = report.skipped.size();
        std::string detail;
        if (state_.Events().ShowsEntryFailures()) {
            detail = n == 1 ? "1 entry could not be restored" : std::to_string(n) + " entries could not be restored";
        } else {
            for (std::size_t i = 0; i < n && i < kListedEntryErrors; ++i)
                detail += (i == 0 ? "" : "; ") + report.skipped[i].message;
            if (n > kListedEntryErrors)
                detail += "; and " + std::to_string(n - kListedEntryErrors) + " more";
        }
        state_.SetError(TErrorCode::CannotReadFile, std::move(detail));
    }
    report.completed = state_.ErrorCode() == TErrorCode::None && state_.Continues();
    // Only a whole restore is 100%: a failed or cancelled one stays where it stopped.
    state_.Progress({}, report.completed ? 100 : (counts.totalSize > 0 ? std::min<std::uint8_t>(ProgressPercent(counts), 99) : 0));
    return report.completed;
}

void TRestoreRunner::Walk()
{
    for (;;) {
        const TEntryHead head = walker_->NextHead();
        // The file-details list that comes first is read meanwhile.
        if (head.kind != TEntryKind::File || entries_ != 0 || head.name != kFileListName)
            KnowAttributes();
        if (head.kind != TEntryKind::Continuation)
            EndDetails();
        if (head.kind == TEntryKind::Continuation) {
            ContinuationRecord(head.name);
        } else if (head.kind == TEntryKind::End) {
            inAttributes_ = false;
            CheckNothingFollows();
            CommitPending();
            SettleBehind(false);
            EndOfArchive();
            break;
        } else if (head.kind == TEntryKind::NoEntry) {
            NoteStray();
        } else if (head.kind == TEntryKind::File) {
            inAttributes_ = false;
            const std::int32_t date = walker_->ReadDate();
            markerOk_ = ReadMarker();
            if (markerOk_)
                CommitPending();
            else
                DropPending();  // damage follows it: it may be incomplete
            if (!state_.Continues())
                break;
            FileEntry(head.name, date);
        }
        if (!state_.Continues())
            break;
    }
}

void TRestoreRunner::NoteStop(const std::string& what)
{
    TDamageReport& damage = state_.Report().damage;
    damage.stopVolume = walker_->Reader().VolumeFileName();
    damage.stopEntry = state_.currentFile;
    damage.stopWhat = what;
    try {
        damage.stopOffset = walker_->Stream().Position();
    } catch (const Exception&) {
        damage.stopOffset = -1;  // a stream that cannot tell, or no volume open
    }
}

void TRestoreRunner::NoteStray()
{
    std::int64_t at = -1;
    try {
        at = walker_->Stream().Position() - 4;
    } catch (const Exception&) {
    }
    std::vector<TDamagedRegion>& regions = state_.Report().damage.regions;
    const std::string& volume = walker_->Reader().VolumeFileName();
    if (!regions.empty() && regions.back().volume == volume && at >= 0 &&
        regions.back().offset + regions.back().length == at) {
        regions.back().length += 4;
        return;
    }
    regions.push_back({volume, at, 4, "bytes that belong to no entry were passed over"});
}

bool TRestoreRunner::ReadMarker()
{
    return walker_->ReadMarker();
}

void TRestoreRunner::RequireMarker() const
{
    if (!markerOk_)
        throw InvalidArchive();
}

void TRestoreRunner::CheckNothingFollows()
{
    // A host's stream may carry more than the archive; a volume file may not.
    if (walker_->Reader().FromHostStream())
        return;
    TStream& s = walker_->Stream();
    if (s.Position() < s.Size())
        throw InvalidArchive(walker_->Reader().VolumeFileName() + ": data follow the end-of-archive record");
}

bool TRestoreRunner::IsArchiveVolume(const TPlaceStat& now) const
{
    if (!now.resolves)
        return false;
    const TFileId id{now.target.st_dev, now.target.st_ino};
    return archiveVolumes_.Contains(id) || (walker_ && walker_->Reader().VolumeIds().Contains(id));
}

void TRestoreRunner::SkipData()
{
    RequireMarker();
    segments_->ReadChunks(nullptr, false);
}

void TRestoreRunner::FileEntry(const std::string& storedName, std::int32_t date)
{
    date_ = date;
    const bool first = entries_++ == 0;
    if (storedName == kFileListName) {
        // The file-details list is never written to disk. Only one that
        // comes first is the archive's list.
        state_.currentFile = storedName;
        if (first)
            BeginDetails();
        else
            SkipData();
        return;
    }
    if (storedName == kAttributesName) {
        // Never a file: what it says is applied at the end.
        state_.currentFile = storedName;
        RequireMarker();
        inAttributes_ = true;
        attributesMet_ = true;
        attributesSound_ = true;
        attributesSize_ = 0;
        (void)attributesDigest_.Final();  // starts over
        attributesBytes_ = std::make_unique<TSpoolFile>();
        attributesFault_.clear();
        ReadAttributes();
        return;
    }
    limit_ = LimitFor(storedName);
    TRestoreDecision decision = decider_.Decide(storedName, date);
    if (!state_.Continues())
        return;  // a file named behind the run before the look failed, and the run stopped there
    NoteClash(decision);
    AfterWaitingCopy(decision);
    state_.currentFile = decision.target;
    if (decision.RefusedOutright()) {
        PassOver(TFailureKind::Refused, decision.reason);
        return;
    }
    // The host is asked with what the mode and the filter say; a place that
    // cannot take the file is found again below, where the run meets it.
    bool doRestore = decision.action != TRestoreAction::Skip;
    state_.Events().RestoreFile(decision, state_.currentFile, doRestore);
    if (!doRestore || o_.dryRun) {
        // A file that is not restored has no pending data, so its pieces in
        // later volumes are passed over too.
        SkipData();
        return;
    }
    // A folder made now may take the name of a file still to be named
    // behind the run: that file takes it first, as it would have.
    const bool seen = decision.placeSeen && state_.currentFile == decision.target;
    if (!seen && NamedBehind(state_.currentFile)) {
        SettleBehind(false);
        if (!state_.Continues())
            return;
    }
    TFilePlace place;
    if (!MakePlace(storedName, place))
        return;
    // In a folder this run made, nothing stood before; what stands there at
    // the end is looked at before the file takes its name. Where the host
    // kept the target, what the decision saw there is what stands there.
    const TPlaceStat now = place.madeByRun ? TPlaceStat{} : seen ? decision.seen : StatPlace(place);
    if (IsArchiveVolume(now)) {
        PassOver(TFailureKind::Refused,
                 CannotRestoreMessage(state_.currentFile, "it would overwrite the archive being restored"));
        return;
    }
    WriteFirstSegment(storedName, place, now);
}

void TRestoreRunner::NoteClash(TRestoreDecision& decision)
{
    clashTarget_.clear();
    clashIndex_ = -1;
    if (o_.fullPath || targetPath_.empty() || decision.RefusedOutright() || decision.cause == TDecisionCause::Filter)
        return;
    const auto [first, isFirst] = targetsMet_.try_emplace(
        decision.target, TFirstOfName{decision.storedName, decision.date, decision.Writes(), false});
    clashTarget_ = decision.target;
    if (isFirst)
        return;
    if (o_.dryRun && first->second.writes && decision.cause != TDecisionCause::Place &&
        decision.cause != TDecisionCause::Volume) {
        // What the mode would say of the first copy standing there.
        const bool writes = WritesOverEarlierCopy(o_.mode, first->second.date, decision.date);
        decision.action = writes ? TRestoreAction::Replace : TRestoreAction::Skip;
        decision.cause = writes ? TDecisionCause::None : TDecisionCause::Mode;
        decision.reason = writes ? std::string() : EarlierCopyKeptReason(o_.mode);
    }
    first->second.writes = first->second.writes || decision.Writes();
    // A dry run tells what it decided; a run, what stands there (CommitPending
    // turns the second copy's flag on once it took the name).
    TNameClash clash{decision.target, first->second.storedName, decision.storedName,
                     o_.dryRun && decision.Writes(), o_.dryRun ? first->second.writes : first->second.standing};
    state_.Report().clashes.push_back(std::move(clash));
    clashIndex_ = static_cast<std::ptrdiff_t>(state_.Report().clashes.size()) - 1;
}

bool TRestoreRunner::MakePlace(const std::string& storedName, TFilePlace& place)
{
    // Mostly the folder opened when the entry was looked at, or the last one.
    const TTargetFolders::TResult where = folders_.Place(state_.currentFile, true);
    switch (where.state) {
    case TTargetFolders::TState::Open:
        place = where.place;
        return true;
    case TTargetFolders::TState::LinkOut:
        // A name the host gave, below the chosen folder.
        PassOver(TFailureKind::Refused,
                 CannotRestoreMessage(storedName, "\"" + PrintableText(where.where) +
                                                      "\" is a link that leads out of the target folder"));
        return false;
    case TTargetFolders::TState::MovedOut:
        PassOver(TFailureKind::Refused, CannotRestoreMessage(storedName, kMovedOut));
        return false;
    case TTargetFolders::TState::Missing:
    case TTargetFolders::TState::Failed:
        break;
    }
    const std::string why = "cannot create folder \"" + PrintableText(where.where) + "\": " + SystemErrorText(where.error);
    // The target folder itself (or a folder above it) cannot be made: no
    // entry can be restored, so the run ends here.
    if (!targetPath_.empty() && where.rootFailed) {
        state_.Fail(TErrorCode::CannotReadFile, "Cannot restore into \"" + PrintableText(targetPath_) + "\": " + why);
        return false;
    }
    PassOver(TFailureKind::Refused, CannotRestoreMessage(storedName, why));
    return false;
}

bool TRestoreRunner::Skipped(TFailureKind kind, const std::string& name, const std::string& message)
{
    // The files before this one are told about first; where one of them
    // stopped the run, this one is not asked about and fails nothing more.
    if (StoppedBehind())
        return true;
    return state_.EntryFailed(kind, name, message) == TFailureAction::Skip;
}

void TRestoreRunner::PassOver(TFailureKind kind, const std::string& message)
{
    if (!Skipped(kind, state_.currentFile, message)) {
        state_.Fail(TErrorCode::CannotReadFile, message);
        return;
    }
    if (state_.Continues())
        SkipData();
}

void TRestoreRunner::TargetFailed(const std::exception& e, const std::string& name, bool skipData)
{
    const std::string message = Concerning(name, e.what());
    if (state_.Continues() && IsTargetFailure(e) && Skipped(TFailureKind::WriteFailed, name, message)) {
        if (skipData && state_.Continues())
            SkipData();
        return;
    }
    if (!IsTargetFailure(e) && dynamic_cast<const EAbort*>(&e) == nullptr)
        NoteStop(e.what());
    state_.Fail(TErrorCode::CannotReadFile, message);
}

bool TRestoreRunner::DamagedFileSkipped()
{
    // The volume, not an offset: the stream stands past the chunks read ahead.
    if (StoppedBehind())
        return true;  // the run stopped at a file before it: this one is dropped
    const std::string why =
        "a chunk of its data is damaged (in " + ExtractFileName(walker_->Reader().VolumeFileName()) + ")";
    if (!Skipped(TFailureKind::Damaged, state_.currentFile, Concerning(state_.currentFile, why)))
        return false;
    TDamagedEntry entry;
    entry.name = storedName_;
    entry.why = why;
    state_.Report().damage.entries.push_back(std::move(entry));
    return true;
}

void TRestoreRunner::WriteFirstSegment(const std::string& storedName, const TFilePlace& place, const TPlaceStat& now)
{
    // The previous file took its name before this entry was read: the name
    // is this one's from here, for the damage a skip notes. Whether its
    // folder still lies inside the target is seen before it takes its name:
    // until then it has a hidden name of its own, which goes with it.
    storedName_ = storedName;
    pendingRecord_ = files_.RecordOf(storedName);
    try {
        CheckReplaceable(now, state_.currentFile);
        RequireMarker();
        pendingBytes_ = 0;
        pendingUnchecked_ = false;
        (void)fileHash_.Final();  // starts over
        pendingData_.clear();
        pendingInMemory_ = GoesBehind(place, now);
        if (!pendingInMemory_)
            pending_ = std::make_unique<TReplacingFile>(place, now.present, true);
        if (!ReadIntoPending()) {
            DropPending();  // skipped at damage: the partial data go
            return;
        }
    } catch (const std::exception& e) {
        // The partial data go; an existing target is untouched. The walker
        // knows how far the segment was read, so the rest of it can still
        // be passed over.
        DropPending();
        TargetFailed(e, state_.currentFile, true);
        return;
    }
    if (!state_.Continues()) {
        if (state_.ErrorCode() == TErrorCode::CompressionError)
            state_.SetErrorDetail(state_.currentFile + ": a chunk of its data is damaged");
        DropPending();
        return;  // damaged or cancelled: not restored
    }
    pendingPlace_ = place;
    pendingVacant_ = !now.present;
    pendingName_ = state_.currentFile;
    FinishSegment();
}

bool TRestoreRunner::ReadIntoPending()
{
    std::optional<TMemoryTarget> inMemory;
    std::optional<TBoundedTarget> onDisk;
    if (pendingInMemory_) {
        inMemory.emplace(pendingData_, pendingBytes_, limit_);
    } else {
        TFileStream& file = pending_->Stream();
        file.Seek(0, TSeekOrigin::soEnd);
        onDisk.emplace(file, pendingBytes_, limit_);
    }
    TStream& target = inMemory ? static_cast<TStream&>(*inMemory) : *onDisk;
    const TDigestScope digest(*walker_, &fileHash_);
    const std::int64_t stored = segments_->StoredChunks();
    segments_->ReadChunks(&target, true, true);
    pendingUnchecked_ = pendingUnchecked_ || segments_->StoredChunks() != stored;
    if (segments_->DroppedTarget())
        return false;
    if (state_.Continues() && onDisk)
        onDisk->Finish();
    return true;
}

void TRestoreRunner::ContinuationRecord(const std::string& name)
{
    if (!walker_->ChangeVolume(name, [this](std::uint16_t diskId, std::string& volume) {
            return state_.RequestVolume(diskId, volume);
        }))
        return;  // refused: the loop ends and the interrupted file is dropped
    if (inDetails_) {
        segments_->ReadMarker();
        ReadDetails();
        return;
    }
    if (inAttributes_) {
        segments_->ReadMarker();
        ReadAttributes();
        return;
    }
    if (pending_ == nullptr && !pendingInMemory_) {
        // Nothing is being restored (a skipped file, or a continuation with
        // no file before it): pass the piece over.
        segments_->ReadSegment(nullptr, false);
        return;
    }
    // Damage here leaves the run as an exception; the pending file goes with
    // it. A target that cannot be written (a full disk) fails its entry.
    segments_->ReadMarker();
    try {
        if (!ReadIntoPending()) {
            DropPending();  // skipped at damage; its later pieces pass over
            return;
        }
    } catch (const std::exception& e) {
        if (!IsTargetFailure(e))
            throw;
        DropPending();
        TargetFailed(e, pendingName_, true);
        return;
    }
    if (!state_.Continues()) {
        if (state_.ErrorCode() == TErrorCode::CompressionError)
            state_.SetErrorDetail(state_.currentFile + ": a chunk of its data is damaged");
        return;
    }
    FinishSegment();
}

void TRestoreRunner::BeginDetails()
{
    RequireMarker();
    inDetails_ = true;
    detailsSink_ = std::make_unique<TDetailsLineSink>(detailsLines_);
    ReadDetails();
}

void TRestoreRunner::ReadDetails()
{
    while (detailsSink_) {
        const TChunkView* chunk = walker_->NextChunk();
        if (chunk == nullptr) {
            state_.Pump();  // after the end-of-segment record too
            return;
        }
        if (chunk->verdict == TChunkVerdict::BadLength)
            throw InvalidArchive();
        bool kept = chunk->verdict == TChunkVerdict::Sound;
        try {
            if (kept)
                detailsSink_->WriteBuffer(chunk->data, chunk->size);
        } catch (const EBackupError&) {
            kept = false;  // past a bound
        }
        if (!kept) {
            // A list the files cannot be held to: they go without bounds.
            detailsSink_.reset();
            detailsLines_.clear();
        }
        state_.Pump();
        if (!state_.Continues()) {
            walker_->StopAfterChunk();
            return;
        }
    }
    SkipData();
}

void TRestoreRunner::ReadAttributes()
{
    while (const TChunkView* chunk = walker_->NextChunk()) {
        if (chunk->verdict == TChunkVerdict::BadLength)
            throw InvalidArchive();
        if (chunk->verdict != TChunkVerdict::Sound || attributesSize_ + chunk->size > kMaxAttributesEntry)
            attributesSound_ = false;
        if (attributesSound_) {
            attributesSize_ += chunk->size;
            attributesDigest_.Update(chunk->data, chunk->size);
            try {
                if (attributesBytes_)
                    attributesBytes_->Append(chunk->data, chunk->size);
            } catch (const EStreamError& e) {
                // Needed only where the entry is not the one read first.
                attributesBytes_.reset();
                attributesFault_ = e.what();
            }
        }
        state_.Pump();
        if (!state_.Continues()) {
            walker_->StopAfterChunk();
            return;
        }
    }
}

std::string TRestoreRunner::AttributesSetAside()
{
    if (!attributesBytes_)
        throw EBackupError("The attributes entry could not be set aside: " + attributesFault_);
    std::string bytes(attributesSize_, '\0');
    attributesBytes_->SetPosition(0);
    attributesBytes_->ReadBuffer(bytes.data(), bytes.size());
    attributesBytes_.reset();
    return bytes;
}

void TRestoreRunner::KnowAttributes()
{
    if (!attributesReader_.joinable())
        return;
    attributesReader_.join();
    behindAllowed_ = !known_.empty() && !state_.Events().TakesRestoredFiles() &&
                     state_.Codec().Pipeline().Threads() > 1;
}

// On its own thread: it touches nothing the walk does until KnowAttributes.
void TRestoreRunner::ReadAttributesFirst(const std::string& lastVolume, std::int32_t fileCount)
{
    // How far from the end the entry is looked for: about 50 bytes a file
    // are usual, and an archive without the entry is read back this far.
    constexpr std::int64_t kLookBack = 4 << 20, kLookBackPerFile = 256;
    try {
        TFileStream volume(lastVolume, lastVolume == o_.archiveName ? TFileStream::TMode::OpenRead
                                                                    : TFileStream::TMode::OpenReadNoFollow);
        const std::optional<TFileId> id = FileIdOfHandle(volume.Handle());
        if (!id || !archiveVolumes_.Contains(*id))
            return;
        std::optional<std::string> bytes =
            ReadAttributesAtEnd(volume, kLookBack + kLookBackPerFile * std::max<std::int64_t>(fileCount, 0));
        if (!bytes)
            return;
        known_ = DecodeAttributes(*bytes);
        knownSize_ = bytes->size();
        knownDigest_ = DigestOf(*bytes);
        bytes.reset();  // before what the records need besides
        files_.Know(&known_);
    } catch (const std::exception&) {
        // Read where the walk meets it, as from a pipe.
        known_.clear();
        knownSize_ = 0;
        knownDigest_.clear();
    }
}

void TRestoreRunner::EndOfArchive()
{
    if (o_.dryRun || !state_.Continues())
        return;
    // The entry the walk met: the one read first when it is the same bytes.
    const std::vector<TAttrRecord>* met = nullptr;
    std::vector<TAttrRecord> records;
    std::optional<std::string> damaged;
    if (attributesSound_ && !knownDigest_.empty() && attributesSize_ == knownSize_ &&
        attributesDigest_.Final() == knownDigest_) {
        met = &known_;
    } else if (attributesMet_) {
        // Damaged from its first chunk on, it is as damaged as one that
        // breaks off later: the files do not go without a word.
        try {
            if (!attributesSound_)
                throw EBackupError("The attributes entry is damaged");
            records = DecodeAttributes(AttributesSetAside());
            met = &records;
        } catch (const std::exception& e) {
            damaged = e.what();
        }
    }
    attributesBytes_.reset();
    if (damaged) {
        // The files stay private: nothing says what they should be. Those
        // given what the entry read first says go back to private too.
        state_.Report().warnings.push_back(*damaged + "; the restored files are left private");
        bool given = false;
        for (TRestoredFile& file : files_.Files()) {
            given = given || file.given;
            file.fallbackMode = file.given ? 0600 : -1;
        }
        files_.Settle(nullptr);
        SettleWaiting(false, false);
        if (given)
            files_.Finish();
        return;
    }
    files_.Settle(met);
    SettleWaiting(met != nullptr, false);
    if (met != nullptr)
        CheckChecksums();
    files_.Finish();
}

void TRestoreRunner::CheckChecksums()
{
    TDamageReport& damage = state_.Report().damage;
    for (const TRestoredFile& file : files_.Files()) {
        if (file.record == nullptr || file.record->checksum.size() != kSha256Size || file.Checksum().empty())
            continue;
        if (file.record->checksum == file.Checksum()) {
            ++damage.checksummed;
            continue;
        }
        // Every chunk of it passed its own check: only a stream that decodes
        // soundly to other bytes gets here.
        TDamagedEntry entry;
        entry.name = file.StoredName();
        entry.why = kChecksumDisagrees;
        entry.writtenAs = file.target;
        entry.checksumFails = true;
        damage.entries.push_back(std::move(entry));
        state_.Report().warnings.push_back(PrintableText(file.target) + ": " + kChecksumDisagrees +
                                           "; the archive is damaged there");
    }
    damage.checksums = TChecksumState::Checked;
}

void TRestoreRunner::SettleWaiting(bool checked, bool quiet)
{
    SettleBehind(quiet);
    std::vector<TWaitingFile> waiting;
    waiting.swap(waiting_);
    waitingTargets_.clear();
    for (std::size_t i = 0; i < waiting.size(); ++i) {
        TWaitingFile& w = waiting[i];
        state_.currentFile = w.target;
        std::unique_ptr<TReplacingFile> file;
        TFilePlace place;
        try {
            const TTargetFolders::TResult temp = folders_.Place(w.tempPlace, false);
            if (temp.state != TTargetFolders::TState::Open)
                throw EFOpenError(w.data.tempPath, ENOENT);
            place = temp.place;
            file = TReplacingFile::Resume(place, w.data);
        } catch (const std::exception& e) {
            // Its data are gone from where they waited: not restored.
            if (quiet || !state_.Continues())
                state_.Report().warnings.push_back(Concerning(w.target, e.what()));
            else
                TargetFailed(e, w.target, false);
            continue;
        }
        const TAttrRecord* record = checked ? files_.RecordOf(w.storedName) : nullptr;
        if (record != nullptr && record->checksum.size() == kSha256Size && record->checksum != w.checksum) {
            // Changed where no chunk check sees it.
            file.reset();
            NotRestoredForChecksum(w.storedName, w.target);
            continue;
        }
        CommitFile(std::move(file), place, false, w.target, w.storedName, record, std::move(w.checksum),
                   w.clashTarget, w.clashIndex, quiet || !state_.Continues());
    }
}

void TRestoreRunner::NotRestoredForChecksum(const std::string& storedName, const std::string& target)
{
    TDamagedEntry entry;
    entry.name = storedName;
    entry.why = kChecksumDisagrees;
    entry.checksumFails = true;
    state_.Report().damage.entries.push_back(std::move(entry));
    state_.Report().skipped.push_back(
        {TFailureKind::Damaged, target, Concerning(target, std::string(kChecksumDisagrees) + "; it was not restored")});
}

void TRestoreRunner::AfterWaitingCopy(TRestoreDecision& decision) const
{
    if (waitingTargets_.empty() || decision.RefusedOutright() || decision.cause == TDecisionCause::Filter ||
        decision.cause == TDecisionCause::Place || decision.cause == TDecisionCause::Volume)
        return;
    const auto it = waitingTargets_.find(decision.target);
    if (it == waitingTargets_.end())
        return;
    const bool writes = WritesOverEarlierCopy(o_.mode, it->second, decision.date);
    decision.action = writes ? TRestoreAction::Replace : TRestoreAction::Skip;
    decision.cause = writes ? TDecisionCause::None : TDecisionCause::Mode;
    decision.reason = writes ? std::string() : EarlierCopyKeptReason(o_.mode);
}

void TRestoreRunner::EndDetails()
{
    if (!inDetails_)
        return;
    inDetails_ = false;
    if (!detailsSink_)
        return;
    detailsSink_->Finish();
    const TTotalSize total = ArchiveTotal(headerTotal_, DetailsListTotal(detailsLines_, detailsSink_->Bytes()));
    detailsSink_.reset();
    TRunCounts& counts = state_.Counts();
    if (total.bytes != counts.totalSize || total.atLeast != counts.totalAtLeast) {
        counts.totalSize = total.bytes;
        counts.totalAtLeast = total.atLeast;
        state_.CountsChanged();
    }
}

std::int64_t TRestoreRunner::LimitFor(const std::string& storedName)
{
    const std::size_t index = fileIndex_++;
    if (index >= detailsLines_.size() || !DetailsLineNames(detailsLines_[index], storedName))
        return kNoLimit;
    return DetailsLineSize(detailsLines_[index]).value_or(kNoLimit);
}

void TRestoreRunner::FinishSegment()
{
    // The host gets its own stream on the file being written (the target
    // name is in target); the date goes to whatever stream it leaves there,
    // which is then closed. The restore's own handle stays open. A file
    // whose attributes are known gets its time from them at its commit.
    if (pendingInMemory_) {
        pendingName_ = state_.currentFile;
        return;
    }
    if (!state_.Events().TakesRestoredFiles()) {
        if (pendingRecord_ == nullptr)
            (void)FileSetDate(pending_->Stream().Handle(), date_);
        pendingName_ = state_.currentFile;
        return;
    }
    std::unique_ptr<TFileStream> stream = pending_->Duplicate();
    state_.Events().FileRestored(state_.currentFile, stream);
    if (stream != nullptr)
        (void)FileSetDate(stream->Handle(), date_);
    // The host may have renamed the target.
    pendingName_ = state_.currentFile;
}

void TRestoreRunner::CommitPending()
{
    if (pendingInMemory_) {
        SubmitBehind();
        return;
    }
    if (pending_ == nullptr)
        return;
    // The files before it take their names first; where one of them
    // stopped the run, this one goes.
    if (StoppedBehind()) {
        pending_.reset();
        return;
    }
    std::unique_ptr<TReplacingFile> file = std::move(pending_);
    TFilePlace place = std::move(pendingPlace_);
    std::string checksum = fileHash_.Final();
    // With the attributes entry read first, a file is held to its checksum
    // before it takes its name: one that disagrees never replaces anything.
    if (pendingRecord_ != nullptr && pendingRecord_->checksum.size() == kSha256Size &&
        pendingRecord_->checksum != checksum) {
        file.reset();
        NotRestoredForChecksum(storedName_, pendingName_);
        return;
    }
    if ((pendingUnchecked_ && knownDigest_.empty()) || waitingTargets_.count(pendingName_) != 0) {
        // Only its checksum at the archive's end vouches for it, or an
        // earlier copy of its target waits: it waits for the end too.
        try {
            TWaitingFile w{file->Park(), place.path, pendingName_, storedName_, std::move(checksum), clashTarget_,
                           clashIndex_};
            waitingTargets_[pendingName_] = date_;
            waiting_.push_back(std::move(w));
        } catch (const std::exception& e) {
            TargetFailed(e, pendingName_, false);
        }
        return;
    }
    CommitFile(std::move(file), std::move(place), pendingVacant_, pendingName_, storedName_, pendingRecord_,
               std::move(checksum), clashTarget_, clashIndex_, false);
}

void TRestoreRunner::CommitFile(std::unique_ptr<TReplacingFile> file, TFilePlace place, bool vacant,
                                const std::string& name, const std::string& storedName, const TAttrRecord* record,
                                std::string checksum, const std::string& clashTarget, std::ptrdiff_t clashIndex,
                                bool quiet)
{
    try {
        // The host may have renamed the target.
        if (name != place.path) {
            const TTargetFolders::TResult where = folders_.Place(name, false);
            if (where.state != TTargetFolders::TState::Open)
                throw EFCreateError(name, where.state == TTargetFolders::TState::LinkOut ? ELOOP : ENOENT);
            place = where.place;
            vacant = false;  // not looked at
        }
        if (!folders_.StillInside(place)) {
            MovedOut(name, quiet);
            return;
        }
        files_.Commit(*file, place, vacant, storedName, record, std::move(checksum));
        folders_.Took(place);
        Named(clashTarget, clashIndex);
    } catch (const std::exception& e) {
        NotNamed(e, name, quiet);
    }
}

void TRestoreRunner::MovedOut(const std::string& name, bool quiet)
{
    const std::string message = CannotRestoreMessage(name, kMovedOut);
    if (quiet)
        state_.Report().warnings.push_back(message);
    else if (!Skipped(TFailureKind::Refused, name, message))
        state_.Fail(TErrorCode::CannotReadFile, message);
}

void TRestoreRunner::NotNamed(const std::exception& e, const std::string& name, bool quiet)
{
    if (quiet)
        state_.Report().warnings.push_back(Concerning(name, e.what()));
    else
        TargetFailed(e, name, false);
}

void TRestoreRunner::Named(const std::string& clashTarget, std::ptrdiff_t clashIndex)
{
    ++state_.Counts().filesDone;
    state_.CountsChanged();
    const auto first = targetsMet_.find(clashTarget);
    if (first == targetsMet_.end())
        return;
    first->second.standing = clashIndex < 0;
    if (clashIndex >= 0) {
        TNameClash& clash = state_.Report().clashes[static_cast<std::size_t>(clashIndex)];
        clash.secondKept = true;
        clash.firstKept = false;
    }
}

bool TRestoreRunner::GoesBehind(const TFilePlace& place, const TPlaceStat& now) const
{
    // The entry read first vouches for every chunk; nothing waits for the
    // end under its name, which the host left as the place's.
    return behindAllowed_ && !now.present && limit_ <= kBehindFileMax && pendingRecord_ != nullptr &&
           pendingRecord_->checksum.size() == kSha256Size && !knownDigest_.empty() &&
           state_.currentFile == place.path &&
           waitingTargets_.count(place.path) == 0;
}

void TRestoreRunner::DropPending()
{
    pending_.reset();
    pendingInMemory_ = false;
    pendingData_.clear();
}

void TRestoreRunner::SubmitBehind()
{
    pendingInMemory_ = false;
    std::string checksum = fileHash_.Final();
    if (pendingRecord_->checksum != checksum) {
        pendingData_.clear();
        NotRestoredForChecksum(storedName_, pendingName_);
        return;
    }
    // Its name is taken from now on: a later file of the name is looked at,
    // and the look waits for it.
    folders_.Took(pendingPlace_);
    TBehindFile job;
    job.place = std::move(pendingPlace_);
    job.data.swap(pendingData_);
    job.storedName = storedName_;
    job.checksum = std::move(checksum);
    job.clashTarget = clashTarget_;
    job.clashIndex = clashIndex_;
    job.record = pendingRecord_;
    job.owner = files_.Applier().OwnerOf(*pendingRecord_);
    job.asRoot = files_.Applier().AsRoot();
    job.madePrivate = !job.record->xattrs.empty() ||
                      (job.asRoot && (job.owner.uid != runUid_ || job.owner.gid != runGid_));
    job.folders = &folders_;
    const std::size_t bytes = job.data.size() + job.place.path.size() + sizeof job;
    if (behind_ == nullptr)
        behind_ = std::make_unique<TWriteBehind<TBehindFile>>(RunBehind, kBehindJobs, kBehindBytes, kBehindThreads,
                                                              TWriteBehind<TBehindFile>::TGrouping{InOneFolder,
                                                                                                   KeepGroupInside});
    namesBehind_.insert(job.place.path);
    behind_->Submit(std::move(job), bytes);
    TakeBehind(behind_->Collect(false), false);
}

void TRestoreRunner::TakeBehind(std::vector<TBehindFile> done, bool quiet)
{
    struct TSettling {
        bool& flag;
        const bool was;
        ~TSettling() { flag = was; }
    } settling{settling_, settling_};
    settling_ = true;
    for (TBehindFile& f : done) {
        namesBehind_.erase(f.place.path);
        // Once the run stopped, only files already named count: a second
        // thread may have named some behind the one the run stopped at.
        if (!state_.Continues() && f.outcome != TBehindFile::TOutcome::Named)
            continue;
        if (f.outcome == TBehindFile::TOutcome::NotRun)
            MakeBehind(f);  // behind one that failed: made here
        for (std::string& warning : f.warnings)
            state_.Report().warnings.push_back(std::move(warning));
        if (f.xattrError != 0)
            files_.Applier().XattrsRefused(f.place.path, f.xattrError);
        const std::string& name = f.place.path;
        switch (f.outcome) {
        case TBehindFile::TOutcome::NotRun:
            break;
        case TBehindFile::TOutcome::Named:
            files_.Add(std::move(f.made));
            Named(f.clashTarget, f.clashIndex);
            break;
        case TBehindFile::TOutcome::MovedOut:
            MovedOut(name, quiet);
            break;
        case TBehindFile::TOutcome::Occupied:
            CommitFile(std::move(f.file), f.place, false, name, f.storedName, f.record, std::move(f.checksum),
                       f.clashTarget, f.clashIndex, quiet);
            break;
        case TBehindFile::TOutcome::Failed:
            try {
                std::rethrow_exception(f.error);
            } catch (const std::exception& e) {
                NotNamed(e, name, quiet);
            }
            break;
        }
    }
}

bool TRestoreRunner::NamedBehind(const std::string& path) const
{
    if (namesBehind_.empty())
        return false;
    for (std::size_t end = path.find('/', 1); end != std::string::npos; end = path.find('/', end + 1))
        if (namesBehind_.count(path.substr(0, end)) != 0)
            return true;
    return namesBehind_.count(path) != 0;
}

void TRestoreRunner::SettleBehind(bool quiet)
{
    if (behind_ == nullptr || settling_)
        return;
    TakeBehind(behind_->Collect(true), quiet);
}

bool TRestoreRunner::StoppedBehind()
{
    const bool going = state_.Continues();
    SettleBehind(false);
    return going && !state_.Continues();
}

TRestoreRunner::~TRestoreRunner()
{
    if (attributesReader_.joinable())
        attributesReader_.join();
    pending_.reset();
    // Files still waiting when the run ended by surprise: their data go.
    for (const TWaitingFile& w : waiting_) {
        try {
            const TTargetFolders::TResult temp = folders_.Place(w.tempPlace, false);
            if (temp.state == TTargetFolders::TState::Open)
                (void)TReplacingFile::Resume(temp.place, w.data);
        } catch (const std::exception&) {
        }
    }
}

}  // namespace

}  // namespace backup
