#include "module/HostSlots.h"

namespace bbw {

// Zero-initialised storage: no load-time routine is needed to make every slot null.
HostSlots hostSlots;

const char* const hostFunctionNames[hostSlotCount] = {
    "pelko_abort",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected",
    "#dllimport:Vorlund|Tesk",
    "Nelvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc",
    "Nelvo.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::Create_Injected",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::GetTempMemoryHandle_Injected",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected",
    "Nelvo.Pelko.LowLevel.PelkoCompilerService::Log",
};

// No result is tested here: an unresolved name leaves a null slot, which the job entry refuses
// before the run calls anything through it.
void BindHostSlots(ResolverFunction resolve) {
  hostSlots.pelkoAbort = reinterpret_cast<AbortFunction>(resolve(hostFunctionNames[0]));
  hostSlots.checkWriteAndThrow = reinterpret_cast<AccessCheckFunction>(resolve(hostFunctionNames[1]));
  hostSlots.tesk = reinterpret_cast<SolverFunction>(resolve(hostFunctionNames[2]));
  hostSlots.malloc = reinterpret_cast<MallocFunction>(resolve(hostFunctionNames[3]));
  hostSlots.getIsExecutingJob = resolve(hostFunctionNames[4]);
  hostSlots.createInjected = resolve(hostFunctionNames[5]);
  hostSlots.getTempMemoryHandle =
      reinterpret_cast<TempMemoryHandleFunction>(resolve(hostFunctionNames[6]));
  hostSlots.checkReadAndThrow = reinterpret_cast<AccessCheckFunction>(resolve(hostFunctionNames[7]));
  hostSlots.log = reinterpret_cast<LogFunction>(resolve(hostFunctionNames[8]));
}

}  // namespace bbw
