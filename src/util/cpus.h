#pragma once

// How many CPUs this process may keep busy: those its affinity mask allows
// (taskset, a container's cpuset), bounded by a CPU quota of its cgroup
// (cgroup v2's cpu.max) when one is set. Thread pools are sized from it: the
// machine's CPU count overstates what a process held to a few CPUs can use,
// and threads beyond it only take turns with the window.

#include <optional>
#include <string_view>

namespace util {

//! At least 1. Worked out on the first call and kept: pools are sized once.
int available_cpus();

//! The same, worked out now from the calling thread's affinity mask.
int count_available_cpus();

//! The CPUs a quota in cpu.max's form allows ("150000 100000" → 2, rounded
//! up), or none for no limit ("max 100000") or a text that is not one.
std::optional<int> cpus_of_quota(std::string_view cpu_max);

}  // namespace util
