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
//
// The solver uses the mixed mass. Compared on the benchmarks' meshes and the examples
// (bench/MassBenchmark.cpp), it gave a lower Dirichlet energy on every mesh but the hole example
// (+0.1%), fewer local extrema away from the bones on the examples (strip 8 against 15, figure 64
// against 70), the sprite mesh (164 against 178) and grids whose every cell holds a sliver (136
// against 159 at 8,000 vertices), and a narrower range of the weights before the bounds act on
// all of these. On the sliver grids it came closer to the weights of a four times finer mesh
// (root-mean-square 0.0162 against 0.0171 at 8,000 vertices); on plain jittered grids the two
// were within the finer mesh's own uncertainty, with more extrema at 8,000 vertices (137 against
// 121). The time was the same within the noise, but on the sprite mesh as the module hands it,
// where triangles the module adds at loose vertices span the mesh, the mixed mass took 5% more
// steps and about 15% more time.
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
