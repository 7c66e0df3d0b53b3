// Verify past damage: the salvage walk over the whole archive, every chunk
// decoded, naming every damaged entry and region. Verify runs it once its
// strict check found damage.
#pragma once

#include "run/damage_report.h"
#include "run/run_events.h"

#include <string>

namespace backup {

class TStream;

struct TSalvageCheckOptions {
    std::string archiveName;      // volume 1, or ":STREAM" for inStream
    TStream* inStream = nullptr;  // the host's, read from where it stands
};

// Throws EArchiveReadError when volume 1 cannot be opened.
TDamageReport SalvageCheck(const TSalvageCheckOptions& options, const TRunContext& context);

}  // namespace backup
