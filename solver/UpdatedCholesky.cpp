#include "solver/UpdatedCholesky.h"

#include <algorithm>
#include <cmath>

namespace bbw::solver {

namespace {

// A new pivot below this fraction of its diagonal entry leaves no correct digit in the new
// column of the factor: the row is (numerically) a combination of the others.
constexpr double PivotFloor = 1e-13;

}  // namespace

bool AppendToCholesky(UpdatedCholesky& cholesky, const double* column, double diagonal) {
  const Eigen::Index p = cholesky.size;
  if (p + 1 > cholesky.lower.rows()) {
    const Eigen::Index capacity = std::max<Eigen::Index>(p + 1, 2 * cholesky.lower.rows());
    Eigen::MatrixXd grown(capacity, capacity);
    grown.topLeftCorner(p, p) = cholesky.lower.topLeftCorner(p, p);
    cholesky.lower.swap(grown);
  }
  Eigen::MatrixXd& l = cholesky.lower;
  // Row p of L: L11 y = column, by forward substitution a column of L at a time (the storage is
  // column-major, so every step reads and writes contiguous memory).
  Eigen::VectorXd y = Eigen::Map<const Eigen::VectorXd>(column, p);
  for (Eigen::Index j = 0; j < p; ++j) {
    y[j] /= l(j, j);
    y.segment(j + 1, p - j - 1) -= y[j] * l.col(j).segment(j + 1, p - j - 1);
  }
  l.row(p).head(p) = y.transpose();
  const double squares = y.squaredNorm();
  const double pivot = diagonal - squares;
  if (!(pivot > PivotFloor * std::fabs(diagonal)) || !std::isfinite(pivot)) return false;
  l(p, p) = std::sqrt(pivot);
  cholesky.size = p + 1;
  return true;
}

void RemoveFromCholesky(UpdatedCholesky& cholesky, Eigen::Index k) {
  const Eigen::Index p = cholesky.size;
  Eigen::MatrixXd& l = cholesky.lower;
  // The trailing factor absorbs the removed column: L33' L33'ᵀ = L33 L33ᵀ + x xᵀ.
  Eigen::VectorXd x = l.col(k).segment(k + 1, p - k - 1);
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const Eigen::Index r = k + 1 + i, below = x.size() - i - 1;
    const double d = l(r, r);
    const double radius = std::hypot(d, x[i]);
    const double c = radius / d, s = x[i] / d;
    l(r, r) = radius;
    auto column = l.col(r).segment(r + 1, below);
    auto rest = x.segment(i + 1, below);
    column = (column + s * rest) / c;
    rest = c * rest - s * column;
  }
  // Close the gap, a column at a time: rows below k move up, columns right of k move left.
  for (Eigen::Index j = 0; j + 1 < p; ++j) {
    const Eigen::Index from = j < k ? j : j + 1;
    const Eigen::Index top = std::max(j, k);  // the first row that moves
    for (Eigen::Index r = top; r + 1 < p; ++r) l(r, j) = l(r + 1, from);
  }
  cholesky.size = p - 1;
}

void SolveWithCholesky(const UpdatedCholesky& cholesky, Eigen::VectorXd& x) {
  const Eigen::Index p = cholesky.size;
  const Eigen::MatrixXd& l = cholesky.lower;
  for (Eigen::Index j = 0; j < p; ++j) {
    x[j] /= l(j, j);
    x.segment(j + 1, p - j - 1) -= x[j] * l.col(j).segment(j + 1, p - j - 1);
  }
  for (Eigen::Index i = p - 1; i >= 0; --i) {
    x[i] = (x[i] - l.col(i).segment(i + 1, p - i - 1).dot(x.segment(i + 1, p - i - 1))) / l(i, i);
  }
}

}  // namespace bbw::solver
