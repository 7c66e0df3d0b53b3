/*
 * Runs CheckArchive on an archive on disk and reduces the result to a yes or no, or to a fault
 * text. Both entry points go through one helper and differ in the strict option they pass.
 */
#include "engine_walk.h"

#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "read/archive_check.h"

#include "platform/file_system.h"

namespace testutil {

using namespace backup;

namespace {

TArchiveCheck CheckBesideTheFirst(const std::string& archive, bool strict)
{
    // Later volumes are taken from beside the first; a missing one ends the walk.
    class TBesideTheFirst : public IRunEvents {
    public:
        explicit TBesideTheFirst(const std::string& archive) : archive_(archive) {}
        // The answer depends only on whether the file exists, so the check never waits for a disk
        // to be changed.
        void NeedDisk(std::uint16_t volume, bool& go) override { go = FileExists(VolumeName(archive_, volume)); }

    private:
        const std::string& archive_;
    } events(archive);
    TRunControl control;
    TCodecContext codec;
    TCheckOptions options;
    options.archiveName = archive;
    options.strict = strict;
    return CheckArchive(options, {events, control, codec});
}

}  // namespace

bool EngineWalkIsSound(const std::string& archive)
{
    return CheckBesideTheFirst(archive, false).complete;
}

std::string EngineStrictFault(const std::string& archive)
{
    const TArchiveCheck check = CheckBesideTheFirst(archive, true);
    // The fault is passed on only for an incomplete check; an empty string stands for success.
    return check.complete ? std::string() : check.fault;
}

}  // namespace testutil
