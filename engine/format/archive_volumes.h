// The files that make up an archive on disk, by identity.
#pragma once

#include "platform/file_identity.h"

#include <string>

namespace backup {

// Volume 1 and the files of the volume names that follow it (".002" to
// ".999", then ".000" and ".001") that exist now, up to the first one missing. Used before a run to keep a backup from taking in
// its own archive and a restore from writing over the archive it reads.
// last, when given, gets the name of the last of them.
TFileIdSet ExistingVolumeIds(const std::string& archiveName, std::string* last = nullptr);

}  // namespace backup
