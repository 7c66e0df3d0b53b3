#include "engine_walk.h"

#include "read/archive_reader.h"
#include "codec/chunk_codec.h"

#include "platform/exceptions.h"
#include "platform/file_system.h"

namespace testutil {

using namespace backup;

bool EngineWalkIsSound(const std::string& archive)
{
    TCodecContext codec;
    try {
        TArchiveReader reader(archive, nullptr);
        reader.ReadHeader();
        for (;;) {
            const TEntryHead head = reader.ReadEntryHead();
            if (head.kind == TEntryKind::End)
                return true;
            if (head.kind == TEntryKind::NoEntry)
                return false;
            if (head.kind == TEntryKind::Continuation) {
                if (!reader.ChangeVolume(head.name, [](std::uint16_t, const std::string& v) { return FileExists(v); }))
                    return false;
            } else {
                (void)reader.ReadDateTime();
            }
            if (!ScanSegment(reader.Stream(), codec).fault.empty())
                return false;
        }
    } catch (const Exception&) {
        return false;
    }
}

}  // namespace testutil
