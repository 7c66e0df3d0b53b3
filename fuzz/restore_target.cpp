// The restore walk: an archive from memory (or split into volume files) into
// a fresh folder. Nothing may be written outside that folder, and no
// temporary file may stay behind, whatever the archive holds.
//
// Input: one byte of options (bit 0 full paths, bit 1 volume files rather
// than memory, bits 2-4 the restore mode, bit 5 two threads rather than
// one), then the archive.
#include "fuzz_support.h"

#include "component/backup.h"
#include "platform/exceptions.h"

using namespace backup;

namespace {

unsigned gDisks = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t options = data[0];
    const std::string_view archive(reinterpret_cast<const char*>(data + 1), size - 1);
    // The scratch folder is empty: the previous input's check emptied it.
    const std::string target = fuzzing::ScratchFolder() + "/t";

    TBackupFile& f = fuzzing::SharedComponent((options & 0x20) != 0 ? 2 : 1);
    f.OnNeedDisk = [](TObject*, std::uint16_t, bool& go) { go = ++gDisks <= fuzzing::kMaxVolumes; };
    f.RestoreFullPath = (options & 1) != 0;
    f.RestoreMode = static_cast<TRestoreMode>(((options >> 2) & 7) % 5);
    gDisks = 0;

    bool restored = false;
    try {
        if ((options & 2) != 0) {
            const std::string first = fuzzing::WriteVolumes(fuzzing::SplitVolumes(archive), "a.bck");
            restored = f.Restore(first, target);
        } else {
            TMemoryStream in(std::vector<std::uint8_t>(archive.begin(), archive.end()));
            f.InStream = &in;
            restored = f.Restore(kStreamArchiveName, target);
            f.InStream = nullptr;
        }
    } catch (const Exception&) {
        // A run may end as the platform's exception (the header, a volume
        // that cannot be opened); the host reports it.
        f.InStream = nullptr;
    }
    if (restored && f.ErrorCode() != 0)
        fuzzing::Finding("success reported with error code " + std::to_string(f.ErrorCode()));
    fuzzing::CheckAndClearScratch({"a.bck", "a.002", "a.003", "a.004"}, "t", archive);
    return 0;
}
