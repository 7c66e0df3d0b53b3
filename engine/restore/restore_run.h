// Restore: writes the files of an archive back to disk (see restore_run.cpp
// for the rules it keeps).
#pragma once

#include "run/run_events.h"
#include "run/run_options.h"
#include "run/run_report.h"

namespace backup {

// One restore run. False at once, with nothing read and no event, when no
// file of the archive's name exists (the counts but filesDone kept). The
// report is filled as the run goes; the result is report.completed. An
// archive that cannot be opened or whose header cannot be read ends the run
// as EArchiveReadError ("Cannot read archive"); damage the run cannot pass
// (a wrong marker, data that end early between entries) as the exception
// that found it.
bool RunRestore(const TRestoreOptions& options, const TRunContext& context, TRunReport& report);

}  // namespace backup
