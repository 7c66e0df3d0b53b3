// The salvage walk of restore --salvage and verify: header, entries and every
// volume, going on past whatever damage the input holds. Volumes are files,
// so missing and cut volumes are reached too.
#include "fuzz_support.h"

#include "codec/chunk_codec.h"
#include "format/archive_format.h"
#include "read/archive_walker.h"
#include "read/damage_tally.h"

#include "platform/file_system.h"

using namespace backup;

namespace {

class TCountingTally : public TDamageTally {
public:
    explicit TCountingTally(TDamageReport& report) : TDamageTally(report) {}
    bool WantVolume(unsigned, std::string&) override { return true; }
    bool Continues() override { return true; }
    void Chunk(const std::uint8_t* data, std::size_t size) override
    {
        if (size > static_cast<std::size_t>(kChunkSize) || data == nullptr)
            fuzzing::Finding("a chunk larger than the format allows");
        ++chunks;
        TDamageTally::Chunk(data, size);
    }
    void Lost(const TLostRange& range, const std::string& why) override
    {
        if (range.offset < 0 || range.length < -1)
            fuzzing::Finding("a lost range that cannot be");
        ++lost;
        TDamageTally::Lost(range, why);
    }
    std::int64_t chunks = 0;
    std::int64_t lost = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    TCodecContext& codec = fuzzing::SharedCodec(1);
    const std::vector<std::string_view> volumes = fuzzing::SplitVolumes(input);
    const std::string first = fuzzing::WriteVolumes(volumes, "s.bck");
    TDamageReport report;
    TCountingTally tally(report);
    {
        TArchiveWalker walker(first, nullptr, codec);
        walker.Salvage(tally);
        if (walker.Reader().VolumesOpened() > volumes.size())
            fuzzing::Finding("more volumes opened than there are");
    }
    tally.Finish();
    // Every record takes at least five bytes: the walk reads each once.
    if ((tally.chunks + tally.lost) * 5 > static_cast<std::int64_t>(size) + 5)
        fuzzing::Finding("more chunk records than the input has room for");
    for (const TDamagedRegion& r : report.regions)
        if (r.offset < 0 || r.length < -1 || r.offset + r.length > static_cast<std::int64_t>(size) + 4)
            fuzzing::Finding("a damaged region outside the input");
    return 0;
}
