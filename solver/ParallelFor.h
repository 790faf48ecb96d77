// ParallelFor: runs task(0) ... task(count - 1) on up to `threadCount` threads, the calling
// thread being one of them and the others borrowed from one pool of workers that the whole
// process shares (so concurrent calls never use more threads between them than the cores); each
// thread takes the next index when it finishes one. Returns when all have run; if tasks threw,
// rethrows the first exception after every helper has finished.
#pragma once

#include <stdint.h>

#include <functional>

namespace bbw::solver {

void ParallelFor(int32_t count, int32_t threadCount, const std::function<void(int32_t)>& task);

// The number of threads worth using: the cores the calling thread may run on (at least 1).
int32_t HardwareThreadCount();

}  // namespace bbw::solver
