// CotangentLaplacian: the stiffness matrix of piecewise-linear functions over a triangle set.
//
// Inputs: positions (solver frame), `vertexCount` >= every corner index + 1, usable triangles
// (UsableTriangles: non-degenerate, any winding, overlaps allowed).
// Output: the symmetric `vertexCount` x `vertexCount` matrix K with, for every triangle and each
// corner o facing the edge (p, q), 1/2 cot(angle at o) added to K(p,p) and K(q,q) and subtracted
// from K(p,q) and K(q,p). So xᵀKx is the Dirichlet energy of the interpolant summed over all
// triangles, each row sums to zero, and K is positive semidefinite with the functions that are
// constant on each connected part as its null space. Overlapping triangles simply add their
// energies. Rows of vertices in no triangle are empty.
#pragma once

#include <stdint.h>

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

SparseMatrix CotangentLaplacian(const std::vector<Vec2>& positions, int32_t vertexCount,
                                const std::vector<Triangle>& triangles);

}  // namespace bbw::solver
