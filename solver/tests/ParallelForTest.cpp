#include "solver/ParallelFor.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <thread>

namespace bbw::solver {
namespace {

// A thread pinned to one core is offered one thread, whatever the machine has.
TEST(ParallelForTest, ThreadCountFollowsTheCoresTheThreadMayUse) {
  int32_t pinned = 0;
  std::thread probe([&] {
    cpu_set_t one;
    CPU_ZERO(&one);
    cpu_set_t allowed;
    ASSERT_EQ(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (CPU_ISSET(cpu, &allowed)) {
        CPU_SET(cpu, &one);
        break;
      }
    }
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    pinned = HardwareThreadCount();
  });
  probe.join();
  EXPECT_EQ(pinned, 1);
  EXPECT_GE(HardwareThreadCount(), 1);
}

}  // namespace
}  // namespace bbw::solver
