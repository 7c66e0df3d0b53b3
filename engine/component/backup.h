// TBackupFile: the archive engine as one non-visual component.
//
// A host sets the published properties, assigns the events and calls one of
// the three operations: Backup writes an archive, Restore writes the stored
// files back, GetArchiveInfo reads an archive's title, totals and file-details
// list. Everything the engine needs from its host (message boxes, message
// pumping, disk prompts) goes through the injected IHost.
//
// Properties whose reading and writing are plain field access are public data
// members; Version and BackupMode, which have rules of their own, are methods.
#pragma once

#include "platform/stream.h"
#include "read/archive_check.h"
#include "restore/restore_plan.h"
#include "run/host.h"
#include "run/run_events.h"
#include "run/run_options.h"
#include "run/run_report.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace backup {

class TCodecContext;

// The platform's root class and component class, as far as this engine needs them.
class TObject {
public:
    virtual ~TObject() = default;
};

class TComponent : public TObject {
public:
    explicit TComponent(TComponent* owner = nullptr) : owner_(owner) {}
    TComponent* Owner() const { return owner_; }
    std::string Name;

private:
    TComponent* owner_;
};

using TPercentage = std::uint8_t;
using TStrings = std::vector<std::string>;

using TProgressEvent = std::function<void(TObject* Sender, const std::string& Filename, TPercentage Percent,
                                          bool& Continue)>;
using TNeedDiskEvent = std::function<void(TObject* Sender, std::uint16_t DiskID, bool& Continue)>;
// Reading an archive of volumes: the volume's file as it is looked for; the
// handler may point it at another folder (the next ones are then looked for
// there too).
using TNeedVolumeEvent =
    std::function<void(TObject* Sender, std::uint16_t DiskID, std::string& FileName, bool& Continue)>;
using TRestoreFileEvent = std::function<void(TObject* Sender, std::string& Filename, std::int32_t FA,
                                             bool& DoRestore)>;
// The handler may put another open file stream in Stream; the date is then set
// on, and the close applied to, the stream it leaves there.
using TFileRestoredEvent = std::function<void(TObject* Sender, std::string& Filename,
                                              std::unique_ptr<TFileStream>& Stream)>;
using TBackupErrorEvent = std::function<void(TObject* Sender, int Error, const std::string& ErrString)>;
// An entry that a restore passed over because of a failure that does not end
// the run (a refused name, a folder that cannot be made): the message names it.
using TEntryErrorEvent = std::function<void(TObject* Sender, const std::string& Message)>;
// A file that cannot be read (backup) or written (restore): the handler
// decides whether the run skips it or stops. Refusals do not come here.
using TEntryFailedEvent = std::function<TFailureAction(TObject* Sender, const TEntryFailure& Failure)>;

class TBackupFile : public TComponent {
public:
    explicit TBackupFile(TComponent* owner = nullptr, IHost* host = nullptr);
    ~TBackupFile() override;

    // --- published properties -------------------------------------------
    std::string Version() const { return "5.10"; }
    void SetVersion(const std::string&) {}  // read-only in effect

    std::string BackupTitle;
    TBackupMode BackupMode() const { return FBackupMode; }
    // Turning incremental mode on turns SetArchiveFlag on; nothing turns it off.
    void SetBackupMode(TBackupMode value);
    TCompressionLevel CompressionLevel = clFastest;
    TRestoreMode RestoreMode = rmAll;
    std::int32_t MaxSize = 0;  // volume size limit in bytes, 0 for none
    bool SetArchiveFlag = false;
    bool RestoreFullPath = false;
    bool SaveFileID = false;
    // The attributes entry (modes, owners, times, links, folders, checksums)
    // goes in; links are then stored as links unless Dereference. Off by
    // default: the component writes what its original readers understand
    // unless its host asks for more (the dialog passes its set's choice,
    // which is on by default).
    bool StoreAttributes = false;
    bool Dereference = false;
    // A source that cannot be opened when a backup takes its totals, or a
    // target that a restore cannot write, is told through OnEntryError and
    // passed over instead of ending the run. A backup leaves such a source
    // out of the header, the file-details list and the entries alike, so the
    // archive stays whole; a restore then ends with error code 1.
    bool KeepGoing = false;
    // Restore goes on past damage: every file whose data are all sound is
    // restored, one that lost data is written beside its place as
    // NAME.damaged; Damage() tells what was met, and the run ends with code 5.
    bool Salvage = false;
    // Threads that encode and decode chunks: 0 for every core, 1 for the
    // caller's thread alone. The archive's bytes and everything the host
    // sees are the same for every value.
    unsigned Threads = 0;
    // What a backup's " /s" walks take: dot-folders unless SkipHidden; cache
    // folders and the Trash only with IncludeCaches; never what Excludes
    // matches (see backup/selection_rules.h).
    bool SkipHidden = false;
    bool IncludeCaches = false;
    TStrings Excludes;
    // The state store that holds the archive attribute; "" for the user's own.
    std::string StateStore;

    TProgressEvent OnProgress;
    TNeedDiskEvent OnNeedDisk;
    // When assigned, asked in place of OnNeedDisk by Restore, PlanRestore and
    // VerifyArchive.
    TNeedVolumeEvent OnNeedVolume;
    TRestoreFileEvent OnRestoreFile;
    TFileRestoredEvent OnFileRestored;
    TBackupErrorEvent OnError;
    // Raised for every entry passed over as told at TEntryErrorEvent. Without
    // a handler the messages are gathered into ErrorDetail, and the run is
    // reported at its end with error code 1 either way.
    TEntryErrorEvent OnEntryError;
    // When assigned, asked for every file that cannot be read or written, and
    // for a restored file whose data are damaged (which without it stops the
    // run, KeepGoing or not), in place of KeepGoing; a skipped one is told
    // through OnEntryError too.
    TEntryFailedEvent OnEntryFailed;

    // Restore: which stored names are taken (all when unset).
    std::function<bool(const std::string& StoredName)> RestoreFilter;

    // The volume size as a 64-bit number, for sizes from 2 GiB on (MaxSize
    // then reads 2147483647); a later assignment of MaxSize wins.
    void SetMaxSize64(std::int64_t size);
    std::int64_t MaxSize64() const;

    // --- public counters and host streams --------------------------------
    std::int32_t FileCount = 0;
    std::int32_t FilesDone = 0;
    // The total in bytes, file-details list included; 32-bit, so from 2 GiB
    // on it reads 2147483647 ("2 GiB or more"): TotalSize64 has it whole.
    std::int32_t TotalSize = 0;
    TStream* InStream = nullptr;   // owned by the host
    TStream* OutStream = nullptr;  // owned by the host

    // The total as a 64-bit number, for hosts that show large archives: as
    // the last run or catalogue counted it, or TotalSize as a host set it.
    std::int64_t TotalSize64() const;
    // False when the total is only the least it can be: the catalogue of
    // an archive whose header says "2 GiB or more" and that has no
    // file-details list to add up (TotalSize64 is that least value).
    bool TotalSizeKnown() const { return !FTotalAtLeast || TotalSize64() != FTotalSize64; }

    // --- operations --------------------------------------------------------
    bool Backup(const TStrings& Entries, const std::string& ArchiveName);
    bool Restore(const std::string& ArchiveName, const std::string& TargetPath);
    void GetArchiveInfo(const std::string& ArchiveName, TStrings* List, std::string& Title);
    // What Restore with the same properties would do, counted by a dry run;
    // nothing is written. The archive's own errors are raised as Restore
    // meets them, without a report.
    TRestorePlan PlanRestore(const std::string& ArchiveName, const std::string& TargetPath);
    // Decodes every chunk of every volume and holds the archive to what it
    // says of itself, and every file to its checksum where the attributes
    // entry has one (as bck verify does: a byte changed in a stored chunk
    // passes every chunk check), with OnProgress and OnNeedDisk as a restore
    // has them.
    TArchiveCheck VerifyArchive(const std::string& ArchiveName);

    std::int32_t CompressionRate() const;
    bool Busy() const { return FBusy; }
    void Abort() { FControl.Cancel(); }

    // --- host ----------------------------------------------------------------
    void SetHost(IHost* host) { FHost = host; }
    IHost& Host() const { return FHost != nullptr ? *FHost : DefaultHost(); }

    // The message of an error code; empty outside 1 to 7.
    static std::string ErrorMessage(int code);
    static constexpr char kDiskPrompt[] = "Please insert disk %s and click OK to continue.";
    // kDiskPrompt with the volume number in place of %s.
    static std::string DiskPrompt(unsigned volume);

    // The error code of the last operation (0 for none; GetArchiveInfo records
    // code 6 without reporting it) and, where one is known, what it concerned:
    // a path and the system's reason. For front ends that print more than the
    // code's message.
    std::int32_t ErrorCode() const { return ErrorNumber(FReport.error.code); }
    const std::string& ErrorDetail() const { return FReport.error.detail; }

    // The entries of the last Backup that matched no existing file, in the
    // order given (a file already taken by an earlier entry counts as a match).
    const TStrings& UnmatchedEntries() const { return FReport.unmatched; }
    // The sources the last Backup passed over (KeepGoing), in order.
    const TStrings& SkippedSources() const { return FSkippedSources; }
    // What the last Backup's walk left out on purpose (caches, the Trash,
    // excluded names, sockets ...), in the order met.
    const std::vector<TLeftOut>& LeftOut() const { return FReport.leftOut; }
    // What the last Backup has to say although it went through (the state
    // store could not be written, say).
    const TStrings& Warnings() const { return FReport.warnings; }

    // The stored name of the entry a restore has in hand: OnRestoreFile is
    // given where it would go, a filter needs what the archive calls it.
    const std::string& EntryName() const { return FEntryName; }

    // The damage the last Restore met: with Salvage all of it; without, where
    // it stopped (stopVolume, stopOffset, stopEntry) and the bytes between
    // entries it passed over.
    const TDamageReport& Damage() const { return FReport.damage; }
    // The last run's whole report: what it passed over, its name clashes.
    const TRunReport& LastReport() const { return FReport; }

private:
    friend class TBackupFileTestPeer;
    // The restore's options from the published properties.
    TRestoreOptions RestoreOptionsFor(const std::string& ArchiveName, const std::string& TargetPath) const;
    class TEvents;

    // Sets FBusy for the life of a run and clears it however the run ends,
    // exceptions included.
    class TBusyScope {
    public:
        explicit TBusyScope(bool& busy) : busy_(busy) { busy_ = true; }
        ~TBusyScope() { busy_ = false; }
        TBusyScope(const TBusyScope&) = delete;
        TBusyScope& operator=(const TBusyScope&) = delete;

    private:
        bool& busy_;
    };
    // Tells the host an error code: OnError, or the host's message box.
    void ReportError(int Code);
    // Refuses to start an operation while another one runs.
    void CheckNotBusy() const;
    // The published counters from a run's counts (TotalSize saturated), and
    // the other way before a run.
    void TakeCounts(const TRunCounts& counts);
    void GiveCounts();
    // A volume to read: OnNeedVolume, else as NeedDisk asks.
    void AskVolume(std::uint16_t volume, std::string& path, bool& go);
    TCodecContext& Codec();

    TBackupMode FBackupMode = bmAll;
    bool FBusy = false;
    TRunControl FControl;
    // The last run's report: its error, counts and the entries it passed over.
    TRunReport FReport;
    TStrings FSkippedSources;
    std::string FEntryName;
    // The last run's or catalogue's total, which TotalSize reads saturated.
    std::int64_t FTotalSize64 = 0;
    bool FTotalAtLeast = false;
    std::int64_t FMaxSize64 = 0;

    IHost* FHost = nullptr;
    std::unique_ptr<TCodecContext> FCodec;
};

}  // namespace backup
