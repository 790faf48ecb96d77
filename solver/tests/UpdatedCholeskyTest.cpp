#include "solver/UpdatedCholesky.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>
#include <vector>

namespace bbw::solver {
namespace {

// Rows come and go in a mixed order (first, middle, last, several in a row) and after each change
// the factor reproduces the matching principal submatrix and solves with it.
TEST(UpdatedCholeskyTest, FollowsAppendsAndRemovalsAnywhere) {
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  const int size = 40;
  Eigen::MatrixXd g(size, size);
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) g(r, c) = normal(random);
  }
  const Eigen::MatrixXd s = g * g.transpose() + size * Eigen::MatrixXd::Identity(size, size);

  UpdatedCholesky cholesky;
  std::vector<int> rows;  // the rows of s that the factor holds, in order
  auto append = [&](int row) {
    Eigen::VectorXd column(static_cast<Eigen::Index>(rows.size()));
    for (size_t k = 0; k < rows.size(); ++k) column[static_cast<Eigen::Index>(k)] = s(rows[k], row);
    ASSERT_TRUE(AppendToCholesky(cholesky, column.data(), s(row, row)));
    rows.push_back(row);
  };
  auto check = [&] {
    const Eigen::Index p = static_cast<Eigen::Index>(rows.size());
    ASSERT_EQ(cholesky.size, p);
    Eigen::MatrixXd sub(p, p);
    for (Eigen::Index a = 0; a < p; ++a) {
      for (Eigen::Index b = 0; b < p; ++b) sub(a, b) = s(rows[a], rows[b]);
    }
    const Eigen::MatrixXd l =
        cholesky.lower.topLeftCorner(p, p).triangularView<Eigen::Lower>().toDenseMatrix();
    EXPECT_LT((l * l.transpose() - sub).norm(), 1e-10 * sub.norm());
    Eigen::VectorXd x = Eigen::VectorXd::LinSpaced(p, 1.0, 2.0);
    const Eigen::VectorXd b = x;
    SolveWithCholesky(cholesky, x);
    EXPECT_LT((sub * x - b).norm(), 1e-10 * b.norm());
  };
  for (int row = 0; row < 25; ++row) append(row);
  check();
  for (int position : {0, 11, 22, 5, 5, 5}) {
    RemoveFromCholesky(cholesky, position);
    rows.erase(rows.begin() + position);
    check();
  }
  for (int row = 25; row < size; ++row) append(row);
  RemoveFromCholesky(cholesky, cholesky.size - 1);
  rows.pop_back();
  check();
}

TEST(UpdatedCholeskyTest, RefusesARowThatMakesTheMatrixSingular) {
  UpdatedCholesky cholesky;
  const double none[1] = {0.0};
  ASSERT_TRUE(AppendToCholesky(cholesky, none, 4.0));
  const double same[1] = {4.0};
  EXPECT_FALSE(AppendToCholesky(cholesky, same, 4.0));  // a copy of the first row
  EXPECT_EQ(cholesky.size, 1);
  const double other[1] = {2.0};
  EXPECT_TRUE(AppendToCholesky(cholesky, other, 5.0));
  EXPECT_EQ(cholesky.size, 2);
}

}  // namespace
}  // namespace bbw::solver
