// A working container: fixed-capacity temporary storage from the host, with a safety handle of its
// own. Containers never grow and are never freed; the host reclaims them when the run ends.
#pragma once

#include "module/AccessChecks.h"
#include "module/Aborts.h"
#include "module/Records.h"

namespace bbw {

struct WorkingContainer {
  void* storage;
  int32_t capacity;  // in elements
  AtomicSafetyHandle handle;
};

// Creates a container of `capacity` elements of `elementSize` bytes: refuses a capacity that is
// negative or beyond the 32-bit signed range (negative-length abort), allocates through
// `UnsafeUtility::Malloc` (also for 0 elements), obtains a temporary-memory handle, refuses null
// storage for a non-empty container (null-storage abort) and zero-fills the storage.
// Precondition: elementSize is 4 or 8.
WorkingContainer CreateWorkingContainer(int64_t capacity, int32_t elementSize);

// The guard before an element access: the bounds test, then the host's access check.
inline void GuardWrite(const WorkingContainer& container, int32_t position) {
  if (position < 0 || position >= container.capacity) AbortIndexOutOfRange();
  CheckWriteAccess(container.handle);
}

inline void GuardRead(const WorkingContainer& container, int32_t position) {
  if (position < 0 || position >= container.capacity) AbortIndexOutOfRange();
  CheckReadAccess(container.handle);
}

inline int32_t* IndexStorage(const WorkingContainer& container) {
  return static_cast<int32_t*>(container.storage);
}

inline Point2* PointStorage(const WorkingContainer& container) {
  return static_cast<Point2*>(container.storage);
}

}  // namespace bbw
