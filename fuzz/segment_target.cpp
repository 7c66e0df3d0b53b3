// The segment reader: one data segment, every chunk decoded and checked.
#include "fuzz_support.h"

#include "read/archive_reader.h"
#include "codec/chunk_codec.h"

using namespace backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    TCodecContext& codec =
        fuzzing::SharedCodec(fuzzing::ThreadsFor(std::string_view(reinterpret_cast<const char*>(data), size)));
    TMemoryStream in(std::vector<std::uint8_t>(data, data + size));
    std::int64_t seen = 0;
    const TSegmentScan scan = ScanSegment(in, codec, [&seen](const TScannedChunk& chunk) {
        if (chunk.size > static_cast<std::size_t>(kChunkSize) || chunk.data == nullptr)
            fuzzing::Finding("a chunk larger than the format allows");
        seen += static_cast<std::int64_t>(chunk.size);
    });
    if (seen != scan.decodedBytes || scan.storedChunks > scan.chunks)
        fuzzing::Finding("the scan's counts disagree with the chunks it handed out");
    if (in.Position() > static_cast<std::int64_t>(size))
        fuzzing::Finding("read past the end of the data");
    return 0;
}
