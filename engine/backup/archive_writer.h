// The archive as a backup writes it: volume 1 or the host's stream, the
// split test, the continuation record and the next volume. The counterpart
// of TArchiveReader.
//
// Each volume file is written under a temporary name beside its place and
// takes its name only once it is complete (the last one after the end
// record), so a run that fails or is cancelled never destroys the archive of
// that name. The file a volume displaces is kept under a temporary name until
// the run is over: a run that does not complete removes the volumes it wrote
// and puts those files back. (After a change of medium a displaced file can
// no longer be reached; it then stays on its medium under the hidden name.)
//
// A volume file is written through a buffer, so that a chunk record costs no
// system call of its own; a host's stream gets every write as it is made.
#pragma once

#include "platform/background_sync.h"
#include "platform/file_identity.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backup {

class TNameLock;
class TVolumeJournal;

// Throws EBackupError when name stands for something other than a regular
// file (a folder, a FIFO, a device): an archive is a file or a new name; and
// when it is another user's link in a shared folder.
void CheckArchiveName(const std::string& name);

// What runs that are over left in an archive's folder: their journals are
// rolled back (where their lock is free) and their temporary files removed.
void TidyArchiveFolder(const std::string& folder);

// Collects small writes into large ones for the stream behind it, and knows
// its position without asking the system.
class TWriteBuffer : public TStream {
public:
    static constexpr std::size_t kCapacity = 1 << 20;

    // Writes go to target from its position at this call on. With the
    // target's file descriptor, what is handed over is also sent on to the
    // disk every few megabytes and synced, beside the writing, every few
    // more, so that a sync at the end finds little left to do and the system
    // holds fewer unwritten pages.
    void Attach(TStream* target, int writebackFd = -1);
    // Hands what is held to the target; throws EWriteError when it cannot
    // (a full disk): nothing is held afterwards either way.
    void Flush();
    // Waits for the syncs begun on the way: the system's error number of
    // the first that failed, else 0. Such a failure is the file's, even if
    // a later sync of it succeeds.
    int FinishSyncs();
    // Forgets what is held (the volume is being discarded), once no sync of
    // the file runs any more.
    void Detach();
    // The thread that syncs the file on the way and at its end.
    TBackgroundSync& Syncs() { return syncs_; }

    std::size_t Read(void* buffer, std::size_t n) override;
    std::size_t Write(const void* buffer, std::size_t n) override;
    // Only the position can be asked for: Seek(0, soCurrent).
    std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

private:
    static constexpr std::int64_t kWritebackStep = 8 << 20;
    static constexpr std::int64_t kSyncStep = 16 << 20;

    TStream* target_ = nullptr;
    std::int64_t base_ = 0;  // the target's position at the start of the buffer
    int writebackFd_ = -1;
    std::int64_t writtenBack_ = 0;  // the position up to which writeback was started
    std::int64_t syncedTo_ = 0;     // the position at the last sync begun
    TBackgroundSync syncs_;
    std::vector<std::uint8_t> data_;
};

class TArchiveWriter {
public:
    // archiveName: volume 1, or ":STREAM" for outStream.
    TArchiveWriter(const std::string& archiveName, TStream* outStream);
    // A writer that was not committed discards its volumes.
    ~TArchiveWriter();
    TArchiveWriter(const TArchiveWriter&) = delete;
    TArchiveWriter& operator=(const TArchiveWriter&) = delete;

    // Takes the archive's name for this run: its lock (EBackupError when
    // another run holds it), what an earlier run left behind rolled back.
    // Before anything else is done; nothing for a host's stream.
    void Lock();
    // Volume 1: the host's stream as it stands, or the archive file, begun
    // anew under a temporary name.
    void OpenFirstVolume();
    // Where the archive's bytes go; only while a volume is open.
    TStream& Out();
    std::uint16_t Volume() const { return volume_; }
    // Called every few milliseconds while the system stores a finished
    // volume, which on a slow medium takes seconds: the host stays live.
    void SetWaitPump(std::function<void()> pump) { waitPump_ = std::move(pump); }

    // True when the current volume has no room left for another chunk under
    // a limit of maxSize bytes (0: none). A host's stream is never split: it
    // cannot be changed for a new disk.
    bool VolumeFull(std::int64_t maxSize);
    // Ends the current volume with the end and continuation records and
    // gives it its name; the next volume is opened by OpenNextVolume once
    // its disk is there.
    void EndVolume();
    void OpenNextVolume();

    // After the end record: gives the last volume its name and removes the
    // files the volumes displaced. Throws EWriteError when the system cannot
    // store the volume; the writer then still discards on Discard.
    void Commit();
    // After a run that did not complete: removes the current volume's
    // temporary file and every volume this run gave a name, and puts back
    // the files they displaced.
    void Discard();

private:
    // Begins the volume of archiveName_ under a temporary name.
    void OpenVolume();
    // Gives the current volume file its name once the system has stored it
    // (never the host's stream). Throws EWriteError when it cannot.
    void CommitVolume();
    // Before volume 1 of an archive of several takes its name: the previous
    // archive's later volumes go aside, so that no reader goes on from the
    // new volume 1 into an old volume 2.
    void MoveLaterVolumesAside();
    // The files moved aside that no new volume replaced take their names
    // again; false when one could not.
    bool PutBackAside();
    // Syncs the folder of the volume just named.
    void SyncName();

    const bool toStream_;
    TStream* const outStream_;
    std::string archiveName_;  // the current volume's name
    std::uint16_t volume_ = 1;

    std::unique_ptr<TFileStream> volumeFile_;  // under volumeTemp_ until committed
    std::string volumeTemp_;
    std::string volumeTarget_;  // the file the volume will replace or become
    TWriteBuffer buffer_;       // in front of volumeFile_
    TStream* archive_ = nullptr;  // &buffer_, or the host's stream

    // A volume that has its name, and the file of that name it displaced,
    // kept under a temporary name until the run is over.
    struct TWrittenVolume {
        std::string path;
        TFileId id;
        std::string previous;
        std::optional<TFileId> previousId;
    };
    std::vector<TWrittenVolume> written_;
    // A later volume of the previous archive, moved aside.
    struct TAside {
        std::string path;
        std::string aside;
    };
    std::vector<TAside> asides_;
    std::unique_ptr<TNameLock> lock_;
    std::unique_ptr<TVolumeJournal> journal_;
    std::string firstVolumeName_;  // as the caller gave it
    bool committed_ = false;
    std::function<void()> waitPump_;
};

}  // namespace backup
