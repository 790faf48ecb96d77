// The factorisation of the free block and solves with it.
//
// `Factor` is the Cholesky factorisation P A Pᵀ = L Lᵀ (CHOLMOD) that every bone and every
// iteration shares. It is computed supernodally (dense kernels on column blocks) and then kept as
// a plain sparse L, column by column, so that single columns of A⁻¹'s square root can be had
// cheaply: L⁻¹ P e_v (P the fill-reducing order) is nonzero only on the path from v's pivot to the root of the elimination
// tree (ForwardColumns), a small fraction of the unknowns on a mesh, and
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
  // The entries of L (after a successful factorisation).
  int64_t entries() const;
  const cholmod_factor* factor() const { return lower; }
  // The pivot position of every unknown (the inverse of the fill-reducing permutation).
  const std::vector<int32_t>& pivotOf() const { return pivotOfUnknown; }
  // Runs of consecutive columns of L whose patterns nest, each column's that of the one before
  // without its diagonal (the supernodes the factorisation worked on): the columns of run r are
  // firstColumn()[r] to firstColumn()[r + 1] - 1, and the k-th of them has the rows
  // runRows()[runRowStart()[r] + k] to runRows()[runRowStart()[r + 1] - 1], diagonal first. Solves
  // read a column's rows from there, once per run, instead of one index per entry.
  const std::vector<int32_t>& firstColumn() const { return runFirstColumn; }
  const std::vector<int32_t>& runRowStart() const { return runRowStarts; }
  const std::vector<int32_t>& runRows() const { return runRowList; }
  const std::vector<int32_t>& runOf() const { return runOfColumn; }  // each column's run

 private:
  void Release();

  cholmod_common common;
  cholmod_factor* lower = nullptr;
  std::vector<int32_t> pivotOfUnknown;
  std::vector<int32_t> runFirstColumn, runRowStarts, runRowList, runOfColumn;
  Eigen::Index size = 0;
  bool succeeded = false;
};

// Blocks of at least this many unknowns are ordered by one nested-dissection cut (Factor).
constexpr Eigen::Index NestedDissectionFrom = 4000;

// A column of L⁻¹ P: its nonzero positions in increasing order and their values.
struct SparseColumn {
  std::vector<int32_t> position;
  std::vector<double> value;
};

// Up to this many columns share one walk of ForwardColumns.
constexpr int32_t ForwardColumnWidth = 8;

// Scratch space of ForwardColumns for one thread, sized for the factor's n unknowns.
struct ForwardWorkspace {
  explicit ForwardWorkspace(Eigen::Index n);
  // Per pivot, while a call runs: its place among the nodes of the paths (-1 off them), and the
  // columns whose path passes it (zero off them).
  std::vector<int32_t> localOf;
  std::vector<uint8_t> lanes;
  std::vector<int32_t> nodes;  // the union of the paths, in increasing order
  std::vector<int32_t> rowPlaces;  // the places of the rows of the run being walked
  std::vector<Eigen::Array<double, ForwardColumnWidth, 1>> values;  // per node, every column
};

// Inputs: a successful factorisation, `count` (1 to ForwardColumnWidth) unknowns.
// Output: columns[c] = L⁻¹ P e_{unknowns[c]}. The columns share the walk up the elimination tree
// where their paths meet (near the root, where the factor's columns are longest), and each comes
// out with the same bits as when computed alone.
void ForwardColumns(const Factor& factor, const int32_t* unknowns, int32_t count,
                    SparseColumn* columns, ForwardWorkspace& workspace);

// Up to this many right sides share one pass of BackwardSolve over the factor.
constexpr int32_t BackwardSolveWidth = 16;

// Inputs: a successful factorisation; `count` (1 to BackwardSolveWidth) vectors y_c = L⁻¹ P b_c,
// interleaved in `forward` (n x count, row-major: y_c[k] at forward[k * count + c]).
// Output: solutions[c] (n values each) = A⁻¹ b_c = Pᵀ L⁻ᵀ y_c; `forward` is overwritten. A
// combination of ForwardColumns results is such a y, so A⁻¹ times a combination of unit vectors
// costs this half of a solve only. Each value's sums run in an order fixed by the factor alone,
// the same for every count: the same bits whichever vectors share a pass, on whatever thread.
void BackwardSolve(const Factor& factor, int32_t count, double* forward, double* const* solutions);

// Inputs: a successful factorisation of an n x n matrix A, a block of n rows.
// Output: the block overwritten with A⁻¹ times the block.
void SolveBlock(const Factor& factor, Block& block);

// True when the factorisation succeeded and every pivot is finite and positive, that is, the
// matrix was numerically positive definite.
bool FactorIsPositiveDefinite(const Factor& factor);

}  // namespace bbw::solver
