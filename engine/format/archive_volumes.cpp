#include "format/archive_volumes.h"

#include "format/archive_format.h"

namespace backup {

TFileIdSet ExistingVolumeIds(const std::string& archiveName, std::string* last)
{
    TFileIdSet ids;
    ids.Add(FileIdOf(archiveName));
    if (last != nullptr)
        *last = archiveName;
    // Volume k goes on only in volume k + 1, so a file beyond the first gap
    // can never be read as part of this archive.
    for (unsigned volume = 2; volume <= kMaxVolumes; ++volume) {
        std::string name = VolumeName(archiveName, volume);
        const std::optional<TFileId> id = FileIdOf(name);
        if (!id)
            break;
        ids.Add(*id);
        if (last != nullptr)
            *last = std::move(name);
    }
    return ids;
}

}  // namespace backup
