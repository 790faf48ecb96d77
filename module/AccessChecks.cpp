/*
 * Slow path of the inline access tests, kept out of line so callers inline only the comparison.
 */
#include "module/AccessChecks.h"

#include "module/HostSlots.h"

namespace bbw {

__attribute__((noinline)) void CallWriteCheck(const AtomicSafetyHandle& handle) {
  AtomicSafetyHandle copy;
  copy.versionNode = handle.versionNode;
  copy.version = handle.version;
  copy.thirdValue = handle.thirdValue;
  hostSlots.checkWriteAndThrow(&copy);
}

// With handle version 0x10000, word 0x10001 fails the read test and 0x10002 the write test.
__attribute__((noinline)) void CallReadCheck(const AtomicSafetyHandle& handle) {
  AtomicSafetyHandle copy;
  copy.versionNode = handle.versionNode;
  copy.version = handle.version;
  copy.thirdValue = handle.thirdValue;
  hostSlots.checkReadAndThrow(&copy);
}

}  // namespace bbw
