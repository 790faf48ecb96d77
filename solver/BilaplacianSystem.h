// BilaplacianSystem: the quadratic energy of bounded biharmonic weights, split into the unknowns
// and the vertices whose weight is fixed.
//
// Inputs: the stiffness matrix K (CotangentLaplacian) and the lumped masses m (MassMatrix) over
// the working vertices, and each vertex's role. Only vertices with positive mass may be `Free` or
// `Fixed`; the rest must be `Excluded`.
// Output: with Q = K diag(1/m) K (the bilaplacian energy xᵀQx, masses of excluded vertices taken
// as infinite so that their empty rows drop out), the block `freeBlock` = Q over free x free and
// `coupling` = Q over free x fixed, with the working index of every free variable and fixed
// column. For a weight function x with fixed values xF, the energy's gradient with respect to the
// free values is freeBlock * x + coupling * xF.
// `freeBlock` is positive definite when every connected part holding a free vertex also holds a
// fixed one: Q vanishes only on functions constant on each part.
#pragma once

#include <stdint.h>

#include <Eigen/Core>
#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

enum class VertexRole : int8_t { Excluded, Free, Fixed };

struct BilaplacianSystem {
  std::vector<int32_t> freeVertices;
  std::vector<int32_t> fixedVertices;
  SparseMatrix freeBlock;
  SparseMatrix coupling;
};

BilaplacianSystem AssembleBilaplacianSystem(const SparseMatrix& stiffness,
                                            const Eigen::VectorXd& mass,
                                            const std::vector<VertexRole>& roles);

}  // namespace bbw::solver
