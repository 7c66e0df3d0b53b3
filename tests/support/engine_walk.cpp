#include "engine_walk.h"

#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "read/archive_check.h"

#include "platform/file_system.h"

namespace testutil {

using namespace backup;

bool EngineWalkIsSound(const std::string& archive)
{
    // Later volumes are taken from beside the first; a missing one ends the walk.
    class TBesideTheFirst : public IRunEvents {
    public:
        explicit TBesideTheFirst(const std::string& archive) : archive_(archive) {}
        void NeedDisk(std::uint16_t volume, bool& go) override { go = FileExists(VolumeName(archive_, volume)); }

    private:
        const std::string& archive_;
    } events(archive);
    TRunControl control;
    TCodecContext codec;
    TCheckOptions options;
    options.archiveName = archive;
    return CheckArchive(options, {events, control, codec}).complete;
}

}  // namespace testutil
