// DistanceWeights: weights from the distance to the bones, for a point that no bone constrains
// through the mesh (a connected part of the mesh without bone vertices, or a vertex whose
// solved weights all vanish).
//
// Inputs: a point and the bone segments (solver frame), an output array of one weight per bone.
// Output: weight_b proportional to 1 / (d_b² + DistanceSoftening²), d_b the distance from the
// point to bone b, normalised to sum 1. The nearest bone gets the largest weight, a point on a
// bone gets nearly all of it, and a point on several bones (a joint) shares it equally.
#pragma once

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

// In frame units (the mesh's diagonal is 1): keeps the weights finite on a bone.
constexpr double DistanceSoftening = 1e-6;

void DistanceWeights(const Vec2& point, const std::vector<Segment>& bones, double* weights);

}  // namespace bbw::solver
