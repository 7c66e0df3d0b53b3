// The restore walk: an archive from memory (or split into volume files) into
// a fresh folder. Nothing may be written outside that folder, and no
// temporary file may stay behind, whatever the archive holds.
//
// Input: one byte of options (bit 0 full paths, bit 1 volume files rather
// than memory, bits 2-4 the restore mode), then the archive.
#include "fuzz_support.h"

#include "backup.h"
#include "platform/exceptions.h"

#include <filesystem>

using namespace backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t options = data[0];
    const std::string_view archive(reinterpret_cast<const char*>(data + 1), size - 1);
    fuzzing::ClearScratch();
    const std::string target = fuzzing::ScratchFolder() + "/t";

    THeadlessHost host;
    TBackupFile f(nullptr, &host);
    f.RestoreFullPath = (options & 1) != 0;
    f.RestoreMode = static_cast<TRestoreMode>(((options >> 2) & 7) % 5);
    f.OnError = [](TObject*, int, const std::string&) {};
    f.OnEntryError = [](TObject*, const std::string&) {};
    unsigned disks = 0;
    f.OnNeedDisk = [&disks](TObject*, std::uint16_t, bool& go) { go = ++disks <= fuzzing::kMaxVolumes; };

    bool restored = false;
    try {
        if ((options & 2) != 0) {
            const std::string first = fuzzing::WriteVolumes(fuzzing::SplitVolumes(archive), "a.bck");
            restored = f.Restore(first, target);
        } else {
            TMemoryStream in(std::vector<std::uint8_t>(archive.begin(), archive.end()));
            f.InStream = &in;
            restored = f.Restore(kStreamArchiveName, target);
        }
    } catch (const Exception&) {
        // A run may end as the platform's exception (the header, a volume
        // that cannot be opened); the host reports it.
    }
    if (restored && f.ErrorCode() != 0)
        fuzzing::Finding("success reported with error code " + std::to_string(f.ErrorCode()));
    fuzzing::CheckScratch({"a.bck", "a.002", "a.003", "a.004"}, "t", archive);
    return 0;
}
