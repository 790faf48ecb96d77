#include "solver/BlockedSolve.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace bbw::solver {

namespace {

// Columns per call to the solver: few enough that its n x k work arrays stay small.
constexpr Eigen::Index ColumnsPerCall = 256;

// A view of a column-major block as a CHOLMOD dense matrix (no copy).
cholmod_dense DenseView(double* data, Eigen::Index rows, Eigen::Index columns) {
  cholmod_dense view;
  std::memset(&view, 0, sizeof view);
  view.nrow = static_cast<size_t>(rows);
  view.ncol = static_cast<size_t>(columns);
  view.nzmax = view.nrow * view.ncol;
  view.d = view.nrow;
  view.x = data;
  view.xtype = CHOLMOD_REAL;
  view.dtype = CHOLMOD_DOUBLE;
  return view;
}

// Solves A X = B for the columns [first, first + count) of `block` in place, with a workspace of
// its own.
bool SolveColumns(const cholmod_factor* lower, Block& block, Eigen::Index first,
                  Eigen::Index count) {
  cholmod_common common;
  cholmod_start(&common);
  cholmod_dense rightSide = DenseView(block.col(first).data(), block.rows(), count);
  // cholmod_solve does not modify the factor; its parameter lacks const only for history.
  cholmod_dense* solution =
      cholmod_solve(CHOLMOD_A, const_cast<cholmod_factor*>(lower), &rightSide, &common);
  const bool solved = solution != nullptr;
  if (solved) {
    std::memcpy(block.col(first).data(), solution->x,
                sizeof(double) * static_cast<size_t>(block.rows() * count));
    cholmod_free_dense(&solution, &common);
  }
  cholmod_finish(&common);
  return solved;
}

}  // namespace

Factor::Factor() { cholmod_start(&common); }

Factor::Factor(const SparseMatrix& matrix) : Factor() { compute(matrix); }

Factor::~Factor() {
  Release();
  cholmod_finish(&common);
}

void Factor::Release() {
  if (lower) cholmod_free_factor(&lower, &common);
  lower = nullptr;
  succeeded = false;
  size = 0;
}

void Factor::compute(const SparseMatrix& matrix) {
  Release();
  size = matrix.rows();
  if (matrix.rows() != matrix.cols()) return;
  // The lower triangle, compressed, as CHOLMOD reads it (stype -1: lower part of a symmetric
  // matrix).
  SparseMatrix lowerPart = matrix.triangularView<Eigen::Lower>();
  lowerPart.makeCompressed();
  cholmod_sparse view;
  std::memset(&view, 0, sizeof view);
  view.nrow = static_cast<size_t>(lowerPart.rows());
  view.ncol = static_cast<size_t>(lowerPart.cols());
  view.nzmax = static_cast<size_t>(lowerPart.nonZeros());
  view.p = lowerPart.outerIndexPtr();
  view.i = lowerPart.innerIndexPtr();
  view.x = lowerPart.valuePtr();
  view.stype = -1;
  view.itype = CHOLMOD_INT;
  view.xtype = CHOLMOD_REAL;
  view.dtype = CHOLMOD_DOUBLE;
  view.sorted = 1;
  view.packed = 1;

  common.supernodal = CHOLMOD_SUPERNODAL;
  common.final_ll = 1;
  // The fill-reducing order: AMD, and nested dissection as well when AMD leaves much fill,
  // keeping the one with less. The job meshes, with their overlapping fans, take nested
  // dissection (a quarter less fill and paths up the elimination tree a third shorter, which
  // ForwardColumn walks: a 9,600-vertex job with 16 bones 2.7 times faster than with AMD); the
  // plain grids keep AMD, which is quicker to compute.
  common.nmethods = 0;
  // Failures are reported through the status; CHOLMOD must not print them.
  common.print = 0;
  common.error_handler = nullptr;
  lower = cholmod_analyze(&view, &common);
  if (!lower) return;
  if (!cholmod_factorize(&view, lower, &common)) return;
  if (common.status != CHOLMOD_OK || lower->minor != lower->n || !lower->is_super) return;
  // Every pivot, the diagonal of each supernode's dense block, finite and positive.
  const int* superColumn = static_cast<const int*>(lower->super);
  const int* rowStart = static_cast<const int*>(lower->pi);
  const int* valueStart = static_cast<const int*>(lower->px);
  const double* values = static_cast<const double*>(lower->x);
  for (size_t s = 0; s < lower->nsuper; ++s) {
    const int columns = superColumn[s + 1] - superColumn[s];
    const int rows = rowStart[s + 1] - rowStart[s];
    for (int c = 0; c < columns; ++c) {
      const double pivot = values[valueStart[s] + static_cast<ptrdiff_t>(c) * rows + c];
      if (!(pivot > 0.0) || !std::isfinite(pivot)) return;
    }
  }
  // The plain sparse form of the same L, diagonal first in each column and rows in order.
  if (!cholmod_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, lower, &common)) return;
  if (lower->is_super || !lower->is_ll || !lower->is_monotonic) return;
  const int* permutation = static_cast<const int*>(lower->Perm);
  pivotOfUnknown.assign(static_cast<size_t>(size), 0);
  for (Eigen::Index k = 0; k < size; ++k) pivotOfUnknown[permutation[k]] = static_cast<int32_t>(k);
  succeeded = true;
}

Eigen::VectorXd Factor::solve(const Eigen::VectorXd& rightSide) const {
  Block block = rightSide;
  SolveBlock(*this, block);
  return block.col(0);
}

void SolveBlock(const Factor& factor, Block& block) {
  const Eigen::Index k = block.cols();
  if (block.rows() == 0 || k == 0) return;
  const bool usable = factor.positiveDefinite() && block.rows() == factor.rows();
  for (Eigen::Index first = 0; first < k; first += ColumnsPerCall) {
    const Eigen::Index count = std::min(ColumnsPerCall, k - first);
    if (!usable || !SolveColumns(factor.factor(), block, first, count)) {
      // Without a factorisation there is no solution: NaN, which every caller checks for.
      block.middleCols(first, count).setConstant(std::nan(""));
    }
  }
}

void ForwardColumn(const Factor& factor, int32_t unknown, SparseColumn& column,
                   double* workspace) {
  const cholmod_factor* lower = factor.factor();
  const int* columnStart = static_cast<const int*>(lower->p);
  const int* rowIndex = static_cast<const int*>(lower->i);
  const double* value = static_cast<const double*>(lower->x);
  column.position.clear();
  column.value.clear();
  // Column j of L below the diagonal holds only ancestors of j in the elimination tree, the
  // first of them its parent: the nonzeros of L⁻¹ e_k are k and its ancestors, visited in order.
  int j = factor.pivotOf()[unknown];
  workspace[j] = 1.0;
  while (j >= 0) {
    const int start = columnStart[j], end = columnStart[j + 1];
    const double w = workspace[j] / value[start];
    workspace[j] = 0.0;
    column.position.push_back(j);
    column.value.push_back(w);
    for (int p = start + 1; p < end; ++p) workspace[rowIndex[p]] -= value[p] * w;
    j = end - start > 1 ? rowIndex[start + 1] : -1;
  }
}

bool FactorIsPositiveDefinite(const Factor& factor) { return factor.positiveDefinite(); }

}  // namespace bbw::solver
