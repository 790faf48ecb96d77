// TopFourWeights: the output record of one vertex.
//
// Inputs: the vertex's weight for each of `boneCount` bones.
// Output: in `record`, the (up to) four largest positive weights in descending order (equal
// weights: lower bone index first) with their bone indices, normalised to sum 1; the remaining
// slots hold weight 0 and bone index 0. Dust is dropped first: a weight below `DustFraction` of
// the vertex's largest is rounding left by the solve (about 1e-12 from bones far away), not an
// influence, and would only make engines skin with bones that do nothing; the largest weight
// always stays, so no vertex is left without a bone. Returns false, leaving `record` untouched, when no weight
// is positive or a weight is not finite.
#pragma once

#include <stdint.h>

#include "module/Records.h"

namespace bbw::solver {

constexpr double DustFraction = 1e-5;

bool TopFourWeights(const double* weights, int32_t boneCount, BoneWeightRecord& record);

// The record that gives all of a vertex's weight to bone 0.
BoneWeightRecord DefaultRecord();

}  // namespace bbw::solver
