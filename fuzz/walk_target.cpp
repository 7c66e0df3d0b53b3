// Verify's walk: header, entries and every segment of every volume, read
// strictly by the engine's archive check. Volumes are files, so
// continuation records and volume changes are reached.
#include "fuzz_support.h"

#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "read/archive_check.h"

#include "platform/file_system.h"

using namespace backup;

namespace {

// Later volumes from beside the first; a missing one ends the walk.
class TBesideTheFirst : public IRunEvents {
public:
    explicit TBesideTheFirst(const std::string& first) : first_(first) {}
    void NeedDisk(std::uint16_t volume, bool& go) override { go = FileExists(VolumeName(first_, volume)); }

private:
    const std::string& first_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TCodecContext& codec = fuzzing::SharedCodec(fuzzing::ThreadsFor(input));
    // Nothing but the volumes is ever written: they are replaced, and those
    // of an earlier input beyond these removed, without a walk.
    const std::vector<std::string_view> volumes = fuzzing::SplitVolumes(input);
    const std::string first = fuzzing::WriteVolumes(volumes, "w.bck");
    TBesideTheFirst events(first);
    TRunControl control;
    TCheckOptions options;
    options.archiveName = first;
    options.strict = true;
    std::int64_t seen = 0;
    options.onData = [&seen](const std::uint8_t* chunk, std::size_t n) {
        if (n > static_cast<std::size_t>(kChunkSize) || chunk == nullptr)
            fuzzing::Finding("a chunk larger than the format allows");
        seen += static_cast<std::int64_t>(n);
    };
    const TArchiveCheck check = CheckArchive(options, {events, control, codec});
    if (check.volumes > volumes.size())
        fuzzing::Finding("more volumes opened than there are");
    if (seen > check.decodedAll || check.storedChunks > check.chunks)
        fuzzing::Finding("the check's counts disagree with the chunks it handed out");
    if (check.complete != check.fault.empty())
        fuzzing::Finding("a complete archive with a fault, or an incomplete one without");
    return 0;
}
