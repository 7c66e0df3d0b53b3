/*
 * Keeps the list of files put in place, each tied by pointer to its attribute record, and gives
 * finished data their names. Know indexes the records by path, RecordOf looks them up, and Commit
 * or CommitVacant passes a callback that applies the record while the data are being named. Settle
 * ties the files to another set of records when the entry in use changes. Finish then hands known_
 * and files_ to the applier, so it comes after Settle. The records are borrowed throughout, not
 * copied.
 */
#include "restore/restored_files.h"

#include "restore/replacing_file.h"
#include "restore/restore_names.h"

#include "platform/exceptions.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>

namespace backup {

TRestoredFiles::TRestoredFiles(TApplyOptions options, std::vector<std::string>& warnings,
                               std::function<bool(const TPlaceStat&)> isVolume)
    : applier_(options, warnings), isVolume_(std::move(isVolume)), takesAll_(!options.takes)
{
}

TRestoredFiles::~TRestoredFiles() = default;

// The keys of records_ are views into the records' own paths, so the vector must neither change
// nor go away while it is indexed here. emplace leaves an existing key alone, which is how the
// first record of a name wins.
void TRestoredFiles::Know(const std::vector<TAttrRecord>* records)
{
    known_ = records;
    records_.clear();
    if (records == nullptr)
        return;
    records_.reserve(records->size());
    for (const TAttrRecord& r : *records)
        if (r.kind == TAttrKind::File)
            records_.emplace(r.path, &r);
    // A whole archive restores about a file a record: room for them at
    // once spares the list the copies, and the peak, of its growing. Where
    // a filter takes some, it grows as they come.
    if (takesAll_ && files_.empty())
        files_.reserve(records_.size());
}

// Name and checksum are stored here only where the record does not already hold the same text. A
// file that agrees with its record on both allocates no TOwn.
TRestoredFile::TRestoredFile(const std::string& storedName, std::string target, dev_t dev, ino_t ino,
                             int fallbackMode, std::string checksum, const TAttrRecord* record, bool given)
    : target(std::move(target)), dev(dev), ino(ino), fallbackMode(fallbackMode), record(record), given(given)
{
    if (record == nullptr || record->path != storedName)
        Own().storedName = storedName;
    checksumOfRecord_ = record != nullptr && !checksum.empty() && record->checksum == checksum;
    if (!checksumOfRecord_ && !checksum.empty())
        Own().checksum = std::move(checksum);
}

TRestoredFile::TOwn& TRestoredFile::Own()
{
    if (!own_)
        own_ = std::make_unique<TOwn>();
    return *own_;
}

namespace {

// Returned by reference where there is no text to give, so it has to outlive the call.
const std::string kNone;

}  // namespace

const std::string& TRestoredFile::StoredName() const
{
    if (own_ && !own_->storedName.empty())
        return own_->storedName;
    return record != nullptr ? record->path : kNone;
}

const std::string& TRestoredFile::Checksum() const
{
    if (checksumOfRecord_)
        return record->checksum;
    return own_ ? own_->checksum : kNone;
}

// The old record must still be alive here: the name and checksum borrowed from it are copied out
// before the pointer is replaced.
void TRestoredFile::SetRecord(const TAttrRecord* other)
{
    if (record != nullptr) {
        if (!own_ || own_->storedName.empty())
            Own().storedName = record->path;
        if (checksumOfRecord_)
            Own().checksum = record->checksum;
        checksumOfRecord_ = false;
    }
    record = other;
}

const TAttrRecord* TRestoredFiles::RecordOf(const std::string& storedName) const
{
    const auto it = records_.find(storedName);
    return it == records_.end() ? nullptr : it->second;
}

namespace {

// The status of the data written, while they are as they were made.
struct stat StatusOfData(TReplacingFile& file, const TFilePlace& place)
{
    struct stat data {};
    if (::fstat(file.Stream().Handle(), &data) != 0)
        throw EWriteError(WithReason(place.path, SystemErrorText(errno)));
    return data;
}

}  // namespace

void TRestoredFiles::Commit(TReplacingFile& file, const TFilePlace& place, bool vacant, const std::string& storedName,
                            const TAttrRecord* record, std::string checksum)
{
    // Taken before the naming, since a rename keeps device and inode: these numbers identify the
    // file afterwards too.
    const struct stat data = StatusOfData(file, place);
    // Not looked at again where nothing stood: the rename then takes the
    // name only while that holds, and tells when it no longer does.
    std::optional<TPlaceStat> now;
    if (!vacant)
        now = StatPlace(place);
    bool given = false;
    // Each turn judges what was last seen at the place. If vacant was true but a file has
    // appeared, the first Commit returns Occupied, the place is looked at, and the second turn
    // runs both checks before trying again.
    for (;;) {
        if (now) {
            if (isVolume_(*now))
                throw EBackupError(CannotRestoreMessage(place.path, "it would overwrite the archive being restored"));
            CheckReplaceable(*now, place.path);
        }
        const auto give = [&](int fd) {
            if (record == nullptr)
                return;
            // The data's status is known while they are as they were made.
            applier_.GiveFile(fd, *record, place.path, now ? nullptr : &data);
            given = true;
        };
        const TReplacingFile::TCommitted done = file.Commit(place, now ? &*now : nullptr, give);
        if (done == TReplacingFile::TCommitted::Occupied) {
            now = StatPlace(place);
            continue;
        }
        // Copied in place: the file there keeps its own identity.
        const bool renamed = done == TReplacingFile::TCommitted::Renamed;
        const struct stat& id = renamed ? data : now->entry;
        // checksum is moved only here, after success, so a repeated turn still has it. Attributes
        // given to data that were then copied in place do not count, and given stays false.
        files_.emplace_back(storedName, place.path, id.st_dev, id.st_ino, file.FinalMode(), std::move(checksum),
                            record, renamed && given);
        return;
    }
}

// Static, so it touches neither files_ nor records_; the caller passes the result to Add. On
// false, made is left as it was.
bool TRestoredFiles::CommitVacant(TReplacingFile& file, const struct stat& data, const TFilePlace& place,
                                 const std::string& storedName, const TAttrRecord& record, const TFileOwner& owner,
                                 bool asRoot, std::string checksum, TRestoredFile& made,
                                 std::vector<std::string>& warnings, int& xattrError)
{
    const auto give = [&](int fd) { GiveFileWith(fd, record, owner, asRoot, place.path, &data, warnings, xattrError); };
    if (file.Commit(place, nullptr, give) != TReplacingFile::TCommitted::Renamed)
        return false;
    made = TRestoredFile(storedName, place.path, data.st_dev, data.st_ino, file.FinalMode(), std::move(checksum),
                         &record, true);
    return true;
}

// Lists are compared by address, not content. The previous list must live until this returns, as
// SetRecord still reads from it. With nullptr, every file keeps its name and checksum but ends
// with no record.
void TRestoredFiles::Settle(const std::vector<TAttrRecord>* records)
{
    if (records == known_)
        return;
    Know(records);
    for (TRestoredFile& file : files_) {
        file.SetRecord(RecordOf(file.StoredName()));
        file.given = false;
    }
}

void TRestoredFiles::Finish()
{
    applier_.Finish(known_, files_);
}

}  // namespace backup
