#include "format/archive_volumes.h"

#include "format/archive_format.h"

namespace backup {

TFileIdSet ExistingVolumeIds(const std::string& archiveName)
{
    TFileIdSet ids;
    ids.Add(FileIdOf(archiveName));
    // Volume k goes on only in volume k + 1, so a file beyond the first gap
    // can never be read as part of this archive.
    for (unsigned volume = 2; volume <= kMaxVolumes; ++volume) {
        const std::optional<TFileId> id = FileIdOf(VolumeName(archiveName, volume));
        if (!id)
            break;
        ids.Add(*id);
    }
    return ids;
}

}  // namespace backup
