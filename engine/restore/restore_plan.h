// What a restore would do, counted before it is done: the question a host
// asks before files go back to their stored places.
#pragma once

#include "run/run_events.h"
#include "run/run_options.h"
#include "run/run_report.h"

#include <cstdint>

namespace backup {

struct TRestorePlan {
    std::int32_t restore = 0;        // written where nothing stands
    std::int32_t replace = 0;        // written over an existing file
    std::int32_t replaceOlder = 0;   // of those, files newer than the stored copy
    std::int32_t skip = 0;           // left as they are (the mode, the filter)
    std::int32_t refuse = 0;         // cannot go where they would
    bool completed = false;          // the whole archive was read
    TRunReport report;               // of the dry run: its error and name clashes

    std::int32_t Writes() const { return restore + replace; }
};

// A dry run of the restore the options describe, counted. The host's pump
// and volume requests are used; a cancel through the context stops it.
TRestorePlan PlanRestore(TRestoreOptions options, const TRunContext& context);

}  // namespace backup
