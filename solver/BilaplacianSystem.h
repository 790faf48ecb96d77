// BilaplacianSystem: the quadratic energy of bounded biharmonic weights, split into the unknowns
// and the vertices whose weight is fixed.
//
// Inputs: the stiffness matrix K (CotangentLaplacian) and the lumped masses m (MassMatrix) over
// the working vertices, each vertex's role, and for each fixed vertex its label in
// [0, labelCount) (the bone it lies on). Only vertices with positive mass may be `Free` or
// `Fixed`; the rest must be `Excluded`. The columns are made on up to `threadCount` threads, with
// the same bits on any number of them.
// Output: with Q = K diag(1/m) K (the bilaplacian energy xᵀQx, masses of excluded vertices taken
// as infinite so that their empty rows drop out), the block `freeBlock` = Q over free x free and
// `linear` (free x labelCount), whose column l is Q over free x fixed times the function that is
// 1 on the fixed vertices labelled l and 0 on the other fixed ones; with the working index of
// every free and fixed vertex. For weights fixed at 1 on label l's vertices and 0 on the other
// fixed ones, the energy's gradient with respect to the free values x is
// freeBlock * x + linear.col(l).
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
  Eigen::MatrixXd linear;
};

BilaplacianSystem AssembleBilaplacianSystem(const SparseMatrix& stiffness,
                                            const Eigen::VectorXd& mass,
                                            const std::vector<VertexRole>& roles,
                                            const std::vector<int32_t>& fixedLabel,
                                            int32_t labelCount, int32_t threadCount = 1);

}  // namespace bbw::solver
