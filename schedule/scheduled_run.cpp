/*
 * Carries out one unattended run of a set and returns its outcome with a record for the log, which
 * it does not write itself. Under a lock for the set it picks the archive's kind, writes the
 * archive, verifies it, checks for named files that were not found, and prunes old chains. The
 * order matters: old archives are deleted only after all the earlier steps have succeeded.
 * Failures end in one helper that sets the outcome and error and keeps what the record has
 * gathered so far.
 */
#include "scheduled_run.h"

#include "backup/backup_run.h"
#include "backup/file_selection.h"
#include "platform/file_system.h"
#include "platform/unique_fd.h"
#include "platform/wildcard.h"
#include "run/run_error.h"
#include "run/run_options.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace backup {

namespace {

int OpenLockFile(const std::string& path)
{
    MakePrivateFolders(BackupStateFolder());
    // Close-on-exec matters for the lock: flock belongs to the open file, so a program started
    // from here that inherited the descriptor could keep the set locked after this process has
    // ended.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0)
        throw EScheduleError(WithReason("cannot open the lock file " + path, SystemErrorText(errno)));
    return fd;
}

// One run of a set at a time: an exclusive lock on a file of its own in the
// state folder, held while the object lives (and let go by the system when
// the process ends in any way).
class TSetRunLock {
public:
    explicit TSetRunLock(const std::string& scheduleId)
        : path_(BackupStateFolder() + "/" + scheduleId + ".lock"), fd_(OpenLockFile(path_))
    {
        // Does not wait. EWOULDBLOCK means that another run has the lock, which the caller learns
        // from Held(); other errors throw.
        held_ = ::flock(fd_.get(), LOCK_EX | LOCK_NB) == 0;
        if (!held_ && errno != EWOULDBLOCK)
            throw EScheduleError(WithReason("cannot lock " + path_, SystemErrorText(errno)));
    }
    bool Held() const { return held_; }

private:
    // Must stay declared before fd_: members are initialised in this order, and opening the
    // descriptor uses the path.
    std::string path_;
    TFd fd_;
    bool held_ = false;
};

std::string RunErrorText(const TRunReport& report, const TRunContext& context)
{
    // A recorded error goes before a cancellation, and the general text is left for a run that
    // gives neither.
    if (report.error)
        return WithReason(ErrorCodeMessage(report.error.code), report.error.detail);
    if (!context.control.Continues())
        return "the run was cancelled";
    return "the backup failed";
}

bool IsThere(const std::string& path)
{
    // lstat does not follow links, so even a symbolic link that points nowhere counts as something
    // in the archive's place.
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

int ExitStatusOf(TScheduledOutcome outcome)
{
    switch (outcome) {
    case TScheduledOutcome::Completed: return 0;
    case TScheduledOutcome::Unusable: return 2;
    case TScheduledOutcome::Failed:
    case TScheduledOutcome::Busy: break;
    }
    return 1;
}

TScheduledRun RunScheduledBackup(const TScheduledRunOptions& o, const TRunContext& context)
{
    TScheduledRun run;
    TRunRecord& r = run.record;
    r.time = o.now;
    r.set = SetIdentity(o.setPath);
    r.schedule = ScheduleId(r.set);
    // Returns a copy of the run as it stands, so the kind, counts or archive name set before the
    // failure still reach the caller.
    const auto fail = [&run](TScheduledOutcome outcome, const std::string& error) {
        run.outcome = outcome;
        run.record.error = error;
        return run;
    };

    TBackupSet set;
    if (!LoadBackupSet(r.set, set))
        return fail(TScheduledOutcome::Unusable, "cannot read the set file " + r.set);
    if (set.Entries.empty())
        return fail(TScheduledOutcome::Unusable, "the set " + r.set + " has no entries");
    if (o.destination.empty())
        return fail(TScheduledOutcome::Unusable, "no destination folder for the set " + r.set);

    try {
        // Held to the end of the try block, so pruning is covered too. When it cannot be opened or
        // locked, the exception becomes a Failed outcome below.
        const TSetRunLock lock(r.schedule);
        if (!lock.Held())
            return fail(TScheduledOutcome::Busy, "another run of this set is in progress");

        const std::string folder = ExpandFileName(o.destination);
        if (!DirectoryExists(folder))
            return fail(TScheduledOutcome::Failed,
                        "the destination folder " + folder + " is not there (is its drive mounted?)");
        const std::string stem = SetArchiveStem(r.set);
        // The folder is listed under the lock, so no other run of this set can add to the chain
        // between this choice and the write.
        const TArchiveKind kind = NextArchiveKind(ListChainArchives(folder, stem), o.fullEvery);
        r.kind = kind;
        const std::string name = ChainArchiveName(stem, o.now, kind);
        const std::string archive = IncludeTrailingPathDelimiter(folder) + name;
        // No run replaces an archive, not even one of the same second.
        if (IsThere(archive))
            return fail(TScheduledOutcome::Failed, "there is already an archive named " + archive);

        TBackupOptions options;
        options.archiveName = archive;
        options.entries = set.Entries;
        options.title = set.Title;
        options.level = CompressionLevelOfItem(set.CompressionLevelIndex);
        options.saveDetails = set.SaveFileDetails;
        options.storeAttributes = set.StoreAttributes;
        options.mode = kind == TArchiveKind::Full ? bmAll : bmIncremental;
        options.clearArchiveFlag = true;
        options.skipHidden = set.SkipHidden;
        options.includeCaches = set.IncludeCaches;
        options.excludes = set.Excludes;
        TRunReport report;
        bool written = false;
        std::string thrown;
        // Caught here and not by the outer handler, so that the counts gathered up to the
        // exception still go into the record.
        try {
            written = RunBackup(options, context, report);
        } catch (const std::exception& e) {
            thrown = e.what();
        }
        run.counts = report.counts;
        run.unmatched = report.unmatched;
        r.files = report.counts.fileCount;
        r.bytes = report.counts.totalSize;
        if (!written)
            return fail(TScheduledOutcome::Failed, thrown.empty() ? RunErrorText(report, context) : thrown);
        // Set only once the archive is written; until then the empty name tells the log that there
        // is none.
        r.archive = archive;

        if (o.afterWrite)
            o.afterWrite(archive);
        TCheckOptions check;
        check.archiveName = archive;
        check.strict = true;
        try {
            run.check = CheckArchive(check, context);
        } catch (const std::exception& e) {
            // An exception during the check counts as a failed verification, so the archive is set
            // aside like any other that did not verify.
            run.check.complete = false;
            run.check.fault = e.what();
        }
        if (!run.check.complete) {
            // Asked first because a check cut short by a cancellation proves nothing against the
            // archive, which therefore keeps its name.
            if (!context.control.Continues())
                return fail(TScheduledOutcome::Failed, "the run was cancelled before the archive was verified");
            // Kept for a look, under a name that no chain counts: its files
            // are marked as backed up, so the next run must be a full one.
            const std::string damaged = IncludeTrailingPathDelimiter(folder) + DamagedArchiveName(name);
            std::string kept = "kept as " + damaged;
            // The record names the file where it really is: the new name after a successful
            // rename, otherwise the original one.
            if (::rename(archive.c_str(), damaged.c_str()) == 0)
                r.archive = damaged;
            else
                kept = WithReason("could not be renamed to " + damaged, SystemErrorText(errno));
            return fail(TScheduledOutcome::Failed, "the archive did not verify: " + run.check.fault + " (" + kept + ")");
        }
        // From here on the record holds what the check read back, not what the backup reported.
        r.files = run.check.files;
        r.bytes = run.check.bytes;

        for (const std::string& entry : run.unmatched)
            if (!HasWildcards(ExtractFileName(ParseEntry(entry).pattern)))
                return fail(TScheduledOutcome::Failed, "no such file: \"" + entry + "\" (the archive of the rest is kept)");

        // Listed afresh so that the archive just written counts towards the chains to keep.
        for (const TChainArchive& old : ArchivesToPrune(ListChainArchives(folder, stem), o.keep)) {
            const std::string path = IncludeTrailingPathDelimiter(folder) + old.fileName;
            // An old archive that is already gone is no failure, and is still noted as pruned.
            if (::unlink(path.c_str()) != 0 && errno != ENOENT)
                return fail(TScheduledOutcome::Failed,
                            WithReason("cannot delete the old archive " + path, SystemErrorText(errno)));
            r.pruned.push_back(old.fileName);
        }
    } catch (const EScheduleError& e) {
        return fail(TScheduledOutcome::Failed, e.what());
    }
    // The outcome starts as Failed and the record as not completed, so success is stated only when
    // each step has passed.
    run.outcome = TScheduledOutcome::Completed;
    r.completed = true;
    return run;
}

}  // namespace backup
