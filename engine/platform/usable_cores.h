// How many cores this process may run on.
#pragma once

namespace backup {

// The processors the process is allowed to run on (its affinity, which
// taskset, a cgroup's cpuset or a container's limit narrows), not every
// processor the machine has: threads past those only wait for each other.
// At least 1.
unsigned UsableCores();

}  // namespace backup
