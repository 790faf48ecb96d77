// The ways the module ends a job. Each passes an exception type name and a message to the host's
// `pelko_abort`, which does not return.
#pragma once

#include "module/Records.h"

namespace bbw {

// A guarded position outside its container, an input index outside its array, or no room left.
// The message keeps its placeholders: the host's runtime formats it, the module does not.
[[noreturn]] void AbortIndexOutOfRange();
// A container capacity that is negative or beyond the 32-bit signed range.
[[noreturn]] void AbortNegativeLength();
// `UnsafeUtility::Malloc` returned null for a non-empty container.
[[noreturn]] void AbortNullStorage();
// `samplesPerBone` below 1.
[[noreturn]] void AbortAssertion();
// A host function that the resolver could not find; `name` is the name it was asked for.
[[noreturn]] void AbortEntryPointNotFound(const char* name);

}  // namespace bbw
