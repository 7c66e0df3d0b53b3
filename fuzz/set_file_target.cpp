// The set-file reader: a profile parsed from any bytes, the set read from it,
// and the profile updated and written out again.
#include "fuzz_support.h"

#include "backup_set.h"
#include "ini_file.h"
#include "platform/exceptions.h"

using namespace backup;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    TIniFile ini = TIniFile::FromText(text, "fuzz.bfs");
    const TBackupSet set = ReadBackupSet(ini);
    if (set.BackupModeIndex < -1 || set.BackupModeIndex >= kBackupModeItems || set.CompressionLevelIndex < -1 ||
        set.CompressionLevelIndex >= kCompressionLevelItems)
        fuzzing::Finding("an option index outside its group");
    (void)BackupModeOfItem(set.BackupModeIndex);
    (void)CompressionLevelOfItem(set.CompressionLevelIndex);

    // Updating the profile read keeps its other keys; a fresh profile holds
    // the set alone and must read back the same.
    TIniFile fresh = TIniFile::FromText({});
    try {
        WriteBackupSet(set, ini);
        WriteBackupSet(set, fresh);
    } catch (const EWriteError&) {
        return 0;  // a value that cannot be written is refused, nothing more
    }
    (void)ini.Text();
    const TBackupSet again = ReadBackupSet(TIniFile::FromText(fresh.Text()));
    if (!(again == set))
        fuzzing::Finding("a set written and read back differs");
    return 0;
}
