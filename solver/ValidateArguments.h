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

struct SolverArguments {
  int32_t solverOption;
  const Point2* workingVertices;
  int32_t workingVertexCount;
  int32_t vertexCount;
  const int32_t* workingTriangles;
  int32_t workingTriangleCount;
  const Point2* controlPoints;
  int32_t controlPointCount;
  const BoneEdge* bones;
  int32_t boneCount;
  const void* auxiliaryData;
  int32_t auxiliaryDataCount;
  BoneWeightRecord* weights;
};

bool ValidateArguments(const SolverArguments& arguments);

}  // namespace bbw::solver
