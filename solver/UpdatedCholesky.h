// UpdatedCholesky: the Cholesky factor L (S = L Lᵀ) of a dense symmetric positive definite matrix
// S whose rows and columns come and go one at a time, kept up to date at O(size²) per change
// instead of O(size³) per refactorisation.
//
// The bound-constrained solver holds a problem's pinned vertices in such a system: each step
// pins a few vertices and releases a few, and with hundreds of pins rebuilding and refactoring
// the whole system each step cost more than everything else together.
//
// Appending is one step of the bordering method (a forward substitution and a new diagonal);
// removing row and column k leaves the leading k rows as they are and turns the trailing block
// into the factor of L33 L33ᵀ + l lᵀ (l the removed column below the diagonal), a rank-one
// update by Givens rotations. Both are backward stable as long as S stays numerically positive
// definite; AppendToCholesky refuses a row that would make it not so.
#pragma once

#include <Eigen/Core>

namespace bbw::solver {

struct UpdatedCholesky {
  Eigen::MatrixXd lower;  // capacity x capacity; L is its leading size x size lower triangle
  Eigen::Index size = 0;
};

// Appends a last row and column to S: `column` holds its entries with S's current rows (size of
// them), `diagonal` its diagonal entry. Returns false, leaving the factor as it was, when the
// grown matrix is not positive definite to working precision.
bool AppendToCholesky(UpdatedCholesky& cholesky, const double* column, double diagonal);

// Removes row and column k (0 <= k < size) from S.
void RemoveFromCholesky(UpdatedCholesky& cholesky, Eigen::Index k);

// x := S⁻¹ x, for x of length size.
void SolveWithCholesky(const UpdatedCholesky& cholesky, Eigen::VectorXd& x);

}  // namespace bbw::solver
