// The factorisation of the free block and solves with it.
//
// `Factor` is the Cholesky factorisation P A Pᵀ = L Lᵀ (CHOLMOD) that every bone and every
// iteration shares. It is computed supernodally (dense kernels on column blocks) and then kept as
// a plain sparse L, column by column, so that single columns of A⁻¹'s square root can be had
// cheaply: L⁻¹ P e_v (P the fill-reducing order) is nonzero only on the path from v's pivot to the root of the elimination
// tree (ForwardColumn), a small fraction of the unknowns on a mesh, and
// (A⁻¹)(u, v) = (L⁻¹ P e_u) · (L⁻¹ P e_v).
// Solves only read the factor: each call uses its own CHOLMOD workspace, so threads may solve
// with one factor at the same time.
#pragma once

#include <cholmod.h>

#include <Eigen/Core>
#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

// Right-hand sides and solutions, one per column.
using Block = Eigen::MatrixXd;

class Factor {
 public:
  Factor();
  // Factors `matrix` (symmetric; only its lower triangle is read).
  explicit Factor(const SparseMatrix& matrix);
  ~Factor();
  Factor(const Factor&) = delete;
  Factor& operator=(const Factor&) = delete;

  // Inputs: a symmetric n x n matrix A. Replaces any earlier factorisation with that of A.
  void compute(const SparseMatrix& matrix);
  // Inputs: a successful factorisation, a vector of n values. Output: A⁻¹ b.
  Eigen::VectorXd solve(const Eigen::VectorXd& rightSide) const;

  // True when the factorisation succeeded and every pivot is finite and positive.
  bool positiveDefinite() const { return succeeded; }
  Eigen::Index rows() const { return size; }
  const cholmod_factor* factor() const { return lower; }
  // The pivot position of every unknown (the inverse of the fill-reducing permutation).
  const std::vector<int32_t>& pivotOf() const { return pivotOfUnknown; }

 private:
  void Release();

  cholmod_common common;
  cholmod_factor* lower = nullptr;
  std::vector<int32_t> pivotOfUnknown;
  Eigen::Index size = 0;
  bool succeeded = false;
};

// A column of L⁻¹ P: its nonzero positions in increasing order and their values.
struct SparseColumn {
  std::vector<int32_t> position;
  std::vector<double> value;
};

// Inputs: a successful factorisation, an unknown v, a workspace of n zeros.
// Output: `column` = L⁻¹ P e_v; the workspace is left all zero again.
void ForwardColumn(const Factor& factor, int32_t unknown, SparseColumn& column, double* workspace);

// Inputs: a successful factorisation of an n x n matrix A, a block of n rows.
// Output: the block overwritten with A⁻¹ times the block.
void SolveBlock(const Factor& factor, Block& block);

// True when the factorisation succeeded and every pivot is finite and positive, that is, the
// matrix was numerically positive definite.
bool FactorIsPositiveDefinite(const Factor& factor);

}  // namespace bbw::solver
