#include "solver/BlockedSolve.h"

#include <algorithm>
#include <cmath>
#include <vector>

namespace bbw::solver {

namespace {

// Forward substitution, diagonal and back substitution on `width` interleaved right-hand sides
// (y holds row j's `width` values at y[j * width]). A compile-time width lets the compiler keep
// one row in registers and vectorise the updates.
template <int width>
void SubstituteRows(Eigen::Index n, const int* columnStart, const int* rowIndex,
                    const double* value, const double* diagonal, double* y) {
  // L z = y, column by column. The factor stores L strictly below its unit diagonal.
  for (Eigen::Index j = 0; j < n; ++j) {
    double row[width];
    for (int c = 0; c < width; ++c) row[c] = y[j * width + c];
    for (int p = columnStart[j]; p < columnStart[j + 1]; ++p) {
      double* __restrict target = y + static_cast<Eigen::Index>(rowIndex[p]) * width;
      const double l = value[p];
      for (int c = 0; c < width; ++c) target[c] -= l * row[c];
    }
  }
  for (Eigen::Index j = 0; j < n; ++j) {
    const double inverse = 1.0 / diagonal[j];
    for (int c = 0; c < width; ++c) y[j * width + c] *= inverse;
  }
  // Lᵀ w = z, as dot products with the columns of L.
  for (Eigen::Index j = n - 1; j >= 0; --j) {
    double row[width];
    for (int c = 0; c < width; ++c) row[c] = y[j * width + c];
    for (int p = columnStart[j]; p < columnStart[j + 1]; ++p) {
      const double* __restrict source = y + static_cast<Eigen::Index>(rowIndex[p]) * width;
      const double l = value[p];
      for (int c = 0; c < width; ++c) row[c] -= l * source[c];
    }
    for (int c = 0; c < width; ++c) y[j * width + c] = row[c];
  }
}

constexpr int WidestPass = 32;

}  // namespace

void SolveBlock(const Factor& factor, RowBlock& block) {
  const Eigen::Index n = block.rows();
  const Eigen::Index k = block.cols();
  if (n == 0 || k == 0) return;
  const SparseMatrix& lower = factor.matrixL().nestedExpression();
  const Eigen::VectorXd diagonalStore = factor.vectorD();  // returned by value
  const double* diagonal = diagonalStore.data();
  const int* permutation = factor.permutationP().indices().data();

  std::vector<double> y;
  for (Eigen::Index first = 0; first < k; first += WidestPass) {
    const int count = static_cast<int>(std::min<Eigen::Index>(WidestPass, k - first));
    // Reading the factor dominates a pass, so a few padded zero columns cost little and one
    // kernel per power of two suffices.
    int width = 1;
    while (width < count) width *= 2;
    y.assign(static_cast<size_t>(n * width), 0.0);
    // y = P b: the permutation sends unknown i to position permutation[i].
    for (Eigen::Index i = 0; i < n; ++i) {
      double* target = y.data() + static_cast<Eigen::Index>(permutation[i]) * width;
      for (int c = 0; c < count; ++c) target[c] = block(i, first + c);
    }
    const int* columnStart = lower.outerIndexPtr();
    const int* rowIndex = lower.innerIndexPtr();
    const double* value = lower.valuePtr();
    switch (width) {
      case 1:
        SubstituteRows<1>(n, columnStart, rowIndex, value, diagonal, y.data());
        break;
      case 2:
        SubstituteRows<2>(n, columnStart, rowIndex, value, diagonal, y.data());
        break;
      case 4:
        SubstituteRows<4>(n, columnStart, rowIndex, value, diagonal, y.data());
        break;
      case 8:
        SubstituteRows<8>(n, columnStart, rowIndex, value, diagonal, y.data());
        break;
      case 16:
        SubstituteRows<16>(n, columnStart, rowIndex, value, diagonal, y.data());
        break;
      default:
        SubstituteRows<32>(n, columnStart, rowIndex, value, diagonal, y.data());
        break;
    }
    // x = Pᵀ w.
    for (Eigen::Index i = 0; i < n; ++i) {
      const double* source = y.data() + static_cast<Eigen::Index>(permutation[i]) * width;
      for (int c = 0; c < count; ++c) block(i, first + c) = source[c];
    }
  }
}

bool FactorIsPositiveDefinite(const Factor& factor) {
  if (factor.info() != Eigen::Success) return false;
  const Eigen::VectorXd& diagonal = factor.vectorD();
  for (Eigen::Index i = 0; i < diagonal.size(); ++i) {
    if (!(diagonal[i] > 0.0) || !std::isfinite(diagonal[i])) return false;
  }
  return true;
}

}  // namespace bbw::solver
