// MassMatrix: the lumped (barycentric) mass of every vertex.
//
// Inputs: positions (solver frame), `vertexCount` >= every corner index + 1, usable triangles.
// Output: a vector of `vertexCount` masses, each vertex receiving a third of the area of every
// triangle it is a corner of. Overlapping triangles add their areas, as they add their energies
// in the stiffness matrix. A vertex in no usable triangle has mass 0 — exactly the vertices that
// the operators do not reach.
#pragma once

#include <stdint.h>

#include <Eigen/Core>
#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

Eigen::VectorXd MassMatrix(const std::vector<Vec2>& positions, int32_t vertexCount,
                           const std::vector<Triangle>& triangles);

}  // namespace bbw::solver
