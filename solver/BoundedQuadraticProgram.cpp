#include "solver/BoundedQuadraticProgram.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <vector>

namespace bbw::solver {

namespace {

// Columns solved per pass over the factor: enough to amortise reading it, few enough that the
// block of right-hand sides stays small.
constexpr Eigen::Index ColumnsPerBlock = 32;

// A multiplier of the wrong sign smaller than this fraction of the largest one is rounding.
constexpr double MultiplierNoise = 1e-10;

// Values this close to a bound (relative to the bounds' distance) are the bound up to rounding:
// the interior of a region held at a bound by its pinned border comes out as such residues.
constexpr double BoundRounding = 1e-12;

// Bytes of whole columns of H⁻¹ kept per problem. While they fit, the update of x is a sum of
// stored columns instead of a solve; past this, it falls back to one solve per iteration.
constexpr double WholeColumnBudget = 32.0 * 1024 * 1024;

bool AllFinite(const Eigen::VectorXd& v) { return v.allFinite(); }

// The columns of H⁻¹ computed so far, and their entries at each other's vertices: the entries of
// S for every pair of vertices that has ever been pinned. The whole columns are kept too while
// they fit the budget.
struct ColumnStore {
  std::vector<int32_t> slotOfVertex;  // -1: column not computed
  std::vector<int32_t> vertexOfSlot;
  Eigen::MatrixXd entries;  // entries(s, t) = (H⁻¹)(vertex s, vertex t)
  Eigen::MatrixXd whole;    // whole.col(s) = H⁻¹ e_(vertex s), while keepWhole
  bool keepWhole = true;

  explicit ColumnStore(Eigen::Index n) : slotOfVertex(static_cast<size_t>(n), -1) {}

  int32_t Count() const { return static_cast<int32_t>(vertexOfSlot.size()); }

  void Reserve(int32_t count) {
    if (count <= entries.rows()) return;
    const Eigen::Index capacity = std::max<Eigen::Index>(count, 2 * entries.rows());
    Eigen::MatrixXd grown(capacity, capacity);
    const Eigen::Index used = Count();
    if (used > 0) grown.topLeftCorner(used, used) = entries.topLeftCorner(used, used);
    entries.swap(grown);
    const Eigen::Index n = static_cast<Eigen::Index>(slotOfVertex.size());
    if (keepWhole && static_cast<double>(capacity) * static_cast<double>(n) * sizeof(double) <=
                         WholeColumnBudget) {
      Eigen::MatrixXd grownWhole(n, capacity);
      if (used > 0) grownWhole.leftCols(used) = whole.leftCols(used);
      whole.swap(grownWhole);
    } else {
      keepWhole = false;
      whole.resize(0, 0);
    }
  }

  // Solves for the columns of the given vertices (none of them stored yet) and records their
  // entries against every stored vertex, themselves included.
  void Add(const Factor& factor, const std::vector<int32_t>& vertices) {
    const Eigen::Index n = static_cast<Eigen::Index>(slotOfVertex.size());
    const int32_t first = Count();
    Reserve(first + static_cast<int32_t>(vertices.size()));
    for (int32_t v : vertices) {
      slotOfVertex[v] = Count();
      vertexOfSlot.push_back(v);
    }
    RowBlock block;
    for (size_t start = 0; start < vertices.size(); start += ColumnsPerBlock) {
      const Eigen::Index width = std::min<Eigen::Index>(
          ColumnsPerBlock, static_cast<Eigen::Index>(vertices.size() - start));
      block.setZero(n, width);
      for (Eigen::Index c = 0; c < width; ++c) block(vertices[start + c], c) = 1.0;
      SolveBlock(factor, block);
      for (Eigen::Index c = 0; c < width; ++c) {
        const int32_t slot = first + static_cast<int32_t>(start + c);
        if (keepWhole) whole.col(slot) = block.col(c);
        for (int32_t other = 0; other < Count(); ++other) {
          const double value = block(vertexOfSlot[other], c);
          entries(other, slot) = value;
          entries(slot, other) = value;
        }
      }
    }
  }
};

}  // namespace

bool SolveBoundedQuadraticProgram(const Factor& factor, const SparseMatrix& matrix,
                                  const Eigen::VectorXd& linear, double lower, double upper,
                                  const BoundedQuadraticProgramSettings& settings,
                                  Eigen::VectorXd& solution,
                                  BoundedQuadraticProgramReport* report) {
  BoundedQuadraticProgramReport local;
  BoundedQuadraticProgramReport& outcome = report ? *report : local;
  outcome = BoundedQuadraticProgramReport{};

  const Eigen::Index n = linear.size();
  const Eigen::VectorXd unconstrained = factor.solve(-linear);
  if (!AllFinite(unconstrained)) return false;
  Eigen::VectorXd x = unconstrained;

  std::vector<int32_t> pinned;      // vertices held at a bound
  std::vector<double> pinnedValue;  // the bound each is held at
  std::vector<char> isPinned(static_cast<size_t>(n), 0);
  Eigen::VectorXd multiplier;  // one per pinned vertex
  ColumnStore columns(n);
  std::vector<double> violation(static_cast<size_t>(n), 0.0);

  const double tolerance = settings.violationTolerance;
  for (int32_t iteration = 0;; ++iteration) {
    // (1) Release the pins that the energy pulls away from their bound.
    double largestMultiplier = 0.0;
    for (Eigen::Index k = 0; k < multiplier.size(); ++k) {
      largestMultiplier = std::max(largestMultiplier, std::fabs(multiplier[k]));
    }
    const double noise = MultiplierNoise * largestMultiplier;
    size_t kept = 0;
    bool released = false;
    for (size_t k = 0; k < pinned.size(); ++k) {
      const bool atLower = pinnedValue[k] == lower;
      const double m = multiplier[static_cast<Eigen::Index>(k)];
      if (atLower ? m < -noise : m > noise) {
        isPinned[pinned[k]] = 0;
        released = true;
        continue;
      }
      pinned[kept] = pinned[k];
      pinnedValue[kept] = pinnedValue[k];
      ++kept;
    }
    pinned.resize(kept);
    pinnedValue.resize(kept);

    // (2) Pin the local extremes of the bound violations.
    for (Eigen::Index i = 0; i < n; ++i) {
      violation[i] = isPinned[i] ? 0.0 : std::max({lower - x[i], x[i] - upper, 0.0});
    }
    std::vector<int32_t> added;
    for (Eigen::Index i = 0; i < n; ++i) {
      const double vi = violation[i];
      if (!(vi > tolerance)) continue;
      bool extreme = true;
      for (SparseMatrix::InnerIterator it(matrix, i); it; ++it) {
        const Eigen::Index j = it.row();
        if (j == i) continue;
        if (violation[j] > vi || (violation[j] == vi && j < i)) {
          extreme = false;
          break;
        }
      }
      if (extreme) added.push_back(static_cast<int32_t>(i));
    }
    if (added.empty() && !released) {
      outcome.converged = true;
      break;
    }
    if (iteration >= settings.iterationLimit) break;

    std::vector<int32_t> newColumns;
    for (int32_t v : added) {
      if (columns.slotOfVertex[v] < 0) newColumns.push_back(v);
    }
    if (columns.Count() + static_cast<int32_t>(newColumns.size()) > settings.columnLimit) break;
    columns.Add(factor, newColumns);
    for (int32_t v : added) {
      isPinned[v] = 1;
      pinned.push_back(v);
      pinnedValue.push_back(x[v] < lower ? lower : upper);
    }

    // (3) The multipliers: S mu = b_P - x0_P.
    const Eigen::Index p = static_cast<Eigen::Index>(pinned.size());
    Eigen::MatrixXd schur(p, p);
    Eigen::VectorXd rightSide(p);
    for (Eigen::Index a = 0; a < p; ++a) {
      const int32_t slotA = columns.slotOfVertex[pinned[a]];
      for (Eigen::Index b = 0; b < p; ++b) {
        schur(a, b) = columns.entries(slotA, columns.slotOfVertex[pinned[b]]);
      }
      rightSide[a] = pinnedValue[a] - unconstrained[pinned[a]];
    }
    multiplier = schur.ldlt().solve(rightSide);
    if (!AllFinite(multiplier)) return false;

    // (4) x = x0 + H⁻¹ E_Pᵀ mu, the pins then set exactly.
    if (columns.keepWhole) {
      x = unconstrained;
      for (Eigen::Index a = 0; a < p; ++a) {
        x += multiplier[a] * columns.whole.col(columns.slotOfVertex[pinned[a]]);
      }
    } else {
      Eigen::VectorXd forces = Eigen::VectorXd::Zero(n);
      for (Eigen::Index a = 0; a < p; ++a) forces[pinned[a]] = multiplier[a];
      x = unconstrained + factor.solve(forces);
    }
    if (!AllFinite(x)) return false;
    for (Eigen::Index a = 0; a < p; ++a) x[pinned[a]] = pinnedValue[a];
    outcome.iterations = iteration + 1;
  }

  outcome.pinnedCount = static_cast<int32_t>(pinned.size());
  outcome.columnCount = columns.Count();
  const double rounding = BoundRounding * (upper - lower);
  solution.resize(n);
  for (Eigen::Index i = 0; i < n; ++i) {
    const double v = std::clamp(x[i], lower, upper);
    solution[i] = v - lower <= rounding ? lower : upper - v <= rounding ? upper : v;
  }
  return true;
}

}  // namespace bbw::solver
