// One unattended run of a scheduled set (bck run): the next archive of its
// chain, verified, and the chains beyond the newest `keep` deleted.
//
// The run takes the set's entries, title, compression level and details
// option; whether it is full or incremental is the chain's to say (see
// archive_chain.h), whatever mode the set names. Every file written is
// marked as backed up, which is what the next incremental run looks at.
// Nothing is deleted unless the new archive was written, read back whole by
// the strict check of "bck verify", and the run met no other failure.
#pragma once

#include "archive_chain.h"
#include "run_log.h"
#include "scheduled_set.h"

#include "read/archive_check.h"
#include "run/run_events.h"
#include "run/run_report.h"

#include <ctime>
#include <functional>
#include <string>
#include <vector>

namespace backup {

struct TScheduledRunOptions {
    std::string setPath;
    std::string destination;
    int fullEvery = kDefaultFullEvery;
    int keep = kDefaultKeep;
    std::time_t now = 0;  // names the archive and dates the record
    // For the tests: called between writing the archive and checking it.
    std::function<void(const std::string& archive)> afterWrite;
};

enum class TScheduledOutcome {
    Completed,  // written, verified, pruned
    Failed,     // the record's error says why
    Unusable,   // the set cannot be read or has no entries
    Busy,       // another run of the set holds its lock; nothing was done
};

struct TScheduledRun {
    TScheduledOutcome outcome = TScheduledOutcome::Failed;
    TRunRecord record;  // for the run log (not for Busy)
    TRunCounts counts;  // of the backup
    TArchiveCheck check;  // of the verification, when it ran
    // Entries that selected no file; those naming a file without wildcards
    // failed the run (the archive of the rest is kept).
    std::vector<std::string> unmatched;
};

TScheduledRun RunScheduledBackup(const TScheduledRunOptions& options, const TRunContext& context);

// 0 completed; 1 failed or busy; 2 the set is unusable (bck's usage error).
int ExitStatusOf(TScheduledOutcome outcome);

}  // namespace backup
