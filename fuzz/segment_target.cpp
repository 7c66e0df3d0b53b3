// The archive walker on one data segment: every chunk decoded and judged.
#include "fuzz_support.h"

#include "codec/chunk_codec.h"
#include "read/archive_walker.h"
#include "run/run_options.h"

#include "platform/exceptions.h"

using namespace backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The thread count is derived from the input itself, so a replayed input runs with the same
    // count.
    TCodecContext& codec =
        fuzzing::SharedCodec(fuzzing::ThreadsFor(std::string_view(reinterpret_cast<const char*>(data), size)));
    TMemoryStream in(std::vector<std::uint8_t>(data, data + size));
    try {
        TArchiveWalker walker(kStreamArchiveName, &in, codec);
        // Without a marker there is no segment to walk, so the input ends here without a finding.
        if (!walker.ReadMarker())
            return 0;
        while (const TChunkView* chunk = walker.NextChunk()) {
            // A null data pointer is accepted only for a chunk of size zero.
            if (chunk->size > static_cast<std::size_t>(kChunkSize) || (chunk->size != 0 && chunk->data == nullptr))
                fuzzing::Finding("a chunk larger than the format allows");
            if (chunk->verdict == TChunkVerdict::BadLength) {
                // Lengths are signed, and everything from -kChunkSize to kChunkSize is possible;
                // the verdict is right only outside that range.
                if (chunk->length >= -kChunkSize && chunk->length <= kChunkSize)
                    fuzzing::Finding("a possible length judged impossible");
                break;
            }
            if (chunk->stored && chunk->verdict != TChunkVerdict::Sound)
                fuzzing::Finding("a stored chunk judged damaged");
        }
    } catch (const EReadError&) {
    }
    // Reached after a normal end and after EReadError alike, so a failed read must not have moved
    // the position past the input either.
    if (in.Position() > static_cast<std::int64_t>(size))
        fuzzing::Finding("read past the end of the data");
    return 0;
}
