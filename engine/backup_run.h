// The state of one Backup run. Everything it owns (the selection, the volume
// file, the source being read, the temporary file-details file) is released
// by its destructor, so every way out of a run cleans up.
#pragma once

#include "file_selection.h"
#include "platform/archive_attribute.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace backup {

class TBackupRun {
public:
    // archiveName: volume 1, or ":STREAM" for outStream.
    TBackupRun(const std::string& archiveName, TStream* outStream);
    ~TBackupRun();
    TBackupRun(const TBackupRun&) = delete;
    TBackupRun& operator=(const TBackupRun&) = delete;

    // Volume 1: outStream as it stands, or the archive file, created anew.
    void OpenFirstVolume();
    // Ends the current volume file (never the host's stream). Throws
    // EWriteError when the system could not store it after all.
    void CloseVolume();
    void CloseSource();
    // Closes and deletes the temporary file-details file, if one was made.
    void DeleteDetailsFile();

    const bool toStream;
    TStream* const outStream;

    TFileSelection selection;

    // The file-details text, until it is saved, and the file that holds it.
    std::string detailsText;
    std::string detailsPath;
    std::unique_ptr<TFileStream> detailsFile;
    bool detailsInserted = false;  // the details file is the selection's first item

    std::string archiveName;  // the current volume's name
    std::uint16_t volume = 1;
    std::unique_ptr<TFileStream> volumeFile;
    TStream* archive = nullptr;  // volumeFile, or the host's stream

    std::unique_ptr<TFileStream> sourceFile;
    TStream* source = nullptr;    // sourceFile, or the details file
    std::int64_t remaining = 0;   // bytes of the source still to write

    // Files whose data went completely into the archive, with their state
    // when read: they lose the archive attribute once the archive is complete.
    struct TArchivedFile {
        std::size_t item;  // index into the selection
        TFileStamp stamp;
    };
    std::vector<TArchivedFile> archived;
};

}  // namespace backup
