// BoneVertices: which working vertices lie on which bone.
//
// The solver is not told which working vertices are bone samples or control points; it finds a
// bone's own vertices by position. A vertex within `tolerance` of a bone's segment (end points
// included) lies on that bone.
//
// Inputs: positions and bone segments in the solver's frame, the tolerance (frame units).
// Output: for every vertex, the index of the one bone it lies on, `NoBone`, or `SeveralBones`
// when it lies on two or more (a joint shared by a chain, which is left free so that weights
// blend across the joint).
#pragma once

#include <stdint.h>

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

constexpr int32_t NoBone = -1;
constexpr int32_t SeveralBones = -2;

// Relative part of the tolerance: a fraction of the mesh's diagonal (1 in the frame).
constexpr double BoneToleranceRelative = 1e-5;
// Multiple of the coordinate resolution: the module computes bone samples in single precision,
// so they lie off the exact segment by about one unit in the last place of their coordinates.
constexpr double BoneToleranceNoiseFactor = 16.0;

// The tolerance for a frame of the given resolution.
double BoneTolerance(double resolution);

// Distance from a point to a segment (a point, when both ends coincide).
double SegmentDistance(const Vec2& point, const Segment& segment);

std::vector<int32_t> BoneVertices(const std::vector<Vec2>& positions,
                                  const std::vector<Segment>& bones, double tolerance);

}  // namespace bbw::solver
