// A backup set: the entries, the archive title and the three options that a
// set file (.bfs) keeps between runs. The dialog and bck both read and write
// sets through this code.
//
// A set file holds five sections, in this order:
//   [Title]             Title=<text>
//   [Save File Details] SaveFileDetails=1|0
//   [Backup Mode]       BackupMode=<item index: 0 All, 1 Incremental>
//   [CompressionLevel]  CompressionLevel=<item index: 0 Fast, 1 Default, 2 Maximum, 3 None>
//   [Files]             0=<entry>, 1=<entry>, ...
// and two sections of this platform's own, which readers of the five ignore:
//   [Options]           StoreAttributes=1|0, SkipHidden=0|1, IncludeCaches=0|1,
//                       VolumeSize=<bytes, 0 for none>
//   [Exclude]           0=<pattern>, 1=<pattern>, ...
// The option values are the item indexes of the dialog's option groups; -1
// means that no item is chosen.
#pragma once

#include "component/backup.h"

#include <cstdint>
#include <string>
#include <vector>

namespace backup {

class TIniFile;

inline constexpr char kSetFileExtension[] = ".bfs";
inline constexpr char kDefaultSetFileName[] = "Default.bfs";
inline constexpr char kUntitledSetTitle[] = "Untitled";

inline constexpr int kBackupModeItems = 2;        // "All", "Incremental"
inline constexpr int kCompressionLevelItems = 4;  // "Fast", "Default", "Maximum", "None"

struct TBackupSet {
    std::string Title = kUntitledSetTitle;
    bool SaveFileDetails = true;
    std::int32_t BackupModeIndex = 0;
    std::int32_t CompressionLevelIndex = 0;
    std::vector<std::string> Entries;
    // This platform's own options; their defaults are what a set without the
    // sections means.
    bool StoreAttributes = true;   // modes, owners, links and checksums go in
    bool SkipHidden = false;       // " /s" walks pass over dot-folders
    bool IncludeCaches = false;    // cache folders and the Trash go in too
    std::uint64_t VolumeSize = 0;  // volume size limit in bytes, 0 for none
    std::vector<std::string> Excludes;

    bool operator==(const TBackupSet&) const = default;
};

// A value read into an option group of itemCount items: at or above the count
// chooses the last item, below -1 counts as -1 (no item chosen).
std::int32_t ClampItemIndex(std::int32_t value, int itemCount);

// The set held in a profile, by the reading rules of set files: a missing
// title reads "Untitled", a missing or non-numeric option reads as its first
// item (Save File Details on), entries come from the Files section in file
// order, once per key name, empty values left out.
TBackupSet ReadBackupSet(const TIniFile& ini);

// Reads the set file at path. Returns false when it cannot be read (missing,
// not a regular file, no permission); set is then the set of an empty file.
bool LoadBackupSet(const std::string& path, TBackupSet& set, std::string* error = nullptr);

// Writes the sections into ini, key by key, in the order of the format.
void WriteBackupSet(const TBackupSet& set, TIniFile& ini);

// Throws the EWriteError that writing the set to path would raise (a title
// or entry holding a line break), before anything is written.
void CheckBackupSet(const TBackupSet& set, const std::string& path);

// Replaces the file at path by one holding exactly the set's five sections,
// in one rename: the old file stays as it was until the new one is complete,
// also when a value is refused or the disk is full, and the new one keeps its
// permission bits. Throws EFCreateError or EWriteError naming the file.
void SaveBackupSet(const TBackupSet& set, const std::string& path);

// Writes the set into the existing file at path where it stands, key by key
// as updates of what it holds (keys the set does not write stay), for a file
// that cannot be replaced because its folder is not writable. A value that
// is refused touches nothing; a failed write puts the old bytes back. Throws
// EFOpenError or EWriteError naming the file.
void UpdateBackupSet(const TBackupSet& set, const std::string& path);

// The component's values for the options' item indexes. An option group with
// no item chosen hands its first item.
TBackupMode BackupModeOfItem(std::int32_t index);
TCompressionLevel CompressionLevelOfItem(std::int32_t index);

}  // namespace backup
