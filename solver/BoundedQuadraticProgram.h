// BoundedQuadraticProgram: minimise ½ xᵀHx + cᵀx subject to lower <= x_i <= upper, for a sparse
// positive definite H that is factored once and shared by many such problems.
//
// Method: a dual active-set method on the Schur complement of the shared factorisation, run on
// all problems that share H in lockstep.
//
// Why. H is the bilaplacian of the working mesh; its condition number grows like the square of
// the vertex count. ADMM with a fixed penalty (one factorisation of H + rho I) needed 300 to
// 3,000 iterations of a full solve on a 2,000-vertex mesh (150 to 300 with Anderson
// acceleration), and active-set methods that refactor the reduced system per step neither share
// the factorisation nor settle: the weights rest on their bounds over large regions where the
// multipliers vanish, so the active set flickers over thousands of vertices. But because the
// multipliers vanish inside such a region, pinning its border at the bound holds all of it there:
// only a thin set of vertices needs pinning, growing like the region's perimeter. With P the
// pinned vertices at values b_P and x0 = -H⁻¹c the unconstrained minimiser, the minimiser with
// x_P = b_P is x = x0 + H⁻¹ E_Pᵀ mu with S mu = b_P - x0_P, S = (H⁻¹)_PP small and dense, and mu
// the pins' multipliers. S needs the entries of H⁻¹ between pinned vertices, and these dominate
// the cost. With Π H Πᵀ = L Lᵀ (Π the fill-reducing order), (H⁻¹)(u, v) is the dot product of the
// columns L⁻¹ Π e_u and L⁻¹ Π e_v, each nonzero only on a path up the elimination tree (a few hundred of 8,000
// unknowns): a pinned vertex costs one short sparse solve instead of a full solve for its column
// of H⁻¹ (ForwardColumns), and an entry one short dot product. Every path ends in the factor's
// last run of columns (the separator at the top of the tree), where most of two paths' common
// tail lies: kept dense there, the columns give the entries between a step's new pins and the
// earlier ones as products of dense blocks. The columns do not depend on the
// problem, so the problems step together and share them (neighbouring bones pin many of the same
// vertices); each keeps the entries between its own pins. The update of a problem's x,
// H⁻¹ E_Pᵀ mu = Πᵀ L⁻ᵀ (sum of mu_u L⁻¹ Π e_u), combines the same columns and needs only the
// backward half of a solve, with the problems side by side in one pass over the factor.
//
// Steps. Start with nothing pinned. Each step releases the pins whose multiplier has the wrong
// sign, those that the energy pulls away from their bound (the gradient must be >= 0 at the
// lower bound, <= 0 at the upper),
// pins every vertex that violates a bound by more than the tolerance and at least as much as
// each of its neighbours in H's graph (ties: lower index first; local extremes spread the pins
// over the violated regions, and the worst violator always qualifies), solves for mu and updates
// x. A problem stops when nothing changes: the bounds hold to within the tolerance and every
// multiplier has the right sign, the problem's optimality conditions up to the tolerance. The
// result is x clamped to the bounds (values within rounding of a bound set to it). About 15 to
// 35 steps were needed per bone from 500 to 8,000 vertices.
//
// Inputs: the factorisation of H (positive definite), H itself (its pattern gives the
// neighbours), the linear term c (one column per problem), the bounds (lower < upper), the
// settings, the threads to use.
// Output: `solution` (the minimiser, clamped to the bounds; one column per problem); returns
// false when the algebra produced non-finite values. Stopping at the iteration or column limit is
// not a failure: the clamped iterate is feasible, and `report.converged` says whether the
// conditions were met.
#pragma once

#include <stdint.h>

#include <Eigen/Core>

#include "solver/BlockedSolve.h"
#include "solver/SolverTypes.h"

namespace bbw::solver {

struct BoundedQuadraticProgramSettings {
  int32_t iterationLimit = 100;
  // Largest bound violation accepted between pins.
  double violationTolerance = 1e-5;
  // Most pinned vertices (over all steps) of one problem; its dense system grows with their
  // square.
  int32_t columnLimit = 2048;
};

struct BoundedQuadraticProgramReport {
  int32_t iterations = 0;
  int32_t pinnedCount = 0;
  int32_t columnCount = 0;
  bool converged = false;
};

// All problems at once: `linear` and `solutions` n x m, `reports` (when given) m reports.
bool SolveBoundedQuadraticPrograms(const Factor& factor, const SparseMatrix& matrix,
                                   const Eigen::MatrixXd& linear, double lower, double upper,
                                   const BoundedQuadraticProgramSettings& settings,
                                   int32_t threadCount, Eigen::MatrixXd& solutions,
                                   BoundedQuadraticProgramReport* reports = nullptr);

// One problem, on the calling thread.
bool SolveBoundedQuadraticProgram(const Factor& factor, const SparseMatrix& matrix,
                                  const Eigen::VectorXd& linear, double lower, double upper,
                                  const BoundedQuadraticProgramSettings& settings,
                                  Eigen::VectorXd& solution,
                                  BoundedQuadraticProgramReport* report = nullptr);

}  // namespace bbw::solver
