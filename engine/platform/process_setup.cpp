/*
 * Settles the process-wide time zone, then the default thread count.
 */
#include "platform/process_setup.h"

#include "codec/chunk_pipeline.h"
#include "platform/usable_cores.h"

#include <cstdlib>
#include <ctime>

namespace backup {

void SetUpProcess()
{
    // An empty TZ is not null, so it is kept too.
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
    SetDefaultThreads(UsableCores());
}

}  // namespace backup
