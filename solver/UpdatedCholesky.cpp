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
  // Row p of L: L11 y = column, by forward substitution along the rows of L.
  double squares = 0.0;
  for (Eigen::Index i = 0; i < p; ++i) {
    double sum = column[i];
    for (Eigen::Index j = 0; j < i; ++j) sum -= l(i, j) * l(p, j);
    const double y = sum / l(i, i);
    l(p, i) = y;
    squares += y * y;
  }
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
    const Eigen::Index r = k + 1 + i;
    const double d = l(r, r);
    const double radius = std::hypot(d, x[i]);
    const double c = radius / d, s = x[i] / d;
    l(r, r) = radius;
    for (Eigen::Index j = i + 1; j < x.size(); ++j) {
      const Eigen::Index q = k + 1 + j;
      l(q, r) = (l(q, r) + s * x[j]) / c;
      x[j] = c * x[j] - s * l(q, r);
    }
  }
  // Close the gap: rows below k move up, columns right of k move left.
  for (Eigen::Index r = k; r + 1 < p; ++r) {
    for (Eigen::Index j = 0; j < k; ++j) l(r, j) = l(r + 1, j);
    for (Eigen::Index j = k; j <= r; ++j) l(r, j) = l(r + 1, j + 1);
  }
  cholesky.size = p - 1;
}

void SolveWithCholesky(const UpdatedCholesky& cholesky, Eigen::VectorXd& x) {
  const Eigen::Index p = cholesky.size;
  const Eigen::MatrixXd& l = cholesky.lower;
  for (Eigen::Index i = 0; i < p; ++i) {
    double sum = x[i];
    for (Eigen::Index j = 0; j < i; ++j) sum -= l(i, j) * x[j];
    x[i] = sum / l(i, i);
  }
  for (Eigen::Index i = p - 1; i >= 0; --i) {
    double sum = x[i];
    for (Eigen::Index j = i + 1; j < p; ++j) sum -= l(j, i) * x[j];
    x[i] = sum / l(i, i);
  }
}

}  // namespace bbw::solver
