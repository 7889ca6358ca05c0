// The cores this process may run on: the CPU affinity mask's count (taskset, cgroup cpusets and
// container limits narrow it), else the machine's cores; at least one. Thread-safe.
#pragma once

namespace tarvelin {

unsigned usable_cores();

}  // namespace tarvelin
