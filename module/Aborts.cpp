#include "module/Aborts.h"

#include "module/HostSlots.h"

namespace bbw {

// `pelko_abort` must not return. Should a faulty host return anyway, the job cannot go on past the
// failure it reported, so the module stops there instead of running on with invalid state.
[[noreturn]] static void Abort(const char* exceptionType, const char* message) {
  hostSlots.pelkoAbort(exceptionType, message);
  __builtin_trap();
}

void AbortIndexOutOfRange() {
  Abort("System.IndexOutOfRangeException", "Index {0} is out of range of '{1}' Length.");
}

void AbortNegativeLength() { Abort("System.ArgumentOutOfRangeException", "length"); }

void AbortNullStorage() { Abort("System.ArgumentNullException", "destination"); }

void AbortAssertion() { Abort("errorId", "Assert failed"); }

void AbortEntryPointNotFound(const char* name) {
  Abort("System.EntryPointNotFoundException", name);
}

}  // namespace bbw
