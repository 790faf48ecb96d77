// A test DLL, built like the module: one function whose frame spans 64 pages, so that the compiler
// calls the __chkstk of ModuleRuntime.S before it allocates the frame.
//
// DeepFrameSum(first, step) fills a 256 KiB array with first, first + step, first + 2 step, ...
// (32-bit unsigned arithmetic) and returns the sum of all its elements. The arguments are used
// only after the probe, so a probe that changed their registers gives a wrong sum.
#include <stdint.h>

extern "C" uint32_t DeepFrameSum(uint32_t first, uint32_t step) {
  constexpr int32_t count = 65536;
  volatile uint32_t values[count];
  for (int32_t i = 0; i < count; ++i) values[i] = first + step * static_cast<uint32_t>(i);
  uint32_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += values[i];
  return sum;
}
