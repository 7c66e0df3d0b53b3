// The restore with salvage: the salvage walk (read/salvage_walk.h) over
// the whole archive. A file whose chunks are all sound is restored as a
// plain restore would, under the mode and the filter; a file that lost data
// is written beside its place as NAME.damaged (NAME.damaged.2 and on where
// that name is taken; never over anything), its lost ranges as zeros. The
// damage goes into the report; a run that met any ends as a failure.
//
// A chunk stored raw has no check of its own, so a whole file is trusted
// only once its checksum in the attributes entry, which ends the archive,
// agrees: until the walk is over every such file waits, closed, under a
// hidden temporary name beside its place (".bck-salvage-PID-XXXXXX"), and
// only then takes its own name, or NAME.damaged when its checksum fails. An
// archive without the entry, or whose entry is damaged, commits them as
// they are. A run that is killed leaves only temporary names, which the
// next salvage into the folder removes; one that is cancelled removes them
// itself. A whole file gets its attributes (mode, owner, time) as it takes
// its name; hard links, FIFOs, symbolic links and folders then come as they
// do for a plain restore.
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
