// Backup: writes the selected files into an archive.
#pragma once

#include "run/run_events.h"
#include "run/run_options.h"
#include "run/run_report.h"

namespace backup {

// Throws EBackupError for options no backup can carry out: a volume limit
// at which every volume would split again at once, an archive name that
// stands for something other than a regular file.
void CheckBackupOptions(const TBackupOptions& options);

// One backup run, from the selection to the end record (see backup_run.cpp
// for its phases). The report is filled as the run goes; the result is
// report.completed: true once the archive is complete and has its names.
// Options no run can carry out and a source that cannot be read when the
// host does not skip it end the run as exceptions, before anything is
// written.
bool RunBackup(const TBackupOptions& options, const TRunContext& context, TRunReport& report);

}  // namespace backup
