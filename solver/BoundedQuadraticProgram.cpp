#include "solver/BoundedQuadraticProgram.h"

#include <emmintrin.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "solver/ParallelFor.h"
#include "solver/Progress.h"
#include "solver/UpdatedCholesky.h"

namespace bbw::solver {

namespace {

// A multiplier of the wrong sign smaller than this fraction of the largest one is rounding.
constexpr double MultiplierNoise = 1e-10;

// Values this close to a bound (relative to the bounds' distance) are the bound up to rounding:
// the interior of a region held at a bound by its pinned border comes out as such residues.
constexpr double BoundRounding = 1e-12;

// Columns per task of SolveInParallel: a few share each pass over the factor. The arithmetic on
// a column depends on which columns share its call, so the grouping is fixed, whatever the
// thread count: the same bits on every machine.
constexpr Eigen::Index ColumnsPerTask = 4;

// Factor entries that one problem's backward pass may stream on its own when groups step at
// once (a 32,000-vertex grid, 4 million entries, was fastest with two problems a pass).
constexpr int64_t EntriesPerPass = 2500000;

// Solves the columns of `block` in place, split over up to `threadCount` threads.
void SolveInParallel(const Factor& factor, Block& block, int32_t threadCount) {
  const Eigen::Index k = block.cols();
  if (k == 0) return;
  const int32_t taskCount = static_cast<int32_t>((k + ColumnsPerTask - 1) / ColumnsPerTask);
  ParallelFor(taskCount, threadCount, [&](int32_t task) {
    const Eigen::Index first = task * ColumnsPerTask;
    const Eigen::Index count = std::min(ColumnsPerTask, k - first);
    Block part = block.middleCols(first, count);
    SolveBlock(factor, part);
    block.middleCols(first, count) = part;
  });
}

// A column of L⁻¹ P as the problems use it. Every path up the elimination tree ends in the
// factor's last run (the separator at its top), and most of two paths' common tail lies there
// (on the job benchmark's sprite mesh, 359 of 9,543 rows held 83% of the products): there the
// column is kept dense, zeros before its path enters, so that the entries between many pins are
// products of dense blocks. Below it, the path stays sparse.
struct PinColumn {
  std::vector<int32_t> position;  // the rows below the last run on the path, increasing
  std::vector<double> value;
  std::vector<double> top;  // every row of the last run
};

// Last runs longer than this stay sparse: their dense blocks would outgrow the paths.
constexpr int32_t TopRowLimit = 2048;

// The rows that PinColumn keeps dense: from `first` to the factor's end.
struct TopRows {
  int32_t first = 0, count = 0;
};

TopRows TopRowsOf(const Factor& factor) {
  const std::vector<int32_t>& firstColumn = factor.firstColumn();
  const int32_t n = static_cast<int32_t>(factor.rows());
  const int32_t first = firstColumn.size() >= 2 ? firstColumn[firstColumn.size() - 2] : n;
  if (n - first > TopRowLimit) return TopRows{n, 0};
  return TopRows{first, n - first};
}

PinColumn ToPinColumn(SparseColumn&& column, const TopRows& top) {
  PinColumn pin;
  const auto below =
      std::lower_bound(column.position.begin(), column.position.end(), top.first);
  const size_t belowCount = static_cast<size_t>(below - column.position.begin());
  pin.top.assign(static_cast<size_t>(top.count), 0.0);
  for (size_t k = belowCount; k < column.position.size(); ++k) {
    pin.top[static_cast<size_t>(column.position[k] - top.first)] = column.value[k];
  }
  column.position.resize(belowCount);
  column.value.resize(belowCount);
  pin.position = std::move(column.position);
  pin.value = std::move(column.value);
  return pin;
}

// The dot product of two columns below the last run, for paths that meet below it (their last
// rows there are the same). Two paths meet at their lowest common ancestor and coincide from
// there up, so the product is that of their common tails: found by bisection, then two
// contiguous runs.
double BelowDot(const PinColumn& a, const PinColumn& b) {
  const size_t sizeA = a.position.size(), sizeB = b.position.size();
  // The longest common tail: tails of every length up to it agree, longer ones do not. The
  // bisection selects instead of branching, as its turns are unpredictable.
  const int32_t* endA = a.position.data() + sizeA;
  const int32_t* endB = b.position.data() + sizeB;
  size_t agree = 1, span = std::min(sizeA, sizeB) - 1;
  while (span > 0) {
    const size_t half = (span + 1) / 2;
    const size_t length = agree + half;
    agree = endA[-static_cast<ptrdiff_t>(length)] == endB[-static_cast<ptrdiff_t>(length)]
                ? length
                : agree;
    span -= half;
  }
  // Eigen's dot keeps several partial sums in vector registers: the sum's order depends only on
  // the length, so the result does not depend on the threads either.
  const Eigen::Index length = static_cast<Eigen::Index>(agree);
  const Eigen::Map<const Eigen::VectorXd> x(a.value.data() + (sizeA - agree), length);
  const Eigen::Map<const Eigen::VectorXd> y(b.value.data() + (sizeB - agree), length);
  return x.dot(y);
}

// out[r * Columns + c] = the dot product of the dense rows of a[r] and b[c], `length` each. Each
// product sums its even and its odd terms apart and adds the two at the end, in any tile, so an
// entry has the same bits whichever tile computes it. Tiles of 4 x 2 load six values for eight
// products, where single dot products load two for one.
template <int Rows, int Columns>
void TopProducts(const double* const* a, const double* const* b, int32_t length, double* out) {
  __m128d sum[Rows][Columns];
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) sum[r][c] = _mm_setzero_pd();
  }
  int32_t k = 0;
  for (; k + 2 <= length; k += 2) {
    __m128d x[Rows], y[Columns];
    for (int r = 0; r < Rows; ++r) x[r] = _mm_loadu_pd(a[r] + k);
    for (int c = 0; c < Columns; ++c) y[c] = _mm_loadu_pd(b[c] + k);
    for (int r = 0; r < Rows; ++r) {
      for (int c = 0; c < Columns; ++c) sum[r][c] = _mm_add_pd(sum[r][c], _mm_mul_pd(x[r], y[c]));
    }
  }
  for (int r = 0; r < Rows; ++r) {
    for (int c = 0; c < Columns; ++c) {
      double even = _mm_cvtsd_f64(sum[r][c]);
      const double odd = _mm_cvtsd_f64(_mm_unpackhi_pd(sum[r][c], sum[r][c]));
      if (k < length) even += a[r][k] * b[c][k];
      out[r * Columns + c] = even + odd;
    }
  }
}

// TopProducts for 1 to 4 rows and 1 or 2 columns.
void TileProducts(int32_t rows, int32_t columns, const double* const* a, const double* const* b,
                  int32_t length, double* out) {
  switch (rows * 2 + columns - 3) {
    case 0: TopProducts<1, 1>(a, b, length, out); break;
    case 1: TopProducts<1, 2>(a, b, length, out); break;
    case 2: TopProducts<2, 1>(a, b, length, out); break;
    case 3: TopProducts<2, 2>(a, b, length, out); break;
    case 4: TopProducts<3, 1>(a, b, length, out); break;
    case 5: TopProducts<3, 2>(a, b, length, out); break;
    case 6: TopProducts<4, 1>(a, b, length, out); break;
    default: TopProducts<4, 2>(a, b, length, out); break;
  }
}

// The columns of L⁻¹ P at the vertices that some problem has pinned, shared by all problems
// since the factor is (short: see ForwardColumns). Groups of problems stepping on different
// threads add to it at once: each column is claimed by the first group that needs it, computed
// once, and never changes after.
class ColumnStore {
 public:
  ColumnStore(Eigen::Index n, const TopRows& top)
      : top_(top), state_(static_cast<size_t>(n)), columns_(static_cast<size_t>(n)) {
    for (std::atomic<uint8_t>& state : state_) state.store(Missing);
  }

  bool Has(int32_t vertex) const {
    return state_[vertex].load(std::memory_order_acquire) == Ready;
  }
  const PinColumn& Of(int32_t vertex) const { return *columns_[vertex]; }
  const TopRows& top() const { return top_; }

  // Makes the columns of the given vertices (no repeats) ready: computes those that no group
  // has claimed, then waits for those that another group is computing. Vertices close in the
  // elimination order share most of their paths, so they are walked together.
  void Add(const Factor& factor, const std::vector<int32_t>& vertices, int32_t threadCount) {
    // Room first, so that nothing can fail between claiming a column and computing it.
    std::vector<int32_t> claimed, others;
    claimed.reserve(vertices.size());
    others.reserve(vertices.size());
    for (int32_t v : vertices) {
      uint8_t expected = Missing;
      if (state_[v].compare_exchange_strong(expected, Computing, std::memory_order_acq_rel)) {
        claimed.push_back(v);
      } else if (expected != Ready) {
        others.push_back(v);
      }
    }
    const std::vector<int32_t>& pivotOf = factor.pivotOf();
    std::sort(claimed.begin(), claimed.end(),
              [&](int32_t a, int32_t b) { return pivotOf[a] < pivotOf[b]; });
    const int32_t count = static_cast<int32_t>(claimed.size());
    try {
      std::vector<SparseColumn> made(static_cast<size_t>(count));
      const int32_t batchCount = (count + ForwardColumnWidth - 1) / ForwardColumnWidth;
      const int32_t taskCount = std::min(batchCount, std::max(threadCount, 1) * 4);
      ParallelFor(taskCount, threadCount, [&](int32_t task) {
        ForwardWorkspace workspace(static_cast<Eigen::Index>(state_.size()));
        for (int32_t batch = task; batch < batchCount; batch += taskCount) {
          const int32_t start = batch * ForwardColumnWidth;
          ForwardColumns(factor, claimed.data() + start,
                         std::min(ForwardColumnWidth, count - start), made.data() + start,
                         workspace);
        }
      });
      for (int32_t c = 0; c < count; ++c) {
        columns_[claimed[c]] =
            std::make_unique<PinColumn>(ToPinColumn(std::move(made[c]), top_));
        state_[claimed[c]].store(Ready, std::memory_order_release);
      }
    } catch (...) {
      // Those waiting for the columns learn that they will not come.
      for (int32_t v : claimed) {
        if (state_[v].load(std::memory_order_relaxed) != Ready) {
          state_[v].store(Failed, std::memory_order_release);
        }
      }
      throw;
    }
    // The group that claimed them is computing them now, never waiting itself first.
    for (int32_t v : others) {
      uint8_t state;
      while ((state = state_[v].load(std::memory_order_acquire)) == Computing) {
        std::this_thread::yield();
      }
      if (state == Failed) throw std::bad_alloc();
    }
  }

 private:
  enum : uint8_t { Missing, Computing, Ready, Failed };
  TopRows top_;
  std::vector<std::atomic<uint8_t>> state_;
  std::vector<std::unique_ptr<PinColumn>> columns_;  // each written once, by its claimer
};

// The state of one problem between steps.
struct Problem {
  std::vector<int32_t> pinned;      // vertices held at a bound
  std::vector<double> pinnedValue;  // the bound each is held at
  std::vector<char> isPinned;
  // The vertices this problem has ever pinned, and the entries of H⁻¹ between them:
  // entries(s, t) = (H⁻¹)(vertex s, vertex t), s and t indices into `vertexOfSlot`.
  std::vector<int32_t> slotOfVertex;  // -1: never pinned
  std::vector<int32_t> vertexOfSlot;
  std::vector<const PinColumn*> columnOfSlot;  // the forward column of each
  // Of each slot's column, beside each other for the entries' loops: its dense top, and its last
  // row below the top (-1: none).
  std::vector<const double*> topOfSlot;
  std::vector<int32_t> lastBelowOfSlot;
  Eigen::MatrixXd entries;
  // The factor of the pins' system S = (H⁻¹)_PP, rows in the order of `pinned`, updated as pins
  // come and go; when S is too close to singular for that, each step solves it afresh instead.
  UpdatedCholesky cholesky;
  bool factored = true;
  Eigen::VectorXd multiplier;  // one per pinned vertex
  // F mu in pivot order, F the pins' forward columns: the forward half of H⁻¹ E_Pᵀ mu.
  std::vector<double> combination;
  std::vector<double> violation;
  std::vector<int32_t> added;  // the pins of the current step
  bool active = true;
  bool failed = false;
};

// Steps (1) and (2) for one problem: releases the pins of the wrong sign and collects the new
// pins in `added`. Returns false when nothing changes.
bool ReleaseAndPin(Problem& problem, const SparseMatrix& matrix, const Eigen::VectorXd& x,
                   double lower, double upper, double tolerance) {
  // (1) Release the pins that the energy pulls away from their bound.
  double largestMultiplier = 0.0;
  for (Eigen::Index k = 0; k < problem.multiplier.size(); ++k) {
    largestMultiplier = std::max(largestMultiplier, std::fabs(problem.multiplier[k]));
  }
  const double noise = MultiplierNoise * largestMultiplier;
  size_t kept = 0;
  std::vector<Eigen::Index> releasedAt;
  for (size_t k = 0; k < problem.pinned.size(); ++k) {
    const bool atLower = problem.pinnedValue[k] == lower;
    const double m = problem.multiplier[static_cast<Eigen::Index>(k)];
    if (atLower ? m < -noise : m > noise) {
      problem.isPinned[problem.pinned[k]] = 0;
      releasedAt.push_back(static_cast<Eigen::Index>(k));
      continue;
    }
    problem.pinned[kept] = problem.pinned[k];
    problem.pinnedValue[kept] = problem.pinnedValue[k];
    ++kept;
  }
  problem.pinned.resize(kept);
  problem.pinnedValue.resize(kept);
  // Last first, so that the positions still to remove stay where they were.
  if (problem.factored) {
    for (auto k = releasedAt.rbegin(); k != releasedAt.rend(); ++k) {
      RemoveFromCholesky(problem.cholesky, *k);
    }
  }
  const bool released = !releasedAt.empty();

  // (2) Pin the local extremes of the bound violations.
  const Eigen::Index n = x.size();
  std::vector<double>& violation = problem.violation;
  for (Eigen::Index i = 0; i < n; ++i) {
    violation[i] = problem.isPinned[i] ? 0.0 : std::max({lower - x[i], x[i] - upper, 0.0});
  }
  problem.added.clear();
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
    if (extreme) problem.added.push_back(static_cast<int32_t>(i));
  }
  return released || !problem.added.empty();
}

// Records the entries of H⁻¹ between the problem's new pins (those it never pinned before) and
// every vertex it has pinned, themselves included.
// Each task of new slots on a thread of its own when threads are free: a problem left stepping
// alone gets help from the threads of those that have stopped.
void AddEntries(Problem& problem, const ColumnStore& columns, int32_t threadCount) {
  const Eigen::Index first = static_cast<Eigen::Index>(problem.vertexOfSlot.size());
  for (int32_t v : problem.added) {
    if (problem.slotOfVertex[v] >= 0) continue;
    problem.slotOfVertex[v] = static_cast<int32_t>(problem.vertexOfSlot.size());
    problem.vertexOfSlot.push_back(v);
  }
  const Eigen::Index total = static_cast<Eigen::Index>(problem.vertexOfSlot.size());
  for (Eigen::Index slot = first; slot < total; ++slot) {
    const PinColumn& column = columns.Of(problem.vertexOfSlot[slot]);
    problem.columnOfSlot.push_back(&column);
    problem.topOfSlot.push_back(column.top.data());
    problem.lastBelowOfSlot.push_back(column.position.empty() ? -1 : column.position.back());
  }
  const PinColumn* const* columnOf = problem.columnOfSlot.data();
  const double* const* topOf = problem.topOfSlot.data();
  const int32_t* lastBelowOf = problem.lastBelowOfSlot.data();
  if (total > problem.entries.rows()) {
    const Eigen::Index capacity = std::max(total, 2 * problem.entries.rows());
    Eigen::MatrixXd grown(capacity, capacity);
    if (first > 0) grown.topLeftCorner(first, first) = problem.entries.topLeftCorner(first, first);
    problem.entries.swap(grown);
  }
  // A task's slots [s, s + 8) write their rows and columns up to themselves only: the tasks never
  // write the same entry. Fewer entries than this take less time than lending them to other
  // threads.
  constexpr Eigen::Index EntriesPerThread = 16384;
  constexpr int32_t TileRows = 4, TileColumns = 2, TaskRows = 2 * TileRows;
  const int32_t topCount = columns.top().count;
  const Eigen::Index work = (total - first) * total;
  const int32_t threads = work >= 2 * EntriesPerThread ? threadCount : 1;
  const int32_t taskCount = static_cast<int32_t>((total - first + TaskRows - 1) / TaskRows);
  ParallelFor(taskCount, threads, [&](int32_t task) {
    const Eigen::Index slot = first + task * TaskRows;
    const int32_t rows = static_cast<int32_t>(std::min<Eigen::Index>(TaskRows, total - slot));
    // Paths that meet below the top share their last row below it; the others, such as those of
    // the two sides of the separator, meet only in the top.
    auto record = [&](Eigen::Index s, Eigen::Index other, double top) {
      const bool below = lastBelowOf[s] >= 0 && lastBelowOf[s] == lastBelowOf[other];
      const double value = below ? top + BelowDot(*columnOf[other], *columnOf[s]) : top;
      problem.entries(other, s) = value;
      problem.entries(s, other) = value;
    };
    const double* const* mine = topOf + slot;
    // The slots before the task's own, two at a time, each pair against the task's slots four at
    // a time while the pair is in cache; then the triangle among the task's own.
    double tile[TileRows * TileColumns];
    Eigen::Index other = 0;
    for (; other < slot; other += TileColumns) {
      const int32_t columnCount =
          static_cast<int32_t>(std::min<Eigen::Index>(TileColumns, slot - other));
      for (int32_t row = 0; row < rows; row += TileRows) {
        const int32_t rowCount = std::min(TileRows, rows - row);
        TileProducts(rowCount, columnCount, mine + row, topOf + other, topCount, tile);
        for (int32_t r = 0; r < rowCount; ++r) {
          for (int32_t c = 0; c < columnCount; ++c) {
            record(slot + row + r, other + c, tile[r * columnCount + c]);
          }
        }
      }
    }
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c <= r; ++c) {
        double product;
        TopProducts<1, 1>(mine + r, mine + c, topCount, &product);
        record(slot + r, slot + c, product);
      }
    }
  });
}

// What the groups of problems share while they step.
struct Shared {
  const Factor& factor;
  const SparseMatrix& matrix;
  double lower, upper;
  const BoundedQuadraticProgramSettings& settings;
  const Block& unconstrained;
  Eigen::MatrixXd& x;  // one column per problem; a group writes its own columns only
  std::vector<Problem>& problems;
  std::vector<BoundedQuadraticProgramReport>& outcome;
  ColumnStore& columns;
  // With several groups stepping at once, each group's problems share their passes over the
  // factor: the threads are busy, and the passes are bound by memory.
  int32_t groupCount;
  std::thread::id caller;
  std::atomic<int32_t> furthestStep{0};
};

// Steps the given problems together, on up to `threadCount` threads, until each has stopped.
// Returns false when the algebra produced non-finite values.
bool StepTogether(Shared& shared, const std::vector<int32_t>& members, int32_t threadCount) {
  const Factor& factor = shared.factor;
  const SparseMatrix& matrix = shared.matrix;
  const double lower = shared.lower, upper = shared.upper;
  const BoundedQuadraticProgramSettings& settings = shared.settings;
  const Block& unconstrained = shared.unconstrained;
  Eigen::MatrixXd& x = shared.x;
  std::vector<Problem>& problems = shared.problems;
  std::vector<BoundedQuadraticProgramReport>& outcome = shared.outcome;
  ColumnStore& columns = shared.columns;
  const Eigen::Index n = x.rows();
  const double tolerance = settings.violationTolerance;
  std::vector<int32_t> stepping;  // the problems that take the current step
  // The backward passes' vectors, one pair per pass of a step, kept from step to step: freshly
  // allocated, their megabytes would be mapped and faulted in again at every step.
  struct PassVectors {
    std::vector<double> forward, change;
  };
  std::vector<PassVectors> passVectors;
  for (int32_t iteration = 0;; ++iteration) {
    std::vector<int32_t> active;
    for (int32_t j : members) {
      if (problems[j].active) active.push_back(j);
    }
    if (active.empty()) break;
    // Progress goes to the caller's thread only: there, the furthest step of any group.
    int32_t furthest = shared.furthestStep.load();
    while (furthest < iteration &&
           !shared.furthestStep.compare_exchange_weak(furthest, iteration)) {
    }
    if (std::this_thread::get_id() == shared.caller) {
      ReportProgress("active-set step", std::max(furthest, iteration), settings.iterationLimit);
    }
    ParallelFor(static_cast<int32_t>(active.size()), threadCount, [&](int32_t a) {
      const int32_t j = active[a];
      Problem& problem = problems[j];
      const Eigen::VectorXd current = x.col(j);
      if (!ReleaseAndPin(problem, matrix, current, lower, upper, tolerance)) {
        outcome[j].converged = true;
        problem.active = false;
      } else if (iteration >= settings.iterationLimit) {
        problem.active = false;
      }
    });

    // The columns the stepping problems need that no problem has computed yet. A problem whose
    // own columns would pass the limit stops there.
    stepping.clear();
    std::vector<int32_t> newColumns;
    std::vector<char> queued(static_cast<size_t>(n), 0);
    for (int32_t j : active) {
      Problem& problem = problems[j];
      if (!problem.active) continue;
      int32_t fresh = 0;
      for (int32_t v : problem.added) fresh += problem.slotOfVertex[v] < 0 ? 1 : 0;
      if (static_cast<int32_t>(problem.vertexOfSlot.size()) + fresh > settings.columnLimit) {
        problem.active = false;
        continue;
      }
      for (int32_t v : problem.added) {
        if (!columns.Has(v) && !queued[v]) {
          queued[v] = 1;
          newColumns.push_back(v);
        }
      }
      stepping.push_back(j);
    }
    if (stepping.empty()) break;
    columns.Add(factor, newColumns, threadCount);

    // (3) The multipliers of each stepping problem: S mu = b_P - x0_P; then F mu.
    ParallelFor(static_cast<int32_t>(stepping.size()), threadCount, [&](int32_t s) {
      const int32_t j = stepping[s];
      Problem& problem = problems[j];
      for (int32_t v : problem.added) {
        problem.isPinned[v] = 1;
        problem.pinned.push_back(v);
        problem.pinnedValue.push_back(x(v, j) < lower ? lower : upper);
      }
      AddEntries(problem, columns, threadCount);
      const Eigen::Index p = static_cast<Eigen::Index>(problem.pinned.size());
      auto entry = [&](Eigen::Index a, Eigen::Index b) {
        return problem.entries(problem.slotOfVertex[problem.pinned[a]],
                               problem.slotOfVertex[problem.pinned[b]]);
      };
      Eigen::VectorXd rightSide(p);
      for (Eigen::Index a = 0; a < p; ++a) {
        rightSide[a] = problem.pinnedValue[a] - unconstrained(problem.pinned[a], j);
      }
      if (problem.factored) {
        Eigen::VectorXd column(p);
        for (Eigen::Index a = problem.cholesky.size; a < p && problem.factored; ++a) {
          for (Eigen::Index b = 0; b < a; ++b) column[b] = entry(b, a);
          problem.factored = AppendToCholesky(problem.cholesky, column.data(), entry(a, a));
        }
      }
      if (problem.factored) {
        problem.multiplier = rightSide;
        SolveWithCholesky(problem.cholesky, problem.multiplier);
      } else {
        Eigen::MatrixXd schur(p, p);
        for (Eigen::Index a = 0; a < p; ++a) {
          for (Eigen::Index b = 0; b < p; ++b) schur(a, b) = entry(a, b);
        }
        problem.multiplier = schur.ldlt().solve(rightSide);
      }
      if (!problem.multiplier.allFinite()) {
        problem.failed = true;
        return;
      }
      problem.combination.assign(static_cast<size_t>(n), 0.0);
      for (Eigen::Index a = 0; a < p; ++a) {
        const PinColumn& column = columns.Of(problem.pinned[a]);
        const double m = problem.multiplier[a];
        for (size_t k = 0; k < column.position.size(); ++k) {
          problem.combination[column.position[k]] += m * column.value[k];
        }
        double* top = problem.combination.data() + columns.top().first;
        for (size_t k = 0; k < column.top.size(); ++k) top[k] += m * column.top[k];
      }
    });
    for (int32_t j : stepping) {
      if (problems[j].failed) return false;
    }

    // (4) x = x0 + H⁻¹ E_Pᵀ mu = x0 + Pᵀ L⁻ᵀ (F mu), the pins then set exactly: half a solve.
    // Problems share a pass over the factor in groups. The bits do not depend on the grouping,
    // so the groups are as wide as the threads leave room for: the pass is bound by memory.
    const int32_t steppingCount = static_cast<int32_t>(stepping.size());
    const int32_t passThreads = shared.groupCount > 1 ? 1 : threadCount;
    const int32_t width =
        std::clamp((steppingCount + passThreads - 1) / passThreads, 1, BackwardSolveWidth);
    const int32_t passCount = (steppingCount + width - 1) / width;
    if (static_cast<int32_t>(passVectors.size()) < passCount) passVectors.resize(passCount);
    ParallelFor(passCount, passThreads, [&](int32_t pass) {
      const int32_t first = pass * width;
      const int32_t count = std::min(width, steppingCount - first);
      int32_t lanes = 1;
      while (lanes < count) lanes *= 2;
      std::vector<double>& forward = passVectors[pass].forward;
      std::vector<double>& changeValues = passVectors[pass].change;
      forward.assign(static_cast<size_t>(n * lanes), 0.0);
      changeValues.resize(static_cast<size_t>(n * lanes));
      const Eigen::Map<const Eigen::MatrixXd> change(changeValues.data(), n, lanes);
      double* changes[BackwardSolveWidth];
      for (int32_t c = 0; c < lanes; ++c) changes[c] = changeValues.data() + c * n;
      for (int32_t c = 0; c < count; ++c) {
        const std::vector<double>& combination = problems[stepping[first + c]].combination;
        for (Eigen::Index k = 0; k < n; ++k) {
          forward[static_cast<size_t>(k * lanes + c)] = combination[k];
        }
      }
      BackwardSolve(factor, lanes, forward.data(), changes);
      for (int32_t c = 0; c < count; ++c) {
        const int32_t j = stepping[first + c];
        Problem& problem = problems[j];
        if (!change.col(c).allFinite()) {
          problem.failed = true;
          continue;
        }
        x.col(j) = unconstrained.col(j) + change.col(c);
        for (size_t a = 0; a < problem.pinned.size(); ++a) {
          x(problem.pinned[a], j) = problem.pinnedValue[a];
        }
        outcome[j].iterations = iteration + 1;
      }
    });
    for (int32_t j : stepping) {
      if (problems[j].failed) return false;
    }
  }
  return true;
}

}  // namespace

bool SolveBoundedQuadraticPrograms(const Factor& factor, const SparseMatrix& matrix,
                                   const Eigen::MatrixXd& linear, double lower, double upper,
                                   const BoundedQuadraticProgramSettings& settings,
                                   int32_t threadCount, Eigen::MatrixXd& solutions,
                                   BoundedQuadraticProgramReport* reports) {
  const Eigen::Index n = linear.rows();
  const int32_t problemCount = static_cast<int32_t>(linear.cols());
  threadCount = std::max(threadCount, 1);
  std::vector<BoundedQuadraticProgramReport> outcome(static_cast<size_t>(problemCount));

  Block unconstrained = -linear;
  SolveInParallel(factor, unconstrained, threadCount);
  if (!unconstrained.allFinite()) return false;
  Eigen::MatrixXd x = unconstrained;

  std::vector<Problem> problems(static_cast<size_t>(problemCount));
  for (Problem& problem : problems) {
    problem.isPinned.assign(static_cast<size_t>(n), 0);
    problem.slotOfVertex.assign(static_cast<size_t>(n), -1);
    problem.violation.assign(static_cast<size_t>(n), 0.0);
  }
  // With more threads than the steps of one group can keep busy, the problems step in groups
  // of their own, one thread or a few each, meeting only in the column store. Every problem's
  // arithmetic is the same in any group, so the grouping may follow the threads.
  // A pass over a large factor is bound by memory: enough problems share each pass that the
  // groups' passes together stay within what the memory can deliver.
  const int64_t factorEntries = factor.entries();
  const int32_t sharingAPass = static_cast<int32_t>(
      std::min<int64_t>(problemCount, (factorEntries + EntriesPerPass - 1) / EntriesPerPass));
  const int32_t groupSize = std::max({1, problemCount / threadCount, sharingAPass});
  const int32_t groupCount = (problemCount + groupSize - 1) / groupSize;
  ColumnStore columns(n, TopRowsOf(factor));
  Shared shared{factor, matrix, lower, upper, settings, unconstrained, x, problems, outcome,
                columns, groupCount, std::this_thread::get_id()};
  ReportProgress("active-set step", 0, settings.iterationLimit);
  // Each group may borrow every thread: the pool lends only those that are idle, which, once the
  // quicker groups have stopped, helps the slowest.
  std::vector<char> failed(static_cast<size_t>(groupCount), 0);
  ParallelFor(groupCount, threadCount, [&](int32_t g) {
    std::vector<int32_t> members;
    for (int32_t j = g * groupSize; j < std::min(problemCount, (g + 1) * groupSize); ++j) {
      members.push_back(j);
    }
    failed[g] = !StepTogether(shared, members, threadCount);
  });
  for (char f : failed) {
    if (f) return false;
  }

  const double rounding = BoundRounding * (upper - lower);
  solutions.resize(n, problemCount);
  for (int32_t j = 0; j < problemCount; ++j) {
    outcome[j].pinnedCount = static_cast<int32_t>(problems[j].pinned.size());
    outcome[j].columnCount = static_cast<int32_t>(problems[j].vertexOfSlot.size());
    if (reports) reports[j] = outcome[j];
    for (Eigen::Index i = 0; i < n; ++i) {
      const double v = std::clamp(x(i, j), lower, upper);
      solutions(i, j) = v - lower <= rounding ? lower : upper - v <= rounding ? upper : v;
    }
  }
  return true;
}

bool SolveBoundedQuadraticProgram(const Factor& factor, const SparseMatrix& matrix,
                                  const Eigen::VectorXd& linear, double lower, double upper,
                                  const BoundedQuadraticProgramSettings& settings,
                                  Eigen::VectorXd& solution,
                                  BoundedQuadraticProgramReport* report) {
  Eigen::MatrixXd solutions;
  BoundedQuadraticProgramReport local;
  const bool solved = SolveBoundedQuadraticPrograms(factor, matrix, linear, lower, upper, settings,
                                                    1, solutions, report ? report : &local);
  if (solved) solution = solutions.col(0);
  return solved;
}

}  // namespace bbw::solver
