// ParallelFor: runs task(0) ... task(count - 1) on up to `threadCount` threads, the calling
// thread being one of them; each thread takes the next index when it finishes one. Returns when
// all have run; if tasks threw, rethrows the first exception after every thread has joined.
#pragma once

#include <stdint.h>

#include <functional>

namespace bbw::solver {

void ParallelFor(int32_t count, int32_t threadCount, const std::function<void(int32_t)>& task);

// The number of threads worth using on this machine (at least 1).
int32_t HardwareThreadCount();

}  // namespace bbw::solver
