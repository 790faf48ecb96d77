// The slot table: the addresses of the nine outside functions, filled by the initialise exports
// through the host's resolver. It is the module's only data. Runs only read it, so runs on
// different job records can proceed on different threads at once.
#pragma once

#include "module/Records.h"

namespace bbw {

// In resolver order; `hostFunctionNames` gives each slot's resolver name at the same position.
struct HostSlots {
  AbortFunction pelkoAbort;
  AccessCheckFunction checkWriteAndThrow;
  SolverFunction tesk;
  MallocFunction malloc;
  void* getIsExecutingJob;  // resolved, never called
  void* createInjected;     // resolved, never called
  TempMemoryHandleFunction getTempMemoryHandle;
  AccessCheckFunction checkReadAndThrow;
  LogFunction log;
};

constexpr int32_t hostSlotCount = 9;

extern HostSlots hostSlots;
extern const char* const hostFunctionNames[hostSlotCount];

// Passes the nine names to `resolve`, in slot order, and stores each result in its slot.
void BindHostSlots(ResolverFunction resolve);

}  // namespace bbw
