// The factorisation of the free block and solves with it.
//
// `Factor` is the sparse LDLᵀ factorisation that every bone and every iteration shares.
// SolveBlock solves for k right-hand sides at once: one pass over the factor serves all k
// columns, which are stored row by row so that the k values of one unknown are contiguous. The
// factor of an 8,000-vertex mesh is larger than a core's cache, so a solve is bound by reading
// it; a block of k columns costs far less than k single solves.
#pragma once

#include <Eigen/Core>
#include <Eigen/SparseCholesky>

#include "solver/SolverTypes.h"

namespace bbw::solver {

using Factor = Eigen::SimplicialLDLT<SparseMatrix, Eigen::Lower, Eigen::AMDOrdering<int>>;
using RowBlock = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Inputs: a successful factorisation of an n x n matrix A, a block of n rows.
// Output: the block overwritten with A⁻¹ times the block.
void SolveBlock(const Factor& factor, RowBlock& block);

// True when the factorisation succeeded and every pivot is finite and positive, that is, the
// matrix was numerically positive definite.
bool FactorIsPositiveDefinite(const Factor& factor);

}  // namespace bbw::solver
