/*
 * Maps option values to zlib levels and mode names; a value that is no enumerator leaves the
 * switch and gets the first enumerator's result, 1 or "all".
 */
#include "run/run_options.h"

namespace backup {

int ZlibLevel(TCompressionLevel level)
{
    switch (level) {
    case clFastest: return 1;
    case clNone: return 0;
    case clDefault: return -1;
    case clMax: return 9;
    }
    return 1;
}

const char* RestoreModeName(TRestoreMode mode)
{
    switch (mode) {
    case rmAll: return "all";
    case rmNoOverwrite: return "no-overwrite";
    case rmNewer: return "newer";
    case rmExisting: return "existing";
    case rmExistingNewer: return "existing-newer";
    }
    return "all";
}

}  // namespace backup
