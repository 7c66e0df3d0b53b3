/*
 * Turns the arguments of the backup subcommand into one engine run and an exit status. The parsed
 * values become a TBackupOptions, a set file fills what the command line left open, and defaults
 * fill part of the rest; an optional without a value means that no earlier source decided, so the
 * order of these steps is the order of precedence. RunBackup then validates the result and calls
 * Backup under RunInterruptible. Backup translates the options for the engine, answers its
 * callbacks through TBackupEvents and reports the outcome, on standard error when the archive
 * itself goes to standard output.
 */
#include "backup_command.h"

#include "backup/backup_run.h"
#include "run/run_summary.h"
#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "run/run_events.h"
#include "archive_command.h"
#include "archive_text.h"
#include "backup_summary.h"
#include "backup_set.h"
#include "backup/file_selection.h"
#include "platform/wildcard.h"
#include "commands.h"
#include "error_output.h"
#include "interrupt.h"
#include "pipe_streams.h"
#include "volume_prompt.h"
#include "platform/exceptions.h"
#include "platform/file_identity.h"
#include "platform/file_system.h"
#include "terminal_host.h"

#include <CLI/CLI.hpp>
#include <climits>
#include <csignal>
#include <iostream>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace bck {

namespace {

// The raw command line, before it becomes TBackupOptions.
struct TBackupCommandLine {
    std::string archive;
    std::vector<std::string> entries;
    std::string title;
    std::string level;
    bool incremental = false;
    bool details = false;
    bool noDetails = false;
    bool noAttributes = false;
    bool dereference = false;
    std::int64_t volumeSize = 0;
    bool skipHidden = false;
    bool includeCaches = false;
    std::vector<std::string> excludes;
    bool json = false;
    bool yes = false;
    bool keepGoing = false;
    bool quiet = false;
    bool verbose = false;
    std::string setFile;

    // The parser owns these options. Their count tells a value that was given from one left alone:
    // "--volume-size 0" and no --volume-size both leave 0 in volumeSize, but only the first may
    // override a set file.
    CLI::Option* titleOpt = nullptr;
    CLI::Option* levelOpt = nullptr;
    CLI::Option* volumeSizeOpt = nullptr;
    CLI::Option* setOpt = nullptr;
};

// Sets an optional only if its option was given. Filling in a default here would hide the set
// file's value, since ApplyBackupSet writes only to empty optionals.
TBackupOptions FromCommandLine(const TBackupCommandLine& cl)
{
    TBackupOptions o;
    o.archive = cl.archive;
    o.entries = cl.entries;
    if (cl.titleOpt->count() != 0)
        o.title = cl.title;
    if (cl.levelOpt->count() != 0)
        o.level = ParseCompressionLevel(cl.level);
    // No flag asks for a full backup, so a missing --incremental stays undecided and a set file
    // may still choose the mode.
    if (cl.incremental)
        o.incremental = true;
    // The parser refuses both flags together, so once either is present details alone holds the
    // answer: --no-details leaves it false.
    if (cl.details || cl.noDetails)
        o.details = cl.details;
    if (cl.volumeSizeOpt->count() != 0)
        o.volumeSize = cl.volumeSize;
    if (cl.skipHidden)
        o.skipHidden = true;
    if (cl.includeCaches)
        o.includeCaches = true;
    o.excludes = cl.excludes;
    o.json = cl.json;
    // Only the "off" case can come from the command line; otherwise the set decides, and without a
    // set Backup falls back to storing attributes.
    if (cl.noAttributes)
        o.attributes = false;
    o.dereference = cl.dereference;
    o.assumeYes = cl.yes;
    o.keepGoing = cl.keepGoing;
    o.quiet = cl.quiet;
    o.verbose = cl.verbose;
    return o;
}

}  // namespace

// For --level the parser's own list has refused other words already, so the throw is reached only
// by names that did not pass through that check.
backup::TCompressionLevel ParseCompressionLevel(const std::string& name)
{
    if (name == "fast")
        return backup::clFastest;
    if (name == "default")
        return backup::clDefault;
    if (name == "max")
        return backup::clMax;
    if (name == "none")
        return backup::clNone;
    throw TUsageError("unknown compression level \"" + name + "\" (fast, default, max or none)");
}

// Must run before ApplyBackupDefaults: defaults would fill the title, level, mode, details and
// volume size, and the set's values for them would be ignored. A set that cannot be read is a
// usage error, so nothing has been written by then.
void ApplyBackupSet(TBackupOptions& o, const std::string& path)
{
    backup::TBackupSet set;
    std::string why;
    if (!backup::LoadBackupSet(path, set, &why))
        throw TUsageError(backup::WithReason("cannot read the set file \"" + path + "\"", why));
    // An empty title in the set counts as none, which lets the archive's file name take its place
    // later.
    if (!o.title && !set.Title.empty())
        o.title = set.Title;
    if (!o.level)
        o.level = backup::CompressionLevelOfItem(set.CompressionLevelIndex);
    if (!o.incremental)
        o.incremental = backup::BackupModeOfItem(set.BackupModeIndex) == backup::bmIncremental;
    if (!o.details)
        o.details = set.SaveFileDetails;
    if (!o.skipHidden)
        o.skipHidden = set.SkipHidden;
    if (!o.includeCaches)
        o.includeCaches = set.IncludeCaches;
    if (!o.attributes)
        o.attributes = set.StoreAttributes;
    // Lists are joined, not overridden. A set with entries A and B and an argument C gives A, B,
    // C.
    o.entries.insert(o.entries.begin(), set.Entries.begin(), set.Entries.end());
    o.excludes.insert(o.excludes.begin(), set.Excludes.begin(), set.Excludes.end());
    // A size past what a signed 64-bit count holds is no limit at all.
    if (!o.volumeSize && set.VolumeSize != 0 && set.VolumeSize <= static_cast<std::uint64_t>(INT64_MAX))
        o.volumeSize = static_cast<std::int64_t>(set.VolumeSize);
}

// Skipping hidden folders, taking caches and storing attributes are not settled here; Backup
// supplies their defaults when it reads them.
void ApplyBackupDefaults(TBackupOptions& o)
{
    if (!o.title) {
        // The dialog's catalogue shows titles: the file name is better than none.
        std::string name = o.archive == kStandardStream ? std::string() : backup::ExtractFileName(o.archive);
        // "main.bck" becomes "main". A name that is just ".bck" is kept, since cutting it would
        // leave nothing, and so is "MAIN.BCK", because the comparison heeds case.
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".bck") == 0)
            name.resize(name.size() - 4);
        o.title = name;
    }
    if (!o.level)
        o.level = backup::clFastest;
    if (!o.incremental)
        o.incremental = false;
    if (!o.details)
        o.details = true;
    if (!o.volumeSize)
        o.volumeSize = 0;
}

// Expects the merged options: the entries may all come from a set file, so their absence can be
// judged only after that was read.
void ValidateBackupOptions(const TBackupOptions& o)
{
    if (o.archive.empty())
        throw TUsageError("no archive name given");
    if (o.entries.empty())
        throw TUsageError("nothing to back up: give at least one ENTRY");
    // Without quotes the shell passes "/s" as a word of its own, and it would be taken for a path
    // to back up.
    for (const std::string& entry : o.entries)
        if (entry == "/s" || entry == "/S")
            throw TUsageError("\"" + entry + "\" is an argument of its own: the \" /s\" belongs inside the quoted "
                              "entry, as in \"/data/*.txt /s\"");
    const std::int64_t size = o.volumeSize.value_or(0);
    if (o.archive == kStandardStream && size != 0)
        throw TUsageError("--volume-size cannot split an archive written to standard output");
    if (o.archive == kStandardStream && isatty(STDOUT_FILENO))
        throw TUsageError("standard output is a terminal: send the archive into a file or a pipe");
    // The bound itself is refused too: 0 passes as "one volume", kMinMaxSize fails and kMinMaxSize
    // + 1 passes.
    if (size < 0 || (size > 0 && size <= backup::kMinMaxSize))
        throw TUsageError("--volume-size " + std::to_string(size) + ": give 0 for one volume, or more than " +
                          std::to_string(backup::kMinMaxSize) + " bytes");
}

namespace {

// The backup's events: the bar (and each file's name with -v), the next
// volume asked for on a terminal, a failed source named at once and passed
// over with --keep-going, Ctrl-C as a cancel.
class TBackupEvents : public backup::IRunEvents {
public:
    // Keeps references, not copies, so everything passed in must outlive this object. In Backup
    // they are its parameter, locals declared earlier and a standard stream.
    TBackupEvents(const TBackupOptions& o, TInterruptibleHost& host, TProgressBar& bar, backup::TRunControl& control,
                  std::ostream& said, const std::string& archive)
        : o_(o), host_(host), bar_(bar), control_(control), said_(said), archive_(archive)
    {
    }

    void Pump() override
    {
        // The interrupt is only noted on the control here; the run ends when the engine acts on
        // the cancel.
        if (TInterruptGuard::Interrupted())
            control_.Cancel();
    }
    void Progress(const std::string& fileName, std::uint8_t percent, bool&) override
    {
        // Progress comes repeatedly for one file, and lastName_ limits it to one line while the
        // name stays the same. The bar is cleared first so that the name does not land on the
        // bar's line.
        if (o_.verbose && !fileName.empty() && fileName != lastName_) {
            bar_.Clear();
            said_ << fileName << std::endl;
        }
        lastName_ = fileName;
        bar_.Update(percent, fileName);
    }
    // When nobody is asked, go is left as the engine set it.
    void NeedDisk(std::uint16_t diskId, bool& go) override
    {
        // On a terminal the user may change the medium; otherwise the next
        // volume goes beside the first.
        if (host_.Interactive() && !o_.assumeYes) {
            bar_.Clear();
            go = host_.AskForDisk(WriteVolumePrompt(diskId, backup::VolumeName(archive_, diskId)), diskId);
        }
    }
    backup::TFailureAction EntryFailed(const backup::TEntryFailure& failure) override
    {
        // A failure that stops the run is not printed here, because Backup prints the report's
        // error afterwards.
        if (!o_.keepGoing)
            return backup::TFailureAction::Stop;
        PrintError(failure.message);
        return backup::TFailureAction::Skip;
    }
    bool ShowsEntryFailures() const override { return true; }

private:
    const TBackupOptions& o_;
    TInterruptibleHost& host_;
    TProgressBar& bar_;
    backup::TRunControl& control_;
    std::ostream& said_;
    const std::string& archive_;
    std::string lastName_;
};

int Backup(const TBackupOptions& o)
{
    const bool toStdout = o.archive == kStandardStream;
    TInterruptibleHost host(o.assumeYes);
    TProgressBar bar(!o.quiet);
    // An absolute name, so that an archive written into a folder that is
    // backed up is never taken into itself.
    const std::string archive = toStdout ? std::string(backup::kStreamArchiveName) : backup::ExpandFileName(o.archive);
    // The fallbacks for level, mode, details and size repeat those of ApplyBackupDefaults, so
    // options that never went through it still work. Only the title differs: it is then empty
    // instead of the file name. Change the two places together.
    backup::TBackupOptions options;
    options.archiveName = archive;
    options.entries = o.entries;
    options.title = o.title.value_or(std::string());
    options.level = o.level.value_or(backup::clFastest);
    options.mode = o.incremental.value_or(false) ? backup::bmIncremental : backup::bmAll;
    options.clearArchiveFlag = true;  // every file written loses the archive attribute
    options.saveDetails = o.details.value_or(true);
    options.storeAttributes = o.attributes.value_or(true);
    options.dereference = o.dereference;
    options.maxSize = o.volumeSize.value_or(0);
    options.skipHidden = o.skipHidden.value_or(false);
    options.includeCaches = o.includeCaches.value_or(false);
    options.excludes = o.excludes;

    // Standard output carries the archive: everything said goes to standard error.
    std::ostream& said = toStdout ? std::cerr : std::cout;
    backup::TRunControl control;
    backup::TCodecContext codec;
    TBackupEvents events(o, host, bar, control, said, archive);

    // Declared outside the block because the options hold only a raw pointer to it, and the stream
    // must live until the run is over.
    std::unique_ptr<TForwardWriteStream> out;
    if (toStdout) {
        // A reader that goes away is an error to report, not a silent death.
        std::signal(SIGPIPE, SIG_IGN);
        out = std::make_unique<TForwardWriteStream>(STDOUT_FILENO);
        options.outStream = out.get();
        // Standard output sent into a file that the backup takes would take in itself.
        options.excluded.Add(backup::FileIdOfHandle(STDOUT_FILENO));
    }
    // The report is read after a failed run as well: its error, unmatched entries, warnings and
    // JSON summary are all printed in that case.
    backup::TRunReport report;
    const bool ok = backup::RunBackup(options, {events, control, codec}, report);
    if (report.error)
        PrintError(backup::WithReason(backup::ErrorCodeMessage(report.error.code), report.error.detail));
    // Messages follow from here on, and they would otherwise share a line with the bar.
    bar.Clear();
    // An entry that selected nothing is worth a word; a file named without
    // wildcards that is not there fails the run, once the rest is written.
    bool missingFile = false;
    for (const std::string& entry : report.unmatched) {
        const std::string pattern = backup::ParseEntry(entry).pattern;
        const bool plainName = !backup::HasWildcards(backup::ExtractFileName(pattern));
        struct stat st {};
        // Tells a path that exists but is no regular file, such as a folder given without a
        // pattern, from one that is not there. stat follows links, so a link is judged by its
        // target.
        const bool somethingElse = plainName && ::stat(pattern.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        PrintError((somethingElse ? "not a regular file: \""
                    : plainName   ? "no such file: \""
                                  : "no file matches \"") +
                   entry + "\"");
        // Set for every plain name, so a folder named without a pattern fails the run just as a
        // missing file does.
        missingFile = missingFile || plainName;
    }
    for (const std::string& warning : report.warnings)
        PrintError("warning: " + warning);
    // After Ctrl-C the general failure line is left out. The JSON summary is still written, so a
    // script reading it gets a result from a failed run too.
    if (!ok) {
        if (!TInterruptGuard::Interrupted())
            PrintError("Backup failed or aborted");
        if (o.json)
            said << BackupSummaryJson(report, toStdout ? std::string() : archive) << '\n';
        return kExitFailed;
    }
    const auto skipped = static_cast<std::int64_t>(report.skipped.size());
    const backup::TRunCounts& counts = report.counts;
    // --json is tested first and therefore wins over --quiet: the summary appears even with -q.
    if (o.json) {
        said << BackupSummaryJson(report, toStdout ? std::string() : archive) << '\n';
    } else if (!o.quiet) {
        said << "Backup complete: " << (toStdout ? std::string("standard output") : archive) << ", "
             << counts.filesDone << " of " << Counted(counts.fileCount, "file", "files") << ", " << counts.totalSize
             << " bytes";
        // The volume count is mentioned only for a split archive.
        if (report.volumes > 1)
            said << " in " << report.volumes << " volumes";
        said << ". Compression rate = " << backup::CompressionRate(counts) << " %\n";
        if (backup::NothingChanged(report))
            said << backup::kNothingChanged << '\n';
        if (!report.leftOut.empty())
            said << backup::LeftOutSummary(report.leftOut) << '\n';
        // File names may hold control characters, so these paths are escaped before they reach the
        // terminal.
        if (o.verbose)
            for (const backup::TLeftOut& item : report.leftOut)
                said << "  left out (" << backup::LeftOutKindName(item.kind) << "): " << EscapeControls(item.path)
                     << '\n';
    }
    // Shown with --quiet and --json too, and always on standard error, so it never mixes with a
    // summary on standard output.
    if (skipped != 0) {
        PrintError(Counted(skipped, "file", "files") + " could not be read and " + (skipped == 1 ? "was" : "were") +
                   " left out:");
        for (const std::string& line : backup::NotDoneLines(report.skipped))
            std::cerr << "  " << line << '\n';
    }
    // The archive has been written at this point, yet the status is a failure if anything asked
    // for by name or selected is not in it. With --keep-going and one unreadable file among ten,
    // the other nine are stored and the command still returns kExitFailed.
    return missingFile || skipped != 0 ? kExitFailed : kExitOk;
}

}  // namespace

// Validation comes first and outside RunInterruptible, so a usage error reaches the caller before
// a host, bar or stream is created.
int RunBackup(const TBackupOptions& o)
{
    ValidateBackupOptions(o);
    return RunInterruptible([&o] { return Backup(o); });
}

void RegisterBackupCommand(CLI::App& app, int& exitCode)
{
    // The parser writes into these fields after this function has returned, so they cannot be
    // locals. The callback's copy of the pointer keeps them alive.
    auto cl = std::make_shared<TBackupCommandLine>();
    CLI::App* cmd = app.add_subcommand("backup", "Write files into an archive");
    cmd->add_option("ARCHIVE", cl->archive,
                    "The archive to write (volume 1), or - for standard output; an existing file is replaced")
        ->required();
    // Not marked as required, because --set may supply the entries; ValidateBackupOptions refuses
    // a run that ends up with none.
    cmd->add_option("ENTRY", cl->entries,
                    "A file, or a folder path ending in a pattern (\"*\", \"?\"; \"*.*\" takes every file), "
                    "optionally followed by \" /s\" for every subfolder too (quote it: \"/data/*.txt /s\")");
    cl->titleOpt = cmd->add_option("--title", cl->title,
                                   "Title stored in the archive (default: the archive's file name without .bck)");
    cl->levelOpt = cmd->add_option("--level", cl->level, "Compression level: fast (default), default, max, none")
                       ->check(CLI::IsMember({"fast", "default", "max", "none"}));
    cmd->add_flag("--incremental", cl->incremental,
                  "Only files changed since they were last backed up (default: every file)");
    auto* details = cmd->add_flag("--details", cl->details, "Store the file-details list (default)");
    auto* noDetails = cmd->add_flag("--no-details", cl->noDetails, "Do not store the file-details list");
    details->excludes(noDetails);
    cmd->add_flag("--no-attributes", cl->noAttributes,
                  "Leave out the attributes entry (modes, owners, times, links, folders, checksums): an archive "
                  "as older versions write it; links are then followed");
    cmd->add_flag("--dereference", cl->dereference,
                  "Follow links to files and store the files they lead to, not the links");
    cl->volumeSizeOpt = cmd->add_option("--volume-size", cl->volumeSize,
                                        "Split into volumes of at most about BYTES each (ARCHIVE, then .002, "
                                        ".003 ... beside it), up to 64-bit sizes (4294967295 for a FAT32 stick, "
                                        "4700000000 for a DVD); 0 or absent: one volume; 1 to 16488 is refused")
                            ->type_name("BYTES");
    cl->setOpt = cmd->add_option("--set", cl->setFile,
                                 "Take title, options and entries from a backup set file (.bfs); options given "
                                 "here win, ENTRY arguments come after the set's entries")
                     ->type_name("FILE.bfs");
    cmd->add_flag("--skip-hidden", cl->skipHidden,
                  "\" /s\" does not enter folders whose name begins with \".\" (default: it does)");
    cmd->add_flag("--include-caches", cl->includeCaches,
                  "Also take cache folders (CACHEDIR.TAG, $XDG_CACHE_HOME) and the Trash (default: left out)");
    // Each --exclude takes exactly one value. Without allow_extra_args(false), a list option would
    // also swallow the words after it, and in "--exclude *.tmp out.bck" the archive's name would
    // become a pattern.
    cmd->add_option("--exclude", cl->excludes,
                    "Leave out files and folders whose name matches PATTERN (\"*.tmp\", \"node_modules/\" for "
                    "folders only) or, with a \"/\" in it, whose path does; may be repeated")
        ->type_name("PATTERN")
        ->allow_extra_args(false);
    cmd->add_flag("--json", cl->json, "End with a JSON summary, with what was left out, instead of the closing line");
    cmd->add_flag("--keep-going", cl->keepGoing,
                  "Name a file that cannot be read, leave it out and go on; the exit status is then 1");
    cmd->add_flag("--yes,-y", cl->yes, "Ask nothing: write later volumes beside the first (the default without a terminal)");
    AddVerbosityFlags(*cmd, cl->quiet, cl->verbose);
    AddThreadsOption(*cmd);
    cmd->footer(
        "Every file written is marked as backed up in the state store $XDG_STATE_HOME/backup/state.sqlite\n"
        "(a later --incremental run skips it until it changes, is copied, moved or linked anew).\n"
        "Links to folders are not entered by \" /s\"; cache folders, the Trash, sockets and devices are left out,\n"
        "and the closing line counts them (-v names them).\n"
        "Exit status: 0 the archive is complete, 1 the backup failed or was cancelled, 2 a usage error.");
    // With "--level max" and a set that names a title and another level, the level stays max, the
    // title comes from the set, and the defaults touch neither.
    cmd->callback([cl, &exitCode] {
        TBackupOptions options = FromCommandLine(*cl);
        if (cl->setOpt->count() != 0)
            ApplyBackupSet(options, cl->setFile);
        ApplyBackupDefaults(options);
        exitCode = RunBackup(options);
    });
}

}  // namespace bck
