// MassMatrix and MixedVoronoiMassMatrix: the lumped mass of every vertex, two ways.
//
// Inputs: positions (solver frame), `vertexCount` >= every corner index + 1, usable triangles.
// Output: a vector of `vertexCount` masses, each vertex receiving a share of the area of every
// triangle it is a corner of; a triangle's shares add up to its area. Overlapping triangles add
// their areas, as they add their energies in the stiffness matrix. A vertex in no usable triangle
// has mass 0 — exactly the vertices that the operators do not reach.
//
// MassMatrix gives each corner a third of the area (the barycentric mass).
// MixedVoronoiMassMatrix gives each corner of a triangle without an obtuse angle the part of the
// triangle nearer to it than to the other corners (its Voronoi area), and for an obtuse triangle
// half the area to the obtuse corner and a quarter to each other one, where the Voronoi areas
// would be negative (the mixed area). The Voronoi area is the one the cotangent stiffness is
// derived with, so the product K M⁻¹ K of the two is the consistent discrete bilaplacian; every
// share is positive for a triangle of positive area.
#pragma once

#include <stdint.h>

#include <Eigen/Core>
#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

Eigen::VectorXd MassMatrix(const std::vector<Vec2>& positions, int32_t vertexCount,
                           const std::vector<Triangle>& triangles);

Eigen::VectorXd MixedVoronoiMassMatrix(const std::vector<Vec2>& positions, int32_t vertexCount,
                                       const std::vector<Triangle>& triangles);

}  // namespace bbw::solver
