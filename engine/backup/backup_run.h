// The state of one Backup run. Everything it owns (the selection, the
// archive being written, the sources being read, the temporary file-details
// file) is released by its destructor, so every way out of a run cleans up.
#pragma once

#include "backup/archive_writer.h"
#include "backup/file_selection.h"
#include "platform/archive_attribute.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace backup {

// One entry on its way from its source into the archive. The caller's
// thread opens the source and reads it ahead into chunk jobs, possibly while
// earlier entries are still being written; the entry is written (name, date,
// data) when it comes to the front, in selection order.
struct TSourceEntry {
    std::size_t item = 0;       // index into the selection
    bool isDetails = false;     // the file-details list, not a selected file
    std::string name;           // the name stored in the archive
    std::string path;           // the file read
    std::unique_ptr<TFileStream> file;  // owned source, kept open until written
    TStream* source = nullptr;  // file, the details file, or a given stream
    // Why the source could not be opened: told once its name is written.
    std::string openFault;
    std::int32_t date = 0;
    std::optional<TFileStamp> atOpen;
    std::int64_t size = 0;        // the bytes promised by the totals
    std::int64_t unread = 0;      // not yet read ahead
    std::int64_t unwritten = 0;   // not yet written
    bool readEnded = false;       // a read failed or found the end early
    bool headerWritten = false;   // its name is in the archive
    bool dataBegun = false;       // and its date: it counts as a file done
    bool segmentOpen = false;     // its data segment wants its end record
};

class TBackupRun {
public:
    // archiveName: volume 1, or ":STREAM" for outStream.
    TBackupRun(const std::string& archiveName, TStream* outStream);
    ~TBackupRun();
    TBackupRun(const TBackupRun&) = delete;
    TBackupRun& operator=(const TBackupRun&) = delete;

    // Closes and deletes the temporary file-details file, if one was made;
    // only once no entry in flight reads it.
    void DeleteDetailsFile();
    // The next entry to read, opened (or with the reason it could not be);
    // false when every selected file has been taken.
    bool OpenNextSource();
    // A stream given as the one source of the run (tests).
    void AddSource(const std::string& name, TStream& source, std::int64_t size, std::int32_t date);

    TArchiveWriter writer;

    TFileSelection selection;

    // The file-details text, until it is saved, and the file that holds it.
    std::string detailsText;
    std::string detailsPath;
    std::unique_ptr<TFileStream> detailsFile;
    bool detailsInserted = false;  // the details file is the selection's first item

    // The size of every selected file when the totals were taken (-1: it was
    // not there), in selection order before the details file is put first.
    std::vector<std::int64_t> sizes;

    std::size_t nextItem = 0;             // the next selected item to open
    std::deque<TSourceEntry> inFlight;    // opened and not yet written, oldest first

    // Files whose data went completely into the archive, with their state
    // when read: they lose the archive attribute once the archive is complete.
    struct TArchivedFile {
        std::size_t item;  // index into the selection
        TFileStamp stamp;
    };
    std::vector<TArchivedFile> archived;
};

}  // namespace backup
