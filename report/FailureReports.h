// The two solver-failure messages: a fixed sentence followed by the decimal result code, built in
// a FixedText of the run's own frame and handed to the host's log.
#pragma once

#include <stdint.h>

namespace bbw {

// Result codes 1 and 2: the unexpected-mesh-input message, ending in the code.
void ReportMeshInputFailure(int32_t code);
// Result code 3: the internal-error message, ending in 3.
void ReportInternalError();

}  // namespace bbw
