// The in-line access tests on an AtomicSafetyHandle, and the host call that follows a failed one.
//
// A test reads the version word afresh (through a volatile pointer, so the compiler cannot keep
// it from an earlier test), clears the bits that the host uses for other purposes and compares
// the result with the handle's version: bits 0 and 2 for a write, bits 1 and 2 for a read. Only a
// failed test copies the handle and calls the host, which returns when the access is allowed and
// otherwise ends the job.
#pragma once

#include "module/Records.h"

namespace bbw {

constexpr uint32_t writeVersionMask = 0xFFFFFFFAu;
constexpr uint32_t readVersionMask = 0xFFFFFFF9u;

inline bool WriteTestPasses(const AtomicSafetyHandle& handle) {
  return (*handle.versionNode & writeVersionMask) == handle.version;
}

inline bool ReadTestPasses(const AtomicSafetyHandle& handle) {
  return (*handle.versionNode & readVersionMask) == handle.version;
}

// Hand a 16-byte copy of the handle to the host's check; never the handle itself.
void CallWriteCheck(const AtomicSafetyHandle& handle);
void CallReadCheck(const AtomicSafetyHandle& handle);

// The write-access check: one load, one mask and one comparison while the handle is current.
inline void CheckWriteAccess(const AtomicSafetyHandle& handle) {
  if (__builtin_expect(!WriteTestPasses(handle), 0)) CallWriteCheck(handle);
}

// The read-access check.
inline void CheckReadAccess(const AtomicSafetyHandle& handle) {
  if (__builtin_expect(!ReadTestPasses(handle), 0)) CallReadCheck(handle);
}

}  // namespace bbw
