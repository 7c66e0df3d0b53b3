#include "backup.h"

#include "platform/exceptions.h"

namespace backup {

bool TBackupFile::Restore(const std::string& /*ArchiveName*/, const std::string& /*TargetPath*/)
{
    CheckNotBusy();
    throw EBackupError("Restore is not available yet");
}

}  // namespace backup
