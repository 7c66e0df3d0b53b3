// What a run is asked to do: plain values, filled by a host (the component
// from its published properties, bck from its command line) and read by the
// run alone.
#pragma once

#include "platform/file_identity.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace backup {

class TStream;

enum TBackupMode : std::uint8_t { bmAll, bmIncremental };
enum TRestoreMode : std::uint8_t { rmAll, rmNoOverwrite, rmNewer, rmExisting, rmExistingNewer };
enum TCompressionLevel : std::uint8_t { clFastest, clNone, clDefault, clMax };

// zlib level of each TCompressionLevel: fastest 1, none 0, default -1, max 9.
int ZlibLevel(TCompressionLevel level);
// "all", "no-overwrite", "newer", "existing", "existing-newer".
const char* RestoreModeName(TRestoreMode mode);

// The pseudo archive name: read from the host's input stream, write to its
// output stream.
inline constexpr char kStreamArchiveName[] = ":STREAM";

struct TBackupOptions {
    std::string archiveName;       // volume 1, or ":STREAM" for outStream
    TStream* outStream = nullptr;  // the host's, never closed
    // Files never taken in, whatever the entries say (where outStream goes).
    TFileIdSet excluded;
    std::vector<std::string> entries;
    std::string title;
    TBackupMode mode = bmAll;
    bool clearArchiveFlag = false;  // files written lose the archive attribute
    // The state store that holds the archive attribute: "" for the user's
    // own ($XDG_STATE_HOME/backup/state.sqlite). Read by incremental runs,
    // written by runs with clearArchiveFlag.
    std::string stateStore;
    bool saveDetails = false;       // the file-details list goes first
    TCompressionLevel level = clFastest;
    std::int64_t maxSize = 0;       // volume size limit in bytes, 0 for none
    unsigned threads = 0;           // 0: every core
    // What a walk takes in and how.
    bool storeAttributes = true;    // the attributes entry goes in
    bool dereference = false;       // links are followed, not stored as links
    bool skipHidden = false;        // " /s" walks pass over dot-folders
    bool includeCaches = false;     // cache folders and the Trash go in too
    std::vector<std::string> excludes;  // patterns of names never taken in
};

struct TRestoreOptions {
    std::string archiveName;      // volume 1, or ":STREAM" for inStream
    TStream* inStream = nullptr;  // the host's, never closed
    std::string targetPath;       // "" for the stored places
    bool fullPath = false;        // keep the stored folders below targetPath
    TRestoreMode mode = rmAll;
    // Which stored names are taken at all (all when unset).
    std::function<bool(const std::string& storedName)> takes;
    // Decide every entry and tell it, but write nothing.
    bool dryRun = false;
    // Go on past damage: every sound file restored, damaged ones beside
    // their places.
    bool salvage = false;
    unsigned threads = 0;
};

struct TCatalogueOptions {
    std::string archiveName;      // volume 1, or ":STREAM" for inStream
    TStream* inStream = nullptr;  // read from where it stands, never closed
    bool withList = true;         // read the file-details list too
    unsigned threads = 0;
};

}  // namespace backup
