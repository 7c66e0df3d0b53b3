// Verify's walk: header, entries and every segment of every volume, read
// strictly through the archive reader and the segment reader. Volumes are
// files, so continuation records and volume changes are reached.
#include "fuzz_support.h"

#include "read/archive_reader.h"
#include "codec/chunk_codec.h"
#include "platform/exceptions.h"
#include "platform/file_system.h"

using namespace backup;

namespace {

// Returns when the archive ends, a fault is found or the reader throws.
void Walk(TArchiveReader& reader, TCodecContext& codec)
{
    reader.ReadHeader();
    for (;;) {
        const TEntryHead head = reader.ReadEntryHead();
        switch (head.kind) {
        case TEntryKind::End:
            return;
        case TEntryKind::NoEntry:
            continue;
        case TEntryKind::Continuation: {
            unsigned asked = 0;
            const bool opened = reader.ChangeVolume(head.name, [&asked](std::uint16_t, const std::string& name) {
                return ++asked == 1 && FileExists(name);
            });
            if (!opened)
                return;
            break;
        }
        case TEntryKind::File:
            (void)reader.ReadDateTime();
            break;
        }
        if (!ScanSegment(reader.Stream(), codec).fault.empty())
            return;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TCodecContext& codec = fuzzing::SharedCodec(fuzzing::ThreadsFor(input));
    // Nothing but the volumes is ever written: they are replaced, and those
    // of an earlier input beyond these removed, without a walk.
    const std::vector<std::string_view> volumes = fuzzing::SplitVolumes(input);
    const std::string first = fuzzing::WriteVolumes(volumes, "w.bck");
    try {
        TArchiveReader reader(first, nullptr);
        Walk(reader, codec);
        if (reader.VolumesOpened() > volumes.size())
            fuzzing::Finding("more volumes opened than there are");
    } catch (const Exception&) {
    }
    return 0;
}
