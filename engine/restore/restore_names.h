// Where a restore writes a stored file.
//
// Entry names are absolute paths of this system ("/home/sam/a.dbf"); archives
// written on a system with drive letters hold names like "c:\data\a.dbf". Restoring
// into another folder understands both: in a name that begins with "/" only
// "/" separates folders (a backslash is part of a file name there); in any
// other name "\", "/" and ":" do, and a drive prefix such as "c:" is the root.
// A name is never allowed to climb out of the chosen folder.
#pragma once

#include "platform/exceptions.h"
#include "run/run_error.h"

#include <string>

namespace backup {

// A stored name that cannot be restored where it was asked to go.
class ERestoreNameError : public EBackupError {
public:
    using EBackupError::EBackupError;
};

// Text from an archive as the engine's messages show it: control characters
// (a NUL would cut a message short, an escape would reach a terminal) as "?".
std::string PrintableText(const std::string& text);
// "Cannot restore "name": why", the name shown with PrintableText.
std::string CannotRestoreMessage(const std::string& name, const std::string& why);

// "" stays "" (the stored places); any folder gets exactly one trailing "/",
// so "/out" and "/out/" give the same targets.
std::string NormalizeTargetPath(const std::string& targetPath);

// The target of a stored name:
// - targetPath empty: the stored name itself, which must be an absolute path
//   of this system, whatever fullPath says;
// - otherwise targetPath (normalised) followed by the name part of the stored
//   name, or with fullPath by the whole name without its root ("/" or "c:\"),
//   its "." and ".." parts resolved inside the target folder.
// Throws ERestoreNameError for a name that would leave the target folder, has
// no file name, or holds a NUL character, and for a name of another system
// when restoring to the stored places.
std::string RestoreTargetName(const std::string& storedName, const std::string& targetPath, bool fullPath);

}  // namespace backup
