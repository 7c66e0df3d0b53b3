// What a backup's walk leaves out on purpose: dot-folders when asked,
// disposable folders (caches and the Trash) unless asked to take them, and
// whatever the exclude patterns match.
//
// An exclude pattern without "/" is matched against the name of each file and
// folder met ("*.tmp", "node_modules"), with the entries' rules (case ignored,
// "*.*" matches every name); one with a "/" is matched against the whole
// path, case kept, "*" running across "/" ("/home/*/Downloads/*.iso"); a
// trailing "/" makes either match folders only.
#pragma once

#include "run/run_report.h"
#include "platform/dir_search.h"

#include <string>
#include <vector>

namespace backup {

// The first bytes of a valid cache tag file.
inline constexpr char kCacheTagName[] = "CACHEDIR.TAG";
inline constexpr char kCacheTagSignature[] = "Signature: 8a477f597d28d172789f06886806bc55";

// A folder of the XDG base directories: $variable when it holds an absolute
// path, otherwise $HOME/fallback; with a trailing "/"; "" without either.
std::string UserXdgFolder(const char* variable, const char* fallback);

class TSelectionRules {
public:
    // The user's cache and Trash folders are looked up here, once. The
    // defaults are a run's: dot-folders entered, caches left out.
    explicit TSelectionRules(bool skipHidden = false, bool includeCaches = false, std::vector<std::string> excludes = {});

    // Why the folder dir + name + "/" is not entered; false to enter it.
    // Cheap: names and paths only, no system call but for a ".Trash" folder.
    bool LeavesFolderOut(const std::string& dir, const std::string& name, TLeftOutKind& why) const;
    // Why a listed folder is not walked after all: it holds a valid cache tag
    // (items: its listing).
    bool LeavesListedFolderOut(const std::string& folder, const std::vector<TDirItem>& items, TLeftOutKind& why) const;
    // True when an exclude pattern matches the file dir + name.
    bool ExcludesFile(const std::string& dir, const std::string& name) const;

private:
    bool Matches(const std::string& dir, const std::string& name, bool folder) const;

    bool skipHidden_ = false;
    bool includeCaches_ = false;
    std::vector<std::string> excludes_;
    std::string cacheHome_;  // with a trailing "/"
    std::string trashHome_;
};

// True when path is a file that begins with the cache tag's signature.
bool IsValidCacheTag(const std::string& path);

}  // namespace backup
