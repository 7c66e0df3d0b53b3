#include "platform/usable_cores.h"

#include <algorithm>
#include <sched.h>
#include <thread>

namespace backup {

unsigned UsableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0)
            return static_cast<unsigned>(n);
    }
    // More processors than a cpu_set_t holds, or no answer: the machine's.
    return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace backup
