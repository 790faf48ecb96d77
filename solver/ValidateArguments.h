// ValidateArguments: the checks that make the solver's arguments safe to read.
//
// Inputs: the thirteen arguments of `Tesk` (auxiliaryData only for its pointer/count pairing).
// Output: true when every count is non-negative, `vertexCount` does not exceed
// `workingVertexCount`, the index count is a multiple of 3, every pointer with a positive count
// is non-null, every triangle index lies in [0, workingVertexCount), every bone's control point
// indices lie in [0, controlPointCount), and every working vertex and every control point that a
// bone uses has finite coordinates. Reads nothing outside the given counts.
#pragma once

#include <stdint.h>

#include "module/Records.h"

namespace bbw::solver {

using bbw::SolverArguments;

bool ValidateArguments(const SolverArguments& arguments);

}  // namespace bbw::solver
