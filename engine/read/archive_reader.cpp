/*
 * Opens an archive's volumes one after another and reads what lies around the data: header, entry
 * heads and dates. The constructor rolls back an unfinished backup before it opens volume 1; later
 * moves close the volume in hand before opening another. Reads go through stream_, which points at
 * buffered_ for a file and at the host's own stream otherwise, and is null while no volume is
 * open. Callers must keep to the archive's order, since the reads share one position.
 */
#include "read/archive_reader.h"

#include "format/side_files.h"
#include "format/volume_journal.h"
#include "platform/file_system.h"
#include "platform/name_lock.h"
#include "run/run_options.h"
#include "restore/restore_names.h"

#include <cstring>
#include <unistd.h>

namespace backup {

namespace {

// A backup into this archive that did not get to its end left a journal: it
// is rolled back before anything is read, so that the reader sees the
// previous archive whole. While a backup is writing it, it is not read.
void RecoverUnfinishedBackup(const std::string& archive)
{
    if (::access(JournalFileName(archive).c_str(), F_OK) != 0)
        return;
    pid_t holder = 0;
    std::unique_ptr<TNameLock> lock;
    try {
        // The lock is taken before the rollback, so that a backup still running is not undone
        // under its writer, and is held until this function returns. A null lock is taken to mean
        // another holder.
        lock = TNameLock::TryTake(LockFileName(archive), holder);
    } catch (const EStreamError& e) {
        throw EArchiveReadError(archive + ": a backup into it did not end, and it cannot be put right from here (" +
                                e.what() + ")");
    }
    if (!lock)
        throw EArchiveReadError(archive + ": a backup is writing it" +
                                (holder > 0 ? " (process " + std::to_string(holder) + ")" : std::string()));
    try {
        TVolumeJournal::Recover(archive);
    } catch (const Exception& e) {
        throw EArchiveReadError(archive + ": a backup into it did not end, and it cannot be put right from here (" +
                                e.what() + ")");
    }
}

}  // namespace

EArchiveReadError::EArchiveReadError(std::string reason)
    : EBackupError(ErrorCodeMessage(TErrorCode::CannotReadArchive), TErrorCode::CannotReadArchive), reason_(std::move(reason))
{
}

TArchiveReader::TArchiveReader(const std::string& archiveName, TStream* hostStream)
    : volumeName_(archiveName), firstName_(archiveName)
{
    if (IsStreamName(archiveName)) {
        if (hostStream == nullptr)
            throw EArchiveReadError("no input stream was given for " + archiveName);
        stream_ = hostStream;
    } else {
        // The system's rule for links in shared folders holds for the archive too.
        std::string refused;
        const std::string target = FollowLinks(archiveName, refused);
        if (!refused.empty())
            throw EArchiveReadError(WithReason(refused, "another user's link in a shared folder"));
        // Must come before Open, since the rollback may change the file about to be read. The
        // journal and lock names are made from the links' target.
        RecoverUnfinishedBackup(target);
        try {
            Open(archiveName, TFileStream::TMode::OpenRead);
        } catch (const EStreamError& e) {
            throw EArchiveReadError(e.what());
        }
    }
    volumesOpened_ = 1;
    // A non-null file_ means a named archive was opened; hostStream is not read then, so its
    // identity stays out of the set.
    if (auto* file = dynamic_cast<TFileStream*>(hostStream); file != nullptr && file_ == nullptr)
        volumeIds_.Add(FileIdOfHandle(file->Handle()));
}

void TArchiveReader::Open(const std::string& volumeName, TFileStream::TMode mode)
{
    auto file = std::make_unique<TFileStream>(volumeName, mode);
    // A volume opened twice would read in circles: the chain ends there.
    const std::optional<TFileId> id = FileIdOfHandle(file->Handle());
    // Tested while file is still local: a throw here closes it and leaves file_, buffered_ and
    // stream_ as they were. A file that yields no identity passes untested.
    if (id && volumeIds_.Contains(*id))
        throw InvalidArchive(volumeName + ": this volume was read before; the chain of volumes goes round in a circle");
    volumeIds_.Add(id);
    // The old buffer is replaced before the old file, so it does not outlive what it reads from.
    // Moving file afterwards does not move the object, so the new buffer's reference holds.
    buffered_ = std::make_unique<TBufferedReadStream>(*file);
    file_ = std::move(file);
    stream_ = buffered_.get();
}

TArchiveReader::~TArchiveReader() = default;

bool TArchiveReader::IsStreamName(const std::string& archiveName)
{
    return archiveName == kStreamArchiveName;
}

TStream& TArchiveReader::Stream()
{
    if (stream_ == nullptr)
        throw EBackupError("No archive volume is open");
    return *stream_;
}

TArchiveHeader TArchiveReader::ReadHeader()
{
    try {
        return ReadArchiveHeader(Stream());
    } catch (const EStreamError&) {
        throw EArchiveReadError(volumeName_ + ": the archive header is cut short or damaged");
    } catch (const EBackupError& e) {
        throw EArchiveReadError(WithReason(volumeName_, e.what()));
    }
}

void TArchiveReader::ReadHeaderFields(TArchiveHeader& header)
{
    TStream& s = Stream();
    header.title = ReadText(s, ReadInt32(s));
    header.totalSize = ReadInt32(s);
    header.fileCount = ReadInt32(s);
}

TEntryHead TArchiveReader::ReadEntryHead()
{
    TStream& s = Stream();
    const std::int32_t length = ReadInt32(s);
    TEntryHead head;
    // A length of 0 ends the archive, -5 gives NoEntry with no name read, and 12 reads a name of
    // that length, whose text alone tells a continuation from a file.
    if (length == 0) {
        head.kind = TEntryKind::End;
    } else if (length < 0) {
        head.kind = TEntryKind::NoEntry;
    } else {
        head.name = ReadText(s, length);
        head.kind = IsContinuationName(head.name) ? TEntryKind::Continuation : TEntryKind::File;
    }
    return head;
}

std::int32_t TArchiveReader::ReadDateTime()
{
    return ReadInt32(Stream());
}

std::string TArchiveReader::ContinuationDigits(const std::string& continuationName)
{
    const std::size_t prefix = std::strlen(kNextDiskPrefix);
    // The length is tested first, so the loop sees just the three places after the prefix:
    // "NEXT:DISK002" gives "002", while "NEXT:DISK02" and "NEXT:DISK0x2" throw.
    bool valid = continuationName.size() == static_cast<std::size_t>(kContinuationNameLength) &&
                 continuationName.compare(0, prefix, kNextDiskPrefix) == 0;
    for (std::size_t i = prefix; valid && i < continuationName.size(); ++i)
        valid = continuationName[i] >= '0' && continuationName[i] <= '9';
    if (!valid)
        throw InvalidArchive("the continuation record \"" + PrintableText(continuationName) + "\" names no volume");
    return continuationName.substr(prefix);
}

bool TArchiveReader::ChangeVolume(const std::string& continuationName, const TVolumeRequest& request)
{
    const std::string digits = ContinuationDigits(continuationName);
    // Volume k goes on only in volume k + 1: any other number (the volume
    // itself, an earlier one) would read in circles or mix volumes.
    if (digits != VolumeDigits(volumesOpened_ + 1))
        throw InvalidArchive("volume " + std::to_string(volumesOpened_) + " continues in volume " + digits +
                             " instead of " + VolumeDigits(volumesOpened_ + 1));
    // The digits have passed both tests above, so stoi cannot throw and the value fits 16 bits:
    // "002" gives 2.
    const auto diskId = static_cast<std::uint16_t>(std::stoi(digits));
    if (file_ == nullptr)
        throw EBackupError("The archive continues on disk " + std::to_string(diskId) +
                           ", but an archive read from a stream has a single volume");

    if (volumesOpened_ + 1 > kMaxVolumes)
        throw InvalidArchive("the chain of volumes goes on past volume " + std::to_string(kMaxVolumes) +
                             ", the last whose name differs from every earlier one");
    std::string next = VolumeNameFromDigits(volumeName_, digits);
    Close();
    // Ask first, then look: the user is asked at every continuation, even when
    // the volume is already there, and again for as long as it is missing.
    do {
        // The name is passed by reference: what the host puts there is looked for, and offered
        // again if it is missing.
        if (!request(diskId, next))
            return false;
    } while (!FileExists(next));

    // Later volumes are never read through a link.
    Open(next, TFileStream::TMode::OpenReadNoFollow);
    // Set only after Open succeeded; if it throws, the name and number still tell of the volume
    // just closed.
    volumeName_ = next;
    ++volumesOpened_;
    return true;
}

bool TArchiveReader::OpenVolume(unsigned k, const std::string& next)
{
    if (file_ == nullptr)
        return false;
    Close();
    if (!FileExists(next))
        return false;
    Open(next, TFileStream::TMode::OpenReadNoFollow);
    volumeName_ = next;
    // Takes k as given instead of adding one, since the volumes opened here need not follow one
    // another.
    volumesOpened_ = k;
    return true;
}

void TArchiveReader::Close()
{
    if (file_ != nullptr) {
        // The buffer reads from file_, so it goes first. For a host stream file_ is null and
        // stream_ stays set.
        buffered_.reset();
        file_.reset();
        stream_ = nullptr;
    }
}

}  // namespace backup
