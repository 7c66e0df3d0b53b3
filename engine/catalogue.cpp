/*
 * Refuses a catalogue request by throwing, after the busy check and after emptying Title.
 */
#include "backup.h"

#include "platform/exceptions.h"

namespace backup {

void TBackupFile::GetArchiveInfo(const std::string& /*ArchiveName*/, TStrings* /*List*/, std::string& Title)
{
    CheckNotBusy();
    Title.clear();
    throw EBackupError("The catalogue is not available yet");
}

}  // namespace backup
