// ReportProgress: hands a progress report to the function the calling thread installed with
// TeskSetProgress, if any. Call it only on the thread that called Tesk, never from a worker.
#pragma once

#include <stdint.h>

#include "solver/Tesk.h"

namespace bbw::solver {

void ReportProgress(const char* stage, int32_t step, int32_t stepCount);

}  // namespace bbw::solver
