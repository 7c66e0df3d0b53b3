// bck backup: writes files into an archive.
//
// The command line fills a TBackupOptions, leaving unset what it does not
// name; other sources of options (a backup set file) can fill the gaps
// before ApplyBackupDefaults settles the rest and RunBackup runs it.
#pragma once

#include "run/run_options.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace CLI {
class App;
}

namespace bck {

struct TBackupOptions {
    std::string archive;
    std::vector<std::string> entries;
    std::optional<std::string> title;
    std::optional<backup::TCompressionLevel> level;
    std::optional<bool> incremental;
    std::optional<bool> details;
    std::optional<bool> attributes;  // the attributes entry (default on)
    bool dereference = false;        // links followed, stored as the files they lead to
    std::optional<std::int64_t> volumeSize;  // bytes per volume, 0 for one volume
    std::optional<bool> skipHidden;
    std::optional<bool> includeCaches;
    std::vector<std::string> excludes;  // the set's first, then the command line's
    bool json = false;                  // the closing summary as JSON
    bool assumeYes = false;
    bool keepGoing = false;
    bool quiet = false;
    bool verbose = false;
};

// "-": the archive goes to standard output.
constexpr char kStandardStream[] = "-";

// Defaults: the archive's file name without ".bck" as title (none for
// standard output), level fast, every file (not incremental), file details
// on, one volume.
void ApplyBackupDefaults(TBackupOptions& options);

// Fills what the command line left unset from the backup set file at path:
// title, compression level, mode, details option, dot-folders and caches;
// the set's entries and exclude patterns go before the command line's. Throws TUsageError when the file cannot be read.
void ApplyBackupSet(TBackupOptions& options, const std::string& path);

// Throws TUsageError for options the engine cannot run with.
void ValidateBackupOptions(const TBackupOptions& options);

// Runs the backup with options complete (defaults applied); returns the exit status.
int RunBackup(const TBackupOptions& options);

// "fast", "default", "max", "none".
backup::TCompressionLevel ParseCompressionLevel(const std::string& name);

void RegisterBackupCommand(CLI::App& app, int& exitCode);

}  // namespace bck
