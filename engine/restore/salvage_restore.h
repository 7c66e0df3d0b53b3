// The restore with salvage: the salvage walk (read/salvage_walk.h) over
// the whole archive. A file whose chunks are all sound is restored as a
// plain restore would, under the mode and the filter; a file that lost data
// is written beside its place as NAME.damaged (NAME.damaged.2 and on where
// that name is taken; never over anything), its lost ranges as zeros. The
// damage goes into the report; a run that met any ends as a failure.
#pragma once

#include "run/run_events.h"
#include "run/run_options.h"
#include "run/run_report.h"

namespace backup {

bool RunSalvageRestore(const TRestoreOptions& options, const TRunContext& context, TRunReport& report);

// The name a damaged file is written under: NAME.damaged, then
// NAME.damaged.2 and on (attempt counts from 1).
std::string DamagedName(const std::string& name, unsigned attempt);

}  // namespace backup
