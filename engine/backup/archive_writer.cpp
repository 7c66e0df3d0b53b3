#include "backup/archive_writer.h"

#include "format/volume_journal.h"
#include "format/archive_format.h"
#include "format/side_files.h"
#include "run/run_options.h"
#include "platform/exceptions.h"
#include "run/run_error.h"
#include "platform/fault_point.h"
#include "platform/dir_search.h"
#include "platform/file_system.h"
#include "platform/name_lock.h"
#include "platform/unique_fd.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

// The file volume 1's name leads to: links are followed (a dangling one too,
// to the name it gives), so that the archive goes where a link points and the
// link stays; but never a link the system itself would refuse to follow.
std::string VolumeTarget(const std::string& name)
{
    std::string refused;
    const std::string path = FollowLinks(name, refused);
    if (!refused.empty())
        throw EBackupError("Cannot write the archive \"" + name + "\": \"" + refused +
                           "\" is another user's link in a shared folder");
    return path;
}

// Stores the entries of the folder that holds path (a name just given). A
// folder that cannot be opened for it, or a file system that cannot sync
// folders, has nothing more to offer and is no failure.
int SyncFolderOf(const std::string& path, TBackgroundSync& syncs, const std::function<void()>& pump)
{
    if (InjectedFault(TFileOp::Close))
        return errno;
    const std::string dir = ExtractFileDir(path);
    const TFd folder(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return 0;
    const int err = syncs.Sync(folder.get(), pump);
    return err == EINVAL ? 0 : err;
}

}  // namespace

void CheckArchiveName(const std::string& name)
{
    struct stat st {};
    if (::stat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw EBackupError("Cannot write the archive \"" + name +
                           "\": it is not a regular file (an archive must be a file or a new name)");
    // The temporary name beside it must fit too; the side names are made to.
    if (ExtractFileName(name).size() > NAME_MAX)
        throw EBackupError("Cannot write the archive \"" + name + "\": " + SystemErrorText(ENAMETOOLONG));
    (void)VolumeTarget(name);  // refuses a link another user planted
}

void TidyArchiveFolder(const std::string& folder)
{
    const std::string dir = IncludeTrailingPathDelimiter(folder.empty() ? "." : folder);
    std::vector<TDirItem> items;
    if (!ListFolder(dir, items))
        return;
    // First the journals of runs that are over (their lock is free): they
    // put previous volumes back from files that look like leftovers.
    for (const TDirItem& item : items) {
        if (!IsJournalName(item.name))
            continue;
        pid_t holder = 0;
        try {
            const std::unique_ptr<TNameLock> lock = TNameLock::TryTake(LockOfJournal(dir + item.name), holder);
            if (lock)
                TVolumeJournal::RecoverFile(dir + item.name);
        } catch (const Exception&) {
            return;  // left as it is: its temporary files must stay too
        }
    }
    for (const TDirItem& item : items) {
        const std::optional<pid_t> owner = TempFileOwner(item.name);
        if (owner && !ProcessAlive(*owner))
            (void)::unlink((dir + item.name).c_str());
    }
}

// ---------------------------------------------------------------------------
// TWriteBuffer

void TWriteBuffer::Attach(TStream* target, int writebackFd)
{
    data_.clear();
    target_ = target;
    base_ = target->Position();
    writebackFd_ = writebackFd;
    writtenBack_ = base_;
    syncedTo_ = base_;
    data_.reserve(kCapacity);
}

void TWriteBuffer::Flush()
{
    if (data_.empty())
        return;
    // Emptied however the write ends: a failed volume is not written again.
    struct TEmptyOnExit {
        std::vector<std::uint8_t>& data;
        ~TEmptyOnExit() { data.clear(); }
    } empty{data_};
    target_->WriteBuffer(data_.data(), data_.size());
    base_ += static_cast<std::int64_t>(data_.size());
    if (writebackFd_ >= 0 && base_ - writtenBack_ >= kWritebackStep) {
        // Only a start: whether the data were stored is for the sync to say.
        (void)::sync_file_range(writebackFd_, writtenBack_, base_ - writtenBack_, SYNC_FILE_RANGE_WRITE);
        writtenBack_ = base_;
    }
    if (writebackFd_ >= 0 && base_ - syncedTo_ >= kSyncStep) {
        syncs_.Start(writebackFd_);
        syncedTo_ = base_;
    }
}

int TWriteBuffer::FinishSyncs()
{
    return syncs_.Finish();
}

void TWriteBuffer::Detach()
{
    (void)syncs_.Finish();  // the file is about to be closed or dropped
    data_.clear();
    target_ = nullptr;
    writebackFd_ = -1;
}

std::size_t TWriteBuffer::Read(void*, std::size_t)
{
    throw EReadError("the archive being written cannot be read");
}

std::size_t TWriteBuffer::Write(const void* buffer, std::size_t n)
{
    if (target_ == nullptr)
        throw EWriteError("no archive volume is open");
    if (data_.size() + n > kCapacity) {
        Flush();
        if (n >= kCapacity) {
            target_->WriteBuffer(buffer, n);
            base_ += static_cast<std::int64_t>(n);
            return n;
        }
    }
    const auto* p = static_cast<const std::uint8_t*>(buffer);
    data_.insert(data_.end(), p, p + n);
    return n;
}

std::int64_t TWriteBuffer::Seek(std::int64_t offset, TSeekOrigin origin)
{
    if (offset != 0 || origin != TSeekOrigin::soCurrent)
        throw EWriteError("the archive being written cannot be repositioned");
    return base_ + static_cast<std::int64_t>(data_.size());
}

// ---------------------------------------------------------------------------
// TArchiveWriter

TArchiveWriter::TArchiveWriter(const std::string& name, TStream* stream)
    : toStream_(name == kStreamArchiveName), outStream_(stream), archiveName_(name), firstVolumeName_(name)
{
}

TArchiveWriter::~TArchiveWriter()
{
    if (!committed_)
        Discard();
}

void TArchiveWriter::Lock()
{
    if (toStream_ || lock_)
        return;
    const std::string target = VolumeTarget(firstVolumeName_);
    pid_t holder = 0;
    try {
        lock_ = TNameLock::TryTake(LockFileName(target), holder);
    } catch (const EFCreateError&) {
        return;  // a folder that takes no lock file takes no archive either: the run says so there
    }
    if (!lock_)
        throw EBackupError("Cannot write the archive \"" + firstVolumeName_ + "\": another backup is writing it" +
                           (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
    TVolumeJournal::Recover(target);
    TidyArchiveFolder(ExtractFileDir(target));
}

TStream& TArchiveWriter::Out()
{
    if (archive_ == nullptr)
        throw EWriteError("no archive volume is open");
    return *archive_;
}

void TArchiveWriter::OpenFirstVolume()
{
    volume_ = 1;
    if (toStream_) {
        if (outStream_ == nullptr)
            throw EWriteError("no output stream was given for " + std::string(kStreamArchiveName));
        archive_ = outStream_;
        return;
    }
    OpenVolume();
}

bool TArchiveWriter::VolumeFull(std::int64_t maxSize)
{
    return !toStream_ && maxSize != 0 && archive_ != nullptr &&
           archive_->Position() >= maxSize - kSplitMargin;
}

void TArchiveWriter::EndVolume()
{
    TStream& out = Out();
    WriteEndRecord(out);
    ++volume_;
    WriteContinuationRecord(out, volume_);
    if (volume_ == 2)
        MoveLaterVolumesAside();
    CommitVolume();
}

void TArchiveWriter::MoveLaterVolumesAside()
{
    journal_ = std::make_unique<TVolumeJournal>(volumeTarget_);
    for (unsigned k = 2; k <= kMaxVolumes; ++k) {
        const std::string name = VolumeName(firstVolumeName_, k);
        struct stat st {};
        if (::lstat(name.c_str(), &st) != 0)
            break;  // a chain ends at its first gap
        const TTempFile aside = CreateTempFile(ExtractFileDir(name), ExtractFileName(TempFilePrefix(name)));
        ::close(aside.fd);
        journal_->MovedAside(name, TFileId{st.st_dev, st.st_ino}, aside.path);
        if (InjectedFault(TFileOp::Rename) || ::rename(name.c_str(), aside.path.c_str()) != 0) {
            const int err = errno;
            DeleteFile(aside.path);
            throw EWriteError(WithReason(name, SystemErrorText(err)));
        }
        asides_.push_back({name, aside.path});
    }
}

bool TArchiveWriter::PutBackAside()
{
    bool all = true;
    for (const TAside& a : asides_)
        if (::access(a.path.c_str(), F_OK) != 0)
            all = ::rename(a.aside.c_str(), a.path.c_str()) == 0 && all;
        else
            DeleteFile(a.aside);
    asides_.clear();
    return all;
}

void TArchiveWriter::OpenNextVolume()
{
    archiveName_ = VolumeNameFromDigits(archiveName_, VolumeDigits(volume_));
    OpenVolume();
}

void TArchiveWriter::OpenVolume()
{
    if (volume_ == 1) {
        CheckArchiveName(archiveName_);
        volumeTarget_ = VolumeTarget(archiveName_);
    } else {
        // Later volumes are never reached through a link: a link in their
        // place is replaced like a file.
        struct stat st {};
        if (::lstat(archiveName_.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
            throw EBackupError("Cannot write the archive \"" + archiveName_ +
                               "\": it is not a regular file (an archive must be a file or a new name)");
        volumeTarget_ = archiveName_;
    }
    if (volume_ > kMaxVolumes)
        throw EWriteError("the archive would need more than " + std::to_string(kMaxVolumes) +
                          " volumes, the most whose names differ: give a larger volume size");
    TTempFile temp;
    try {
        temp = CreateTempFile(ExtractFileDir(volumeTarget_), ExtractFileName(TempFilePrefix(volumeTarget_)));
    } catch (const EFCreateError& e) {
        throw EFCreateError(volumeTarget_, e.Errno());  // the name the user knows
    }
    volumeTemp_ = temp.path;
    // Messages name the volume as the user knows it, not its temporary name.
    volumeFile_ = std::make_unique<TFileStream>(temp.fd, volumeTarget_);
    buffer_.Attach(volumeFile_.get(), volumeFile_->Handle());
    archive_ = &buffer_;
}

void TArchiveWriter::CommitVolume()
{
    archive_ = toStream_ ? outStream_ : nullptr;
    if (!volumeFile_)
        return;
    buffer_.Flush();
    const int syncedOnTheWay = buffer_.FinishSyncs();
    buffer_.Detach();
    std::unique_ptr<TFileStream> file = std::move(volumeFile_);
    struct stat old {};
    const bool displaces = ::lstat(volumeTarget_.c_str(), &old) == 0;
    (void)::fchmod(file->Handle(), displaces && S_ISREG(old.st_mode) ? (old.st_mode & 0777) : NewFileMode());
    // On disk before it takes the name: a crash must not leave an empty
    // file where the previous archive was.
    int syncError = InjectedFault(TFileOp::Close) ? errno : buffer_.Syncs().Sync(file->Handle(), waitPump_);
    if (syncError == 0 || syncError == EINVAL)
        syncError = syncedOnTheWay;  // told once, to whichever sync came first
    if (syncError != 0 && syncError != EINVAL)
        throw EWriteError(WithReason(volumeTarget_, SystemErrorText(syncError)));
    const std::optional<TFileId> id = FileIdOfHandle(file->Handle());
    file->Close();

    TWrittenVolume v{volumeTarget_, id.value_or(TFileId{}), {}, std::nullopt};
    if (displaces) {
        // Swap names in one step: the previous file keeps the temporary name.
        const TFileId displacedId{old.st_dev, old.st_ino};
        if (journal_)
            journal_->Named(volumeTarget_, v.id, volumeTemp_, displacedId);
        if (!InjectedFault(TFileOp::Rename) &&
            ::renameat2(AT_FDCWD, volumeTemp_.c_str(), AT_FDCWD, volumeTarget_.c_str(), RENAME_EXCHANGE) == 0) {
            v.previous = volumeTemp_;
            v.previousId = FileIdOf(volumeTemp_);
            volumeTemp_.clear();
            written_.push_back(v);
            SyncName();
            return;
        }
        // A file system without the swap: the previous file moves aside first.
        const TTempFile aside = CreateTempFile(ExtractFileDir(volumeTarget_), ExtractFileName(TempFilePrefix(volumeTarget_)));
        ::close(aside.fd);
        if (journal_)
            journal_->Named(volumeTarget_, v.id, aside.path, displacedId);
        if (InjectedFault(TFileOp::Rename) || ::rename(volumeTarget_.c_str(), aside.path.c_str()) != 0) {
            const int err = errno;
            DeleteFile(aside.path);
            throw EWriteError(WithReason(volumeTarget_, SystemErrorText(err)));
        }
        v.previous = aside.path;
        v.previousId = FileIdOf(aside.path);
    } else if (journal_) {
        journal_->Named(volumeTarget_, v.id, {}, {});
    }
    if (InjectedFault(TFileOp::Rename) || ::rename(volumeTemp_.c_str(), volumeTarget_.c_str()) != 0) {
        const int err = errno;
        if (!v.previous.empty())
            (void)::rename(v.previous.c_str(), volumeTarget_.c_str());
        throw EWriteError(WithReason(volumeTarget_, SystemErrorText(err)));
    }
    volumeTemp_.clear();
    written_.push_back(v);
    SyncName();
}

void TArchiveWriter::SyncName()
{
    // The new name on disk too, before a disk is changed or a file is noted
    // as backed up in this archive; when that fails, the caller's Discard
    // puts the previous file back.
    const int err = SyncFolderOf(volumeTarget_, buffer_.Syncs(), waitPump_);
    if (err != 0)
        throw EWriteError(WithReason(volumeTarget_, SystemErrorText(err)));
}

void TArchiveWriter::Commit()
{
    CommitVolume();
    // From here the archive is whole: a run killed now is finished, not undone.
    if (journal_)
        journal_->Completed();
    committed_ = true;
    for (const TWrittenVolume& v : written_)
        if (!v.previous.empty() && v.previousId && FileIdOf(v.previous) == v.previousId)
            DeleteFile(v.previous);
    PutBackAside();
    if (journal_)
        journal_->Remove();
}

void TArchiveWriter::Discard()
{
    archive_ = toStream_ ? outStream_ : nullptr;
    buffer_.Detach();
    volumeFile_.reset();
    if (!volumeTemp_.empty()) {
        DeleteFile(volumeTemp_);
        volumeTemp_.clear();
    }
    // Only the files this run wrote and moved: after a change of medium
    // another file may have the same name.
    bool restored = true;
    for (auto v = written_.rbegin(); v != written_.rend(); ++v) {
        const bool ours = FileIdOf(v->path) == std::optional<TFileId>(v->id);
        if (!v->previous.empty() && v->previousId && FileIdOf(v->previous) == v->previousId) {
            if (ours || !FileIdOf(v->path))
                restored = ::rename(v->previous.c_str(), v->path.c_str()) == 0 && restored;
        } else if (ours) {
            DeleteFile(v->path);
        }
    }
    written_.clear();
    restored = PutBackAside() && restored;
    // What could not be put back stays in the journal for the next run.
    if (journal_ && restored)
        journal_->Remove();
}

}  // namespace backup
