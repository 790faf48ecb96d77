// TopFourWeights: the output record of one vertex.
//
// Inputs: the vertex's weight for each of `boneCount` bones.
// Output: in `record`, the (up to) four largest positive weights in descending order (equal
// weights: lower bone index first) with their bone indices, normalised to sum 1; the remaining
// slots hold weight 0 and bone index 0. Returns false, leaving `record` untouched, when no weight
// is positive or a weight is not finite.
#pragma once

#include <stdint.h>

#include "module/Records.h"

namespace bbw::solver {

bool TopFourWeights(const double* weights, int32_t boneCount, BoneWeightRecord& record);

// The record that gives all of a vertex's weight to bone 0.
BoneWeightRecord DefaultRecord();

}  // namespace bbw::solver
