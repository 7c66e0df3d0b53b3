// File selection: turning the entries of a backup list into the ordered list
// of files to store.
//
// An entry is a path whose last part is a file name or a pattern ("*", "?",
// matched without regard to case), optionally followed by " /s" for every
// subfolder as well. Paths keep their case; a file is selected once, at the
// place of its first match; within a folder items come in name order, and a
// subfolder's matches come before its folder's own (depth first).
#pragma once

#include "backup/selection_rules.h"
#include "run/run_options.h"
#include "state/state_store.h"
#include "platform/dir_search.h"
#include "platform/file_identity.h"
#include "platform/folder_cursor.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace backup {

// The ordered, duplicate-free list of selected paths.
//
// A tree of a million files is held in a few bytes a file: the files of one
// folder come together, so each run of them shares its folder's path, and
// the names are kept end to end in one block.
//
// One entry's walk meets each path once; only a later entry can meet a path
// again. So paths are looked up from the second entry on, and a backup of
// one entry (a whole home folder) keeps no index of its paths at all.
class TFileSelection {
public:
    TFileSelection() = default;
    TFileSelection(const TFileSelection&) = delete;
    TFileSelection& operator=(const TFileSelection&) = delete;

    // Before each entry is expanded.
    void BeginEntry();
    bool Contains(const std::string& path) const { return indexed_ && seen_.count(path) != 0; }
    // Appends path unless it is already selected; true when it was appended.
    bool Append(const std::string& path);
    // Notes a file an incremental run leaves out as unchanged: a later entry
    // does not meet it again.
    void AppendUnchanged(const std::string& path);
    // Puts path in front of every other item (the file-details list).
    void InsertFirst(std::string path);

    std::size_t Size() const { return items_.size() + (first_.empty() ? 0 : 1); }
    bool Empty() const { return Size() == 0; }
    // Item i's path.
    std::string operator[](std::size_t i) const;
    void PathInto(std::size_t i, std::string& path) const;
    std::vector<std::string> Paths() const;

private:
    struct TItem {
        std::uint32_t folder;  // into folders_
        std::uint32_t length;  // of the name
        std::size_t nameAt;    // into names_
    };
    void Add(const std::string& path, std::vector<TItem>& to);
    std::string PathOf(const TItem& item) const;

    std::string first_;
    std::vector<std::string> folders_;  // each with its trailing "/"
    std::vector<TItem> items_;
    std::vector<TItem> unchanged_;
    std::string names_;
    std::unordered_set<std::string> seen_;
    bool indexed_ = false;  // seen_ holds every item
};

// An entry split into its pattern and its recursion switch: a trailing " /s"
// or " /S" (trailing blanks ignored) makes it recursive, and the text before
// it, trimmed, is the pattern. Anything else is the pattern as it stands.
struct TParsedEntry {
    std::string pattern;
    bool recursive = false;
};
TParsedEntry ParseEntry(const std::string& entry);

// Expands entries into a selection for one backup run.
class TFileSelector {
public:
    // archiveName: no file of its volumes (volume 1 and every existing file
    // of its volume names) is selected, however it is reached: compared by
    // identity, so links and other spellings of the path are caught too.
    // mode: with bmIncremental only files that have the archive attribute
    // (no record in store that matches them; every file without a store).
    // excluded: further files never selected.
    TFileSelector(TFileSelection& selection, const std::string& archiveName, TBackupMode mode,
                  const TFileIdSet& excluded = {});

    // Appends every file the entry matches that is not selected yet. Entries
    // that match nothing, or whose folder is missing or unreadable, add nothing.
    // A last part without "*" or "?" names one file, matched exactly; only a
    // pattern ignores case. Returns how many existing files the entry matched,
    // those selected before and those the mode leaves out included.
    std::size_t ExpandEntry(const std::string& entry);

    // Called before each folder is listed; false stops the expansion (a
    // cancel). A host pumps its messages here, so that it stays live while a
    // large tree is walked.
    std::function<bool()> onFolder;
    // Called for a folder that exists but cannot be listed (no permission, a
    // path too long, a read error), with the system's error number; false
    // stops the expansion. Without it such a folder is passed over. A missing
    // folder is not asked about: an entry whose folder is missing matches
    // nothing.
    std::function<bool(const std::string& folder, int err)> onUnlistable;
    // Told once for each folder or item the rules or its kind leave out.
    std::function<void(TLeftOutKind why, const std::string& path)> onLeftOut;

    // What " /s" walks enter and what they leave out.
    TSelectionRules rules;
    // The records the incremental mode compares with; with any mode, the
    // records of files gone from a folder listed are gathered into gone.
    TStateStore* store = nullptr;
    std::vector<std::string> gone;
    // Why the store could not be read in a run of every file (the store is
    // then no longer read); an incremental run gets the exception instead.
    std::string storeFault;

    // What a walk meets besides the files it selects: folders it enters,
    // links it does not follow, FIFOs, sockets and devices an entry matches,
    // and files an incremental run leaves out as unchanged.
    enum class TMet { Folder, Link, Special, Unchanged };
    std::function<void(const std::string& path, TMet what)> onMet;
    // Links to files are selected as the files they lead to (the old way);
    // false: they are met as links, never selected.
    bool followLinks = true;

private:
    void ExpandFolder(const std::string& dir, const std::string& mask, bool recursive, bool top);
    // Lists dir into items; false after telling onUnlistable why it cannot be.
    bool List(const std::string& dir, std::vector<TDirItem>& items);
    void AddMatches(const std::string& dir, const std::vector<TDirItem>& items, const std::string& mask);
    void Consider(const std::string& dir, const std::string& name, bool link);
    // Whether a file of dir (through a link: anywhere) may be a volume of
    // the archive: only one on a volume's device needs a look of its own.
    bool MayBeVolume(const std::string& dir, bool link);
    void LeaveOut(TLeftOutKind why, std::string path);
    // The records of dir, read once while dir is in hand; its gone ones noted.
    void ReadRecords(const std::string& dir, const std::vector<TDirItem>& items);
    // True when a record of dir + name matches the file as it is now.
    bool Unchanged(const std::string& path, const std::string& name);
    // A matched item that is no file to select; true when it was met (or,
    // named by itself, is no file at all).
    bool Meet(const std::string& dir, const TDirItem& item, bool named = false);

    TFileSelection& selection_;
    TFileIdSet archiveVolumes_;
    TBackupMode mode_;
    std::size_t matched_ = 0;  // by the entry in hand
    bool stopped_ = false;     // onFolder said no
    // The last folder listed for a plain entry: a list of single files from
    // one folder then reads that folder once.
    std::string cachedDir_;
    std::vector<TDirItem> cachedItems_;
    // The store's records of one folder, and the folders already compared.
    std::string recordsDir_;
    bool recordsRead_ = false;
    std::vector<TStoredFile> records_;
    std::unordered_set<std::string> comparedDirs_;
    TFolderCursor recordFolders_;  // of the last file compared with its record
    std::string deviceOf_;         // the last folder MayBeVolume looked at
    bool deviceHoldsVolume_ = true;
    std::unordered_set<std::string> leftOutSeen_;
};

}  // namespace backup
