// Reading an archive front to back, volume by volume.
//
// TArchiveReader owns what every reader of an archive shares: opening volume 1
// (a file, or the host's stream), the header, the entry heads, and the move to
// the next volume at a continuation record with its disk requests. Volume
// files are read through a large buffer; a host's stream is read as it is,
// never past the end of the archive, since the host may keep more behind it
// (it cannot be told whether bytes read ahead could be given back). What a
// reader does with each data segment (restore it, skip it, check it) is its
// own business (TArchiveWalker, archive_walker.h, reads the segments).
#pragma once

#include "format/archive_format.h"
#include "platform/buffered_read_stream.h"
#include "platform/exceptions.h"
#include "platform/file_identity.h"
#include "run/run_error.h"
#include "platform/stream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace backup {

// "Cannot read archive": the archive cannot be opened or its header cannot be
// read. what() is exactly the engine's message; Reason() tells why.
class EArchiveReadError : public EBackupError {
public:
    explicit EArchiveReadError(std::string reason);
    const std::string& Reason() const { return reason_; }

private:
    std::string reason_;
};

enum class TEntryKind {
    File,          // an entry: its date-time and data segment follow
    Continuation,  // "NEXT:DISK...": the volume ends here
    End,           // the end-of-archive record
    NoEntry,       // a negative name length: nothing follows it
};

struct TEntryHead {
    TEntryKind kind = TEntryKind::End;
    std::string name;
};

// Asked for the volume a continuation record names (diskId 2 for ".002");
// true to go on. It is asked at least once, and again while the volume is
// missing. The host may point volumeName at a file in another folder; the
// volumes after it are then looked for beside that one.
using TVolumeRequest = std::function<bool(std::uint16_t diskId, std::string& volumeName)>;

class TArchiveReader {
public:
    // The name ":STREAM" reads hostStream from its current position and never
    // closes it; any other name opens that file for reading. Throws
    // EArchiveReadError when there is nothing to read.
    TArchiveReader(const std::string& archiveName, TStream* hostStream);
    ~TArchiveReader();
    TArchiveReader(const TArchiveReader&) = delete;
    TArchiveReader& operator=(const TArchiveReader&) = delete;

    static bool IsStreamName(const std::string& archiveName);

    bool FromHostStream() const { return file_ == nullptr && stream_ != nullptr; }
    const std::string& VolumeFileName() const { return volumeName_; }
    unsigned VolumesOpened() const { return volumesOpened_; }
    // Every volume file opened so far (the host's stream too, when it is a file).
    const TFileIdSet& VolumeIds() const { return volumeIds_; }
    TStream& Stream();

    // Throws EArchiveReadError when the header is cut short or its title
    // length is negative.
    TArchiveHeader ReadHeader();
    // The same field by field into header, which keeps what was read before
    // a failure; the failure's own exception.
    void ReadHeaderFields(TArchiveHeader& header);
    // A name length and the name. The platform's read error when the data end.
    TEntryHead ReadEntryHead();
    std::int32_t ReadDateTime();

    // The digits of the next volume in a continuation record; throws
    // EBackupError unless the record is exactly "NEXT:DISK" and three digits
    // (a damaged record must not name some other file to open).
    static std::string ContinuationDigits(const std::string& continuationName);

    // At a continuation record: closes the current volume, asks for the one
    // the record names and opens it at offset 0. A record that names any
    // volume but the next one throws EBackupError. False when the request was
    // refused; no volume is open then. A host stream has a single volume: a
    // continuation there throws EBackupError. The platform's open error when
    // the volume is present but cannot be opened.
    bool ChangeVolume(const std::string& continuationName, const TVolumeRequest& request);

    // Closes a file volume (never the host's stream).
    void Close();

    // Volume 1's name, of which the later volumes' names are made.
    const std::string& FirstVolumeName() const { return firstName_; }
    // Closes the volume in hand and opens volume k (k >= 2) under name, not
    // through a link, without asking: the salvage walk passes over missing
    // volumes. False when it is missing; the open error when it cannot be
    // opened, "Invalid archive type" when it was read before.
    bool OpenVolume(unsigned k, const std::string& name);

private:
    void Open(const std::string& volumeName, TFileStream::TMode mode);

    std::unique_ptr<TFileStream> file_;
    std::unique_ptr<TBufferedReadStream> buffered_;  // over file_
    TStream* stream_ = nullptr;
    std::string volumeName_;
    std::string firstName_;
    unsigned volumesOpened_ = 0;
    TFileIdSet volumeIds_;
};

}  // namespace backup
