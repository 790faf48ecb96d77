// BoundedQuadraticProgram: minimise ½ xᵀHx + cᵀx subject to lower <= x_i <= upper, for a sparse
// positive definite H that is factored once and shared by many such problems.
//
// Method: a dual active-set method on the Schur complement of the shared factorisation.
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
// the pins' multipliers. The columns of H⁻¹ come from the one factorisation, the new ones of each
// step in a single pass over it (SolveBlock), and x is updated from the stored columns (or by a
// solve, once they outgrow their memory budget).
//
// Steps. Start with nothing pinned. Each step releases the pins whose multiplier has the wrong
// sign, those that the energy pulls away from their bound (the gradient must be >= 0 at the
// lower bound, <= 0 at the upper),
// pins every vertex that violates a bound by more than the tolerance and at least as much as
// each of its neighbours in H's graph (ties: lower index first; local extremes spread the pins
// over the violated regions, and the worst violator always qualifies), solves for mu and updates
// x. It stops when nothing changes: the bounds hold to within the tolerance and every multiplier
// has the right sign, the problem's optimality conditions up to the tolerance. The result is x
// clamped to the bounds (values within rounding of a bound set to it). About 15 to 35 steps
// were needed per bone from 500 to 8,000 vertices.
//
// Inputs: the factorisation of H (positive definite), H itself (its pattern gives the
// neighbours), the linear term c, the bounds (lower < upper), the settings.
// Output: `solution` (the minimiser, clamped to the bounds); returns false when the algebra
// produced non-finite values. Stopping at the iteration or pin limit is not a failure: the
// clamped iterate is feasible, and `report.converged` says whether the conditions were met.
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
  // Most vertices whose column of H⁻¹ is kept (the dense system grows with its square).
  int32_t columnLimit = 2048;
};

struct BoundedQuadraticProgramReport {
  int32_t iterations = 0;
  int32_t pinnedCount = 0;
  int32_t columnCount = 0;
  bool converged = false;
};

bool SolveBoundedQuadraticProgram(const Factor& factor, const SparseMatrix& matrix,
                                  const Eigen::VectorXd& linear, double lower, double upper,
                                  const BoundedQuadraticProgramSettings& settings,
                                  Eigen::VectorXd& solution,
                                  BoundedQuadraticProgramReport* report = nullptr);

}  // namespace bbw::solver
