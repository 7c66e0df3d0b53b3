#include "backup.h"

#include "platform/exceptions.h"

namespace backup {

bool TBackupFile::Backup(const TStrings& /*Entries*/, const std::string& /*ArchiveName*/)
{
    CheckNotBusy();
    throw EBackupError("Backup is not available yet");
}

}  // namespace backup
