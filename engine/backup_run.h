// The state of one Backup run. Everything it owns (the selection, the volume
// file, the source being read, the temporary file-details file) is released
// by its destructor, so every way out of a run cleans up.
//
// Each volume file is written under a temporary name beside its place and
// takes its name only once it is complete (the last one after the end
// record), so a run that fails or is cancelled never destroys the archive of
// that name. The file a volume displaces is kept under a temporary name until
// the run is over: a run that does not complete removes the volumes it wrote
// and puts those files back. (After a change of medium a displaced file can
// no longer be reached; it then stays on its medium under the hidden name.)
#pragma once

#include "file_selection.h"
#include "platform/archive_attribute.h"
#include "platform/file_identity.h"
#include "platform/stream.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace backup {

// Throws EBackupError when name stands for something other than a regular
// file (a folder, a FIFO, a device): an archive is a file or a new name.
void CheckArchiveName(const std::string& name);

class TBackupRun {
public:
    // archiveName: volume 1, or ":STREAM" for outStream.
    TBackupRun(const std::string& archiveName, TStream* outStream);
    ~TBackupRun();
    TBackupRun(const TBackupRun&) = delete;
    TBackupRun& operator=(const TBackupRun&) = delete;

    // Volume 1: outStream as it stands, or the archive file, begun anew
    // under a temporary name.
    void OpenFirstVolume();
    // Begins volume `volume` under a temporary name beside archiveName.
    void OpenVolume();
    // Gives the current volume file its name once the system has stored it
    // (never the host's stream). Throws EWriteError when it cannot.
    void CommitVolume();
    // After a run that did not complete: removes the current volume's
    // temporary file and every volume this run gave a name, and puts back
    // the files they displaced.
    void DiscardVolumes();
    // After a complete run: removes the displaced files.
    void DropPreviousVolumes();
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
    std::unique_ptr<TFileStream> volumeFile;  // under volumeTemp until committed
    std::string volumeTemp;
    std::string volumeTarget;    // the file the volume will replace or become
    TStream* archive = nullptr;  // volumeFile, or the host's stream
    // A volume that has its name, and the file of that name it displaced,
    // kept under a temporary name until the run is over.
    struct TWrittenVolume {
        std::string path;
        TFileId id;
        std::string previous;
        std::optional<TFileId> previousId;
    };
    std::vector<TWrittenVolume> written;  // volumes that have their names
    bool completed = false;

    // The size of every selected file when the totals were taken (-1: it was
    // not there), in selection order before the details file is put first.
    std::vector<std::int64_t> sizes;

    std::unique_ptr<TFileStream> sourceFile;
    TStream* source = nullptr;    // sourceFile, or the details file
    std::int64_t remaining = 0;   // bytes of the source still to write
    std::int64_t unread = 0;      // of those, the bytes not yet read ahead
    bool sourceEnded = false;     // a read failed or found the end early

    // Files whose data went completely into the archive, with their state
    // when read: they lose the archive attribute once the archive is complete.
    struct TArchivedFile {
        std::size_t item;  // index into the selection
        TFileStamp stamp;
    };
    std::vector<TArchivedFile> archived;
};

}  // namespace backup
