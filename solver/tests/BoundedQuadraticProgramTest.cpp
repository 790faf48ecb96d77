// The bound-constrained quadratic program, against exact solutions and against clamping.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "solver/BilaplacianSystem.h"
#include "solver/BlockedSolve.h"
#include "solver/BoundedQuadraticProgram.h"
#include "solver/CotangentLaplacian.h"
#include "solver/MassMatrix.h"

namespace bbw::solver {
namespace {

double Energy(const SparseMatrix& h, const Eigen::VectorXd& c, const Eigen::VectorXd& x) {
  return 0.5 * x.dot(h * x) + c.dot(x);
}

// The exact minimiser of a small box-constrained problem: every assignment of each variable to
// its lower bound, its upper bound or free is tried, and the best feasible stationary point wins.
Eigen::VectorXd ExhaustiveMinimiser(const Eigen::MatrixXd& h, const Eigen::VectorXd& c,
                                    double lower, double upper) {
  const int n = static_cast<int>(c.size());
  // The count is 3 to the power n, so n must stay small: the 7 variables of the largest trial
  // below give 2187.
  int combinations = 1;
  for (int i = 0; i < n; ++i) combinations *= 3;
  Eigen::VectorXd best;
  double bestEnergy = 0.0;
  for (int code = 0; code < combinations; ++code) {
    std::vector<int> state(n);
    std::vector<int> freeIndices;
    Eigen::VectorXd x = Eigen::VectorXd::Zero(n);
    // The base-3 digits of `code` are the states, variable 0 lowest: with n = 2, code 5 gives
    // state 2 (free) for variable 0 and state 1 (upper bound) for variable 1.
    for (int i = 0, rest = code; i < n; ++i, rest /= 3) {
      state[i] = rest % 3;
      if (state[i] == 0) x[i] = lower;
      if (state[i] == 1) x[i] = upper;
      if (state[i] == 2) freeIndices.push_back(i);
    }
    const int f = static_cast<int>(freeIndices.size());
    if (f > 0) {
      Eigen::MatrixXd hff(f, f);
      Eigen::VectorXd rhs(f);
      // A zero gradient in the free rows means H_ff x_f = -c_f - H_fb x_b, with the variables held
      // at bounds moved to the right side.
      for (int a = 0; a < f; ++a) {
        rhs[a] = -c[freeIndices[a]];
        for (int i = 0; i < n; ++i) {
          if (state[i] != 2) rhs[a] -= h(freeIndices[a], i) * x[i];
        }
        for (int b = 0; b < f; ++b) hff(a, b) = h(freeIndices[a], freeIndices[b]);
      }
      // A principal block of a positive definite matrix is positive definite too, so LLT applies
      // to every choice of free variables as long as `h` is.
      const Eigen::VectorXd xf = hff.llt().solve(rhs);
      for (int a = 0; a < f; ++a) x[freeIndices[a]] = xf[a];
    }
    // The slack keeps a point that rounding put just past a bound. Assignments with no free
    // variable are feasible, so `best` ends up filled.
    if (x.minCoeff() < lower - 1e-12 || x.maxCoeff() > upper + 1e-12) continue;
    const double energy = 0.5 * x.dot(h * x) + c.dot(x);
    // The true minimiser's own assignment is among those tried and no feasible point has lower
    // energy, so the lowest candidate is the minimiser. An empty `best` means that no candidate
    // has been kept yet.
    if (best.size() == 0 || energy < bestEnergy) {
      best = x;
      bestEnergy = energy;
    }
  }
  return best;
}

TEST(BoundedQuadraticProgramTest, MatchesTheExactMinimiserOfSmallProblems) {
  std::mt19937 random(11);
  std::normal_distribution<double> normal;
  int constrainedCases = 0;
  for (int trial = 0; trial < 40; ++trial) {
    const int n = 3 + trial % 5;
    Eigen::MatrixXd a(n, n);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) a(i, j) = normal(random);
    }
    // The product alone may be nearly singular; adding 0.05 to the diagonal keeps the eigenvalues
    // at 0.05 or above, so the factorisation succeeds and the minimiser is unique.
    const Eigen::MatrixXd dense = a * a.transpose() + 0.05 * Eigen::MatrixXd::Identity(n, n);
    Eigen::VectorXd c(n);
    for (int i = 0; i < n; ++i) c[i] = 3.0 * normal(random);
    const double lower = trial % 2 == 0 ? 0.0 : -0.5, upper = trial % 2 == 0 ? 1.0 : 2.0;
    const SparseMatrix h = dense.sparseView();
    Factor factor(h);
    ASSERT_TRUE(FactorIsPositiveDefinite(factor));
    BoundedQuadraticProgramSettings settings;
    // Set far below the 1e-8 allowed against the exact answer, so that the stopping rule does not
    // use up that margin.
    settings.violationTolerance = 1e-12;
    Eigen::VectorXd x;
    BoundedQuadraticProgramReport report;
    ASSERT_TRUE(SolveBoundedQuadraticProgram(factor, h, c, lower, upper, settings, x, &report));
    EXPECT_TRUE(report.converged) << "trial " << trial;
    const Eigen::VectorXd exact = ExhaustiveMinimiser(dense, c, lower, upper);
    EXPECT_LT((x - exact).cwiseAbs().maxCoeff(), 1e-8) << "trial " << trial;
    // A trial counts when the minimiser without bounds falls outside the box; the others say
    // nothing about how bounds are handled.
    const Eigen::VectorXd unconstrained = dense.llt().solve(-c);
    if (unconstrained.minCoeff() < lower || unconstrained.maxCoeff() > upper) ++constrainedCases;
  }
  EXPECT_GE(constrainedCases, 30);  // the bounds matter in most trials
}

// The bilaplacian system of a square grid with two vertical lines of fixed vertices: weight 1 on
// the left line, 0 on the right one.
struct GridProblem {
  SparseMatrix h;
  Eigen::VectorXd c;
};

// Builds a unit square of (side + 1)² vertices. With side 24 there are 625 vertices, the lines run
// along columns 6 and 12 with 23 vertices each, and 579 vertices stay free.
GridProblem MakeGridProblem(int side) {
  std::vector<Vec2> positions;
  for (int j = 0; j <= side; ++j) {
    for (int i = 0; i <= side; ++i) positions.push_back({i / double(side), j / double(side)});
  }
  std::vector<Triangle> triangles;
  // Must match the order in which the positions were pushed: row by row, side + 1 to a row.
  auto index = [side](int i, int j) { return j * (side + 1) + i; };
  for (int j = 0; j < side; ++j) {
    for (int i = 0; i < side; ++i) {
      triangles.push_back({{index(i, j), index(i + 1, j), index(i + 1, j + 1)}});
      triangles.push_back({{index(i, j), index(i + 1, j + 1), index(i, j + 1)}});
    }
  }
  const int n = static_cast<int>(positions.size());
  const SparseMatrix k = CotangentLaplacian(positions, n, triangles);
  const Eigen::VectorXd m = MassMatrix(positions, n, triangles);
  const int leftLine = side / 4, rightLine = side / 2;
  std::vector<VertexRole> roles(n, VertexRole::Free);
  std::vector<int32_t> line(n, -1);
  // Rows 0 and `side` are left out, so the lines end one vertex short of the border and free
  // vertices connect the regions around them.
  for (int j = 1; j < side; ++j) {
    roles[index(leftLine, j)] = VertexRole::Fixed;
    roles[index(rightLine, j)] = VertexRole::Fixed;
    line[index(leftLine, j)] = 0;
    line[index(rightLine, j)] = 1;
  }
  // Weight 1 on the left line and 0 on the right one.
  const BilaplacianSystem system = AssembleBilaplacianSystem(k, m, roles, line, 2);
  return GridProblem{system.freeBlock, system.linear.col(0)};
}

TEST(BoundedQuadraticProgramTest, BeatsClampingAndMeetsTheOptimalityConditionsOnABilaplacian) {
  // The result is checked three ways: by energy against the clamped minimiser, by the first-order
  // optimality conditions, and by energy against random nearby points.
  const GridProblem problem = MakeGridProblem(24);
  Factor factor(problem.h);
  ASSERT_TRUE(FactorIsPositiveDefinite(factor));
  const Eigen::VectorXd unconstrained = factor.solve(-problem.c);
  // The unconstrained minimiser leaves [0, 1] clearly: there is something to constrain.
  ASSERT_LT(unconstrained.minCoeff(), -0.02);
  const Eigen::VectorXd clamped = unconstrained.cwiseMax(0.0).cwiseMin(1.0);

  BoundedQuadraticProgramSettings settings;
  settings.violationTolerance = 1e-9;
  Eigen::VectorXd x;
  BoundedQuadraticProgramReport report;
  ASSERT_TRUE(
      SolveBoundedQuadraticProgram(factor, problem.h, problem.c, 0.0, 1.0, settings, x, &report));
  EXPECT_TRUE(report.converged);
  EXPECT_GT(report.iterations, 1);
  EXPECT_GE(x.minCoeff(), 0.0);
  EXPECT_LE(x.maxCoeff(), 1.0);
  // Lower energy than clamping, by a margin far above rounding.
  const double qpEnergy = Energy(problem.h, problem.c, x);
  const double clampEnergy = Energy(problem.h, problem.c, clamped);
  // The margin is 0.1 % of the clamped energy, and the next check wants a difference above 0.01 in
  // some vertex, so returning the clamped vector would fail both.
  EXPECT_LT(qpEnergy, clampEnergy - 1e-3 * std::fabs(clampEnergy));
  EXPECT_GT((x - clamped).cwiseAbs().maxCoeff(), 1e-2);

  // Optimality: the gradient vanishes where x is strictly inside, and points outwards (energy
  // grows into the box) where x sits on a bound, up to the pinning tolerance.
  const Eigen::VectorXd gradient = problem.h * x + problem.c;
  // Dividing by the largest diagonal entry makes the 1e-6 limits below independent of the matrix's
  // overall scale.
  const double scale = problem.h.diagonal().maxCoeff();
  int atLower = 0;
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    const double g = gradient[i] / scale;
    // The comparison is exact: a pinned variable has to hold the bound itself, as a value such as
    // 1e-9 is judged as interior and needs a vanishing gradient. The count of zeros checked below
    // shows that this branch is taken.
    if (x[i] == 0.0) {
      ++atLower;
      EXPECT_GT(g, -1e-6) << i;
    } else if (x[i] == 1.0) {
      EXPECT_LT(g, 1e-6) << i;
    } else {
      EXPECT_NEAR(g, 0.0, 1e-6) << i;
    }
  }
  EXPECT_GT(atLower, 20);

  // A tiny perturbation inside the box never lowers the energy.
  std::mt19937 random(3);
  // Small steps are enough: the problem is convex, so a point that no nearby feasible point
  // improves on is a global minimiser.
  std::uniform_real_distribution<double> step(-1e-4, 1e-4);
  for (int trial = 0; trial < 20; ++trial) {
    Eigen::VectorXd y = x;
    for (Eigen::Index i = 0; i < y.size(); ++i) y[i] = std::clamp(y[i] + step(random), 0.0, 1.0);
    EXPECT_GE(Energy(problem.h, problem.c, y), qpEnergy - 1e-12 * std::fabs(qpEnergy));
  }
}

TEST(BoundedQuadraticProgramTest, FeasibleUnconstrainedMinimiserNeedsNoIteration) {
  const GridProblem problem = MakeGridProblem(12);
  Factor factor(problem.h);
  // With the coupling scaled down, the unconstrained minimiser stays inside the box.
  const Eigen::VectorXd c = 0.01 * problem.c;
  const Eigen::VectorXd unconstrained = factor.solve(-c);
  ASSERT_GT(unconstrained.minCoeff(), -0.5);
  BoundedQuadraticProgramSettings settings;
  Eigen::VectorXd x;
  BoundedQuadraticProgramReport report;
  ASSERT_TRUE(SolveBoundedQuadraticProgram(factor, problem.h, c, -0.5, 1.0, settings, x, &report));
  EXPECT_TRUE(report.converged);
  // With no bound violated there is nothing to pin, and the answer must be the plain solve, which
  // the next check confirms to 1e-12.
  EXPECT_EQ(report.iterations, 0);
  EXPECT_LT((x - unconstrained).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(BoundedQuadraticProgramTest, IterationLimitStopsWithAFeasibleIterate) {
  const GridProblem problem = MakeGridProblem(24);
  Factor factor(problem.h);
  BoundedQuadraticProgramSettings settings;
  // One iteration is too few for this grid. The call still returns true, so a caller has to read
  // `converged` to tell a limited result from a finished one.
  settings.iterationLimit = 1;
  Eigen::VectorXd x;
  BoundedQuadraticProgramReport report;
  ASSERT_TRUE(
      SolveBoundedQuadraticProgram(factor, problem.h, problem.c, 0.0, 1.0, settings, x, &report));
  EXPECT_FALSE(report.converged);
  EXPECT_EQ(report.iterations, 1);
  EXPECT_GE(x.minCoeff(), 0.0);
  EXPECT_LE(x.maxCoeff(), 1.0);
}

TEST(BoundedQuadraticProgramTest, ReportsNonFiniteAlgebra) {
  const GridProblem problem = MakeGridProblem(6);
  Factor factor(problem.h);
  Eigen::VectorXd c = problem.c;
  // One NaN in the linear term has to turn the whole call false. The report argument is left out
  // below, so it is optional.
  c[3] = std::numeric_limits<double>::quiet_NaN();
  Eigen::VectorXd x;
  EXPECT_FALSE(SolveBoundedQuadraticProgram(factor, problem.h, c, 0.0, 1.0, {}, x));
}

TEST(BlockedSolveTest, SolvesEveryColumnOfABlock) {
  const GridProblem problem = MakeGridProblem(10);
  Factor factor(problem.h);
  std::mt19937 random(5);
  std::normal_distribution<double> normal;
  // The widths mix a single column, odd counts and multiples of 8, so that a pass does not rest on
  // one convenient width.
  for (int width : {1, 3, 8, 17, 40}) {
    Block block(problem.h.rows(), width);
    for (Eigen::Index i = 0; i < block.rows(); ++i) {
      for (int c = 0; c < width; ++c) block(i, c) = normal(random);
    }
    const Block rightSides = block;
    SolveBlock(factor, block);
    const Eigen::MatrixXd residual =
        problem.h * Eigen::MatrixXd(block) - Eigen::MatrixXd(rightSides);
    EXPECT_LT(residual.cwiseAbs().maxCoeff(), 1e-9 * problem.h.diagonal().maxCoeff()) << width;
    for (int c = 0; c < width; ++c) {
      // A small residual alone would still allow an error along directions where the matrix is
      // soft, so each column is also compared with the factor's own single solve.
      const Eigen::VectorXd single = factor.solve(Eigen::VectorXd(rightSides.col(c)));
      EXPECT_LT((single - Eigen::VectorXd(block.col(c))).cwiseAbs().maxCoeff(), 1e-10) << width;
    }
  }
}

TEST(BlockedSolveTest, PositiveDefinitenessCheckRejectsIndefiniteMatrices) {
  Eigen::MatrixXd dense(3, 3);
  // The diagonal entry -3 gives the second unit vector a negative quadratic form, so the matrix
  // cannot be positive definite.
  dense << 2, 1, 0, 1, -3, 1, 0, 1, 2;
  Factor indefinite(SparseMatrix(dense.sparseView()));
  EXPECT_FALSE(FactorIsPositiveDefinite(indefinite));
  // With 3 in the middle the leading minors are 2, 5 and 8, all positive.
  dense(1, 1) = 3;
  Factor definite(SparseMatrix(dense.sparseView()));
  EXPECT_TRUE(FactorIsPositiveDefinite(definite));
}

}  // namespace
}  // namespace bbw::solver

namespace bbw::solver {
namespace {

// The forward columns reach every nonzero: their dot products are the entries of the inverse.
// Walked together, columns come out with the bits of each walked alone.
TEST(BlockedSolveTest, ForwardColumnsGiveTheEntriesOfTheInverse) {
  const GridProblem problem = MakeGridProblem(10);
  Factor factor(problem.h);
  ASSERT_TRUE(FactorIsPositiveDefinite(factor));
  const Eigen::Index n = problem.h.rows();
  ForwardWorkspace workspace(n);
  const int32_t vertices[] = {0, 7, 8, static_cast<int32_t>(n / 2), static_cast<int32_t>(n - 1)};
  const int32_t count = 5;
  SparseColumn together[count];
  ForwardColumns(factor, vertices, count, together, workspace);
  std::vector<Eigen::VectorXd> forward;
  for (int32_t c = 0; c < count; ++c) {
    SparseColumn alone;
    // The workspace is reused straight after the grouped call, so each call has to leave it reset;
    // the loops below check the rest values, 0 in `lanes` and -1 in `localOf`.
    ForwardColumns(factor, &vertices[c], 1, &alone, workspace);
    EXPECT_EQ(alone.position, together[c].position);
    EXPECT_EQ(alone.value, together[c].value);
    EXPECT_LT(static_cast<Eigen::Index>(alone.position.size()), n);
    EXPECT_TRUE(std::is_sorted(alone.position.begin(), alone.position.end()));
    Eigen::VectorXd dense = Eigen::VectorXd::Zero(n);
    for (size_t t = 0; t < alone.position.size(); ++t) dense[alone.position[t]] = alone.value[t];
    forward.push_back(dense);
  }
  for (uint8_t lane : workspace.lanes) ASSERT_EQ(lane, 0);
  for (int32_t local : workspace.localOf) ASSERT_EQ(local, -1);
  for (size_t a = 0; a < forward.size(); ++a) {
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(n);
    unit[vertices[a]] = 1.0;
    // With A = L Lᵀ the inverse is L⁻ᵀ L⁻¹, so its entry (a, b) is the dot product of the
    // forward-solved unit vectors a and b. A reordering of rows does not alter this, as both
    // columns share it.
    const Eigen::VectorXd column = factor.solve(unit);
    for (size_t b = 0; b < forward.size(); ++b) {
      EXPECT_NEAR(forward[a].dot(forward[b]), column[vertices[b]],
                  1e-10 * column.cwiseAbs().maxCoeff())
          << a << " " << b;
    }
  }
}

// A combination of forward columns, solved backward, is A⁻¹ times the same combination of unit
// vectors; each right side gets the same bits whichever others share its pass.
TEST(BlockedSolveTest, BackwardSolveOfForwardCombinationsIsTheSolve) {
  const GridProblem problem = MakeGridProblem(12);
  Factor factor(problem.h);
  ASSERT_TRUE(FactorIsPositiveDefinite(factor));
  const Eigen::Index n = problem.h.rows();
  ForwardWorkspace workspace(n);
  const int32_t vertices[] = {3, 40, 41, static_cast<int32_t>(n - 5)};
  SparseColumn columns[4];
  ForwardColumns(factor, vertices, 4, columns, workspace);
  // Right side c is the sum over the vertices of (c + 1) (v + 1) e_v, so that every right side
  // differs.
  const int32_t widest = BackwardSolveWidth;
  std::vector<Eigen::VectorXd> combined(widest, Eigen::VectorXd::Zero(n));
  std::vector<Eigen::VectorXd> expected(widest);
  for (int32_t c = 0; c < widest; ++c) {
    Eigen::VectorXd unit = Eigen::VectorXd::Zero(n);
    for (int32_t v = 0; v < 4; ++v) {
      // For right side 2 and the second vertex (v = 1) this is 3 · 2 = 6, used both in the
      // combination of unit vectors and in that of the forward columns.
      const double m = (c + 1.0) * (v + 1.0);
      unit[vertices[v]] = m;
      for (size_t k = 0; k < columns[v].position.size(); ++k)
        combined[c][columns[v].position[k]] += m * columns[v].value[k];
    }
    expected[c] = factor.solve(unit);
  }
  // Solves the first `count` right sides in one pass.
  auto solve = [&](int32_t first, int32_t count) {
    // The right sides are interleaved, the values of one row side by side: with 4 right sides, row
    // 2 of right side 3 sits at 2 · 4 + 3 = 11.
    std::vector<double> forward(static_cast<size_t>(n * count));
    for (Eigen::Index k = 0; k < n; ++k)
      for (int32_t c = 0; c < count; ++c) forward[k * count + c] = combined[first + c][k];
    std::vector<Eigen::VectorXd> solved(count, Eigen::VectorXd(n));
    std::vector<double*> targets;
    for (Eigen::VectorXd& s : solved) targets.push_back(s.data());
    BackwardSolve(factor, count, forward.data(), targets.data());
    return solved;
  };
  std::vector<Eigen::VectorXd> alone;
  for (int32_t c = 0; c < widest; ++c) alone.push_back(solve(c, 1)[0]);
  for (int32_t count : {1, 2, 4, 8, 16}) {
    // `combined` holds `BackwardSolveWidth` right sides, so a larger count would read past its
    // end.
    ASSERT_LE(count, widest);
    const std::vector<Eigen::VectorXd> solved = solve(0, count);
    for (int32_t c = 0; c < count; ++c) {
      EXPECT_LT((solved[c] - expected[c]).cwiseAbs().maxCoeff(),
                1e-10 * expected[c].cwiseAbs().maxCoeff())
          << count << " " << c;
      EXPECT_EQ(solved[c], alone[c]) << count << " " << c;
    }
  }
}

// Problems solved together, sharing their columns, come out as each solved alone.
TEST(BoundedQuadraticProgramTest, ProblemsSolvedTogetherMatchEachSolvedAlone) {
  const GridProblem problem = MakeGridProblem(16);
  Factor factor(problem.h);
  ASSERT_TRUE(FactorIsPositiveDefinite(factor));
  // The left line at 1 and the right one at 0, the reverse, and the first scaled: different
  // active sets over the same vertices.
  Eigen::MatrixXd linear(problem.c.size(), 3);
  linear.col(0) = problem.c;
  linear.col(1) = -problem.c;
  linear.col(2) = 3.0 * problem.c;
  BoundedQuadraticProgramSettings settings;
  Eigen::MatrixXd together;
  BoundedQuadraticProgramReport reports[3];
  ASSERT_TRUE(SolveBoundedQuadraticPrograms(factor, problem.h, linear, 0.0, 1.0, settings, 4,
                                            together, reports));
  ASSERT_EQ(together.cols(), 3);
  for (int j = 0; j < 3; ++j) {
    Eigen::VectorXd alone;
    BoundedQuadraticProgramReport report;
    ASSERT_TRUE(SolveBoundedQuadraticProgram(factor, problem.h, linear.col(j), 0.0, 1.0, settings,
                                             alone, &report));
    EXPECT_TRUE(reports[j].converged) << j;
    // Iterations and pinned counts must agree exactly but the weights to 1e-9: sharing may alter
    // rounding, not the course of the pinning.
    EXPECT_EQ(reports[j].iterations, report.iterations) << j;
    EXPECT_EQ(reports[j].pinnedCount, report.pinnedCount) << j;
    EXPECT_LT((together.col(j) - alone).cwiseAbs().maxCoeff(), 1e-9) << j;
  }
  EXPECT_GT(reports[0].iterations, 1);
}

// However the work is spread over threads, every problem's solution has the same bits: a user's
// weights must not depend on the machine's core count.
TEST(BoundedQuadraticProgramTest, ThreadCountDoesNotChangeTheBits) {
  const GridProblem problem = MakeGridProblem(40);
  Factor factor(problem.h);
  ASSERT_TRUE(FactorIsPositiveDefinite(factor));
  const int32_t problemCount = 17;
  Eigen::MatrixXd linear(problem.c.size(), problemCount);
  // Scales run from 0.6 to 1.4, and each problem has a different entry lowered (entry 112 for the
  // last), so the problems differ in more than scale.
  for (int32_t j = 0; j < problemCount; ++j) {
    linear.col(j) = (0.6 + 0.05 * j) * problem.c;
    linear(j * 7, j) -= 0.3 * problem.c.cwiseAbs().maxCoeff();
  }
  BoundedQuadraticProgramSettings settings;
  Eigen::MatrixXd serial;
  ASSERT_TRUE(SolveBoundedQuadraticPrograms(factor, problem.h, linear, 0.0, 1.0, settings, 1,
                                            serial));
  // 17 problems do not divide evenly by 2, 3 or 15, so an equal split between threads is
  // impossible.
  for (int32_t threads : {2, 3, 15}) {
    Eigen::MatrixXd parallel;
    ASSERT_TRUE(SolveBoundedQuadraticPrograms(factor, problem.h, linear, 0.0, 1.0, settings,
                                              threads, parallel));
    // Sizes come first because `memcmp` reads as many doubles as `serial` holds from both buffers.
    // Comparing bytes also tells 0.0 from -0.0, which `==` would not.
    ASSERT_EQ(parallel.size(), serial.size());
    EXPECT_EQ(std::memcmp(parallel.data(), serial.data(), sizeof(double) * serial.size()), 0)
        << threads << " threads";
  }
}


}  // namespace
}  // namespace bbw::solver
