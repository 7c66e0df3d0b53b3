/*
 * Fixes the time zone source and the default thread count.
 */
#include "platform/process_setup.h"

#include "codec/chunk_pipeline.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace backup {

void SetUpProcess()
{
    if (std::getenv("TZ") == nullptr) {
        ::setenv("TZ", ":/etc/localtime", 0);
        ::tzset();
    }
    // hardware_concurrency may return 0 when the count is unknown.
    SetDefaultThreads(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace backup
