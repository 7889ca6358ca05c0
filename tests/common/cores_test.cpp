#include "common/cores.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace tarvelin {
namespace {

// A thread pinned to one core (as `taskset -c N` pins a process) counts one core, whatever
// the machine has; the process's other threads keep their own mask.
TEST(UsableCores, FollowsTheAffinityMaskNotTheMachine) {
    cpu_set_t all;
    CPU_ZERO(&all);
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    EXPECT_EQ(usable_cores(), static_cast<unsigned>(CPU_COUNT(&all)));

    int first = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE && first < 0; ++cpu) {
        if (CPU_ISSET(cpu, &all)) first = cpu;
    }
    ASSERT_GE(first, 0);
    unsigned pinned = 0;
    std::thread([&] {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(first, &one);
        if (sched_setaffinity(0, sizeof one, &one) == 0) pinned = usable_cores();
    }).join();
    EXPECT_EQ(pinned, 1u);
}

}  // namespace
}  // namespace tarvelin
