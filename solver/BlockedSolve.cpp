#include "solver/BlockedSolve.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

namespace bbw::solver {

namespace {

// Columns per call to the solver: few enough that its n x k work arrays stay small.
constexpr Eigen::Index ColumnsPerCall = 256;

// A view of a column-major block as a CHOLMOD dense matrix (no copy).
cholmod_dense DenseView(double* data, Eigen::Index rows, Eigen::Index columns) {
  cholmod_dense view;
  std::memset(&view, 0, sizeof view);
  view.nrow = static_cast<size_t>(rows);
  view.ncol = static_cast<size_t>(columns);
  view.nzmax = view.nrow * view.ncol;
  view.d = view.nrow;
  view.x = data;
  view.xtype = CHOLMOD_REAL;
  view.dtype = CHOLMOD_DOUBLE;
  return view;
}

// Solves A X = B for the columns [first, first + count) of `block` in place, with a workspace of
// its own.
bool SolveColumns(const cholmod_factor* lower, Block& block, Eigen::Index first,
                  Eigen::Index count) {
  cholmod_common common;
  cholmod_start(&common);
  cholmod_dense rightSide = DenseView(block.col(first).data(), block.rows(), count);
  // cholmod_solve does not modify the factor; its parameter lacks const only for history.
  cholmod_dense* solution =
      cholmod_solve(CHOLMOD_A, const_cast<cholmod_factor*>(lower), &rightSide, &common);
  const bool solved = solution != nullptr;
  if (solved) {
    std::memcpy(block.col(first).data(), solution->x,
                sizeof(double) * static_cast<size_t>(block.rows() * count));
    cholmod_free_dense(&solution, &common);
  }
  cholmod_finish(&common);
  return solved;
}

// Consecutive columns of a run that ForwardColumns applies together.
constexpr int BlockColumns = 4;

// BackwardSolve for a fixed count, so that the right sides' sums sit side by side in vector
// registers. The solve reads the whole factor; sharing that read between right sides is most of
// the gain, as the pass is bound by memory.
template <int Count>
void BackwardSolveOf(const Factor& factor, double* forward, double* const* solutions) {
  const cholmod_factor* lower = factor.factor();
  const int* columnStart = static_cast<const int*>(lower->p);
  const double* value = static_cast<const double*>(lower->x);
  const int* unknownOf = static_cast<const int*>(lower->Perm);
  const int n = static_cast<int>(lower->n);
  const int32_t* firstColumn = factor.firstColumn().data();
  const int32_t* runRowStart = factor.runRowStart().data();
  const int32_t* runRows = factor.runRows().data();
  const int runCount = static_cast<int>(factor.firstColumn().size()) - 1;
  // Row j of Lᵀ is column j of L, whose rows below the diagonal are solved already. Two partial
  // sums per right side break the chain of dependent additions. The rows come from the column's
  // run: the pass streams the values alone, as it is bound by memory.
  for (int r = runCount - 1; r >= 0; --r) {
    for (int j = firstColumn[r + 1] - 1; j >= firstColumn[r]; --j) {
      const int start = columnStart[j], end = columnStart[j + 1];
      // rowOf[p]: the row of entry p.
      const int32_t* rowOf = runRows + runRowStart[r] + (j - firstColumn[r]) - start;
      double even[Count] = {}, odd[Count] = {};
      int p = start + 1;
      for (; p + 2 <= end; p += 2) {
        const double* first = forward + static_cast<ptrdiff_t>(rowOf[p]) * Count;
        const double* second = forward + static_cast<ptrdiff_t>(rowOf[p + 1]) * Count;
        for (int c = 0; c < Count; ++c) {
          even[c] += value[p] * first[c];
          odd[c] += value[p + 1] * second[c];
        }
      }
      if (p < end) {
        const double* last = forward + static_cast<ptrdiff_t>(rowOf[p]) * Count;
        for (int c = 0; c < Count; ++c) even[c] += value[p] * last[c];
      }
      double* own = forward + static_cast<ptrdiff_t>(j) * Count;
      for (int c = 0; c < Count; ++c) own[c] = (own[c] - (even[c] + odd[c])) / value[start];
    }
  }
  for (int j = 0; j < n; ++j) {
    for (int c = 0; c < Count; ++c) solutions[c][unknownOf[j]] = forward[j * Count + c];
  }
}

}  // namespace

Factor::Factor() { cholmod_start(&common); }

Factor::Factor(const SparseMatrix& matrix) : Factor() { compute(matrix); }

Factor::~Factor() {
  Release();
  cholmod_finish(&common);
}

void Factor::Release() {
  if (lower) cholmod_free_factor(&lower, &common);
  lower = nullptr;
  succeeded = false;
  size = 0;
}

void Factor::compute(const SparseMatrix& matrix) {
  Release();
  size = matrix.rows();
  if (matrix.rows() != matrix.cols()) return;
  // CHOLMOD reads the lower triangle only (stype -1: the lower part of a symmetric matrix) of a
  // compressed matrix with its rows in order, as assembled ones are; others are copied first.
  SparseMatrix copy;
  if (!matrix.isCompressed()) {
    copy = matrix;
    copy.makeCompressed();
  }
  const SparseMatrix& stored = matrix.isCompressed() ? matrix : copy;
  // CHOLMOD's inputs lack const for history only: analysing and factorising never write them.
  cholmod_sparse view;
  std::memset(&view, 0, sizeof view);
  view.nrow = static_cast<size_t>(stored.rows());
  view.ncol = static_cast<size_t>(stored.cols());
  view.nzmax = static_cast<size_t>(stored.nonZeros());
  view.p = const_cast<int*>(stored.outerIndexPtr());
  view.i = const_cast<int*>(stored.innerIndexPtr());
  view.x = const_cast<double*>(stored.valuePtr());
  view.stype = -1;
  view.itype = CHOLMOD_INT;
  view.xtype = CHOLMOD_REAL;
  view.dtype = CHOLMOD_DOUBLE;
  view.sorted = 1;
  view.packed = 1;

  common.supernodal = CHOLMOD_SUPERNODAL;
  common.final_ll = 1;
  // The fill-reducing order. Large blocks are cut once by a nested-dissection separator, placed
  // last, and each side ordered by constrained minimum degree: on the job benchmark's sprite mesh
  // and on an 8,000-vertex grid that shortens the paths up the elimination tree by a fifth, and
  // the factor's entries along them by a third, against minimum degree alone. Those paths are
  // what every pinned vertex's column and every entry between two pins walk, most of the bounded
  // steps' work. Cutting further shortens them a little more but costs more than it saves at many
  // threads (the cuts run on one); small blocks have short paths anyway and keep minimum degree.
  const bool dissect = size >= NestedDissectionFrom;
  common.nmethods = 1;
  common.method[0].ordering = dissect ? CHOLMOD_NESDIS : CHOLMOD_AMD;
  common.method[0].nd_small = static_cast<size_t>(size / 2 + 1);
  // Failures are reported through the status; CHOLMOD must not print them.
  common.print = 0;
  common.error_handler = nullptr;
  {
    // The separator comes from METIS, whose random state is shared by the whole process and
    // reseeded at each call: calls at once would interleave their draws and give orders, and
    // so last bits, that depend on the timing.
    static std::mutex separatorMutex;
    std::unique_lock<std::mutex> lock(separatorMutex, std::defer_lock);
    if (dissect) lock.lock();
    lower = cholmod_analyze(&view, &common);
  }
  if (!lower) return;
  if (!cholmod_factorize(&view, lower, &common)) return;
  if (common.status != CHOLMOD_OK || lower->minor != lower->n || !lower->is_super) return;
  // Every pivot, the diagonal of each supernode's dense block, finite and positive.
  const int* superColumn = static_cast<const int*>(lower->super);
  const int* rowStart = static_cast<const int*>(lower->pi);
  const int* valueStart = static_cast<const int*>(lower->px);
  const double* values = static_cast<const double*>(lower->x);
  for (size_t s = 0; s < lower->nsuper; ++s) {
    const int columns = superColumn[s + 1] - superColumn[s];
    const int rows = rowStart[s + 1] - rowStart[s];
    for (int c = 0; c < columns; ++c) {
      const double pivot = values[valueStart[s] + static_cast<ptrdiff_t>(c) * rows + c];
      if (!(pivot > 0.0) || !std::isfinite(pivot)) return;
    }
  }
  // The supernodes' columns and rows, which the plain form below keeps, zeros and all.
  const size_t runCount = lower->nsuper;
  const int* superRows = static_cast<const int*>(lower->s);
  runFirstColumn.assign(superColumn, superColumn + runCount + 1);
  runRowStarts.assign(rowStart, rowStart + runCount + 1);
  runRowList.assign(superRows, superRows + rowStart[runCount]);
  runOfColumn.assign(static_cast<size_t>(size), 0);
  for (size_t r = 0; r < runCount; ++r) {
    std::fill(runOfColumn.begin() + superColumn[r], runOfColumn.begin() + superColumn[r + 1],
              static_cast<int32_t>(r));
  }
  // The plain sparse form of the same L, diagonal first in each column and rows in order.
  if (!cholmod_change_factor(CHOLMOD_REAL, 1, 0, 1, 1, lower, &common)) return;
  if (lower->is_super || !lower->is_ll || !lower->is_monotonic) return;
  const int* columnStart = static_cast<const int*>(lower->p);
  const int* rowIndex = static_cast<const int*>(lower->i);
  for (size_t r = 0; r < runCount; ++r) {
    for (int j = runFirstColumn[r]; j < runFirstColumn[r + 1]; ++j) {
      const int* rows = runRowList.data() + runRowStarts[r] + (j - runFirstColumn[r]);
      const int length = runRowStarts[r + 1] - runRowStarts[r] - (j - runFirstColumn[r]);
      if (columnStart[j + 1] - columnStart[j] != length ||
          !std::equal(rows, rows + length, rowIndex + columnStart[j]))
        return;
    }
  }
  const int* permutation = static_cast<const int*>(lower->Perm);
  pivotOfUnknown.assign(static_cast<size_t>(size), 0);
  for (Eigen::Index k = 0; k < size; ++k) pivotOfUnknown[permutation[k]] = static_cast<int32_t>(k);
  succeeded = true;
}

int64_t Factor::entries() const {
  if (!succeeded) return 0;
  return static_cast<const int*>(lower->p)[lower->n];
}

Eigen::VectorXd Factor::solve(const Eigen::VectorXd& rightSide) const {
  Block block = rightSide;
  SolveBlock(*this, block);
  return block.col(0);
}

void SolveBlock(const Factor& factor, Block& block) {
  const Eigen::Index k = block.cols();
  if (block.rows() == 0 || k == 0) return;
  const bool usable = factor.positiveDefinite() && block.rows() == factor.rows();
  for (Eigen::Index first = 0; first < k; first += ColumnsPerCall) {
    const Eigen::Index count = std::min(ColumnsPerCall, k - first);
    if (!usable || !SolveColumns(factor.factor(), block, first, count)) {
      // Without a factorisation there is no solution: NaN, which every caller checks for.
      block.middleCols(first, count).setConstant(std::nan(""));
    }
  }
}

ForwardWorkspace::ForwardWorkspace(Eigen::Index n)
    : localOf(static_cast<size_t>(n), -1), lanes(static_cast<size_t>(n), 0) {
  rowPlaces.reserve(static_cast<size_t>(n));
}

void ForwardColumns(const Factor& factor, const int32_t* unknowns, int32_t count,
                    SparseColumn* columns, ForwardWorkspace& workspace) {
  constexpr int Width = ForwardColumnWidth;
  using Lanes = Eigen::Array<double, Width, 1>;
  const cholmod_factor* lower = factor.factor();
  const int* columnStart = static_cast<const int*>(lower->p);
  const int* rowIndex = static_cast<const int*>(lower->i);
  const double* value = static_cast<const double*>(lower->x);
  // Column j of L below the diagonal holds only ancestors of j in the elimination tree, the
  // first of them its parent: the nonzeros of L⁻¹ e_k are k and its ancestors.
  std::vector<int32_t>& nodes = workspace.nodes;
  uint8_t* lanes = workspace.lanes.data();
  nodes.clear();
  for (int32_t c = 0; c < count; ++c) {
    int j = factor.pivotOf()[unknowns[c]];
    while (j >= 0) {
      if (lanes[j] == 0) nodes.push_back(j);
      lanes[j] |= static_cast<uint8_t>(1u << c);
      const int start = columnStart[j], end = columnStart[j + 1];
      j = end - start > 1 ? rowIndex[start + 1] : -1;
    }
  }
  // Descendants first. The values live on the union of the paths only, which stays in cache.
  std::sort(nodes.begin(), nodes.end());
  int32_t* localOf = workspace.localOf.data();
  for (size_t k = 0; k < nodes.size(); ++k) localOf[nodes[k]] = static_cast<int32_t>(k);
  workspace.values.assign(nodes.size(), Lanes::Zero());
  Lanes* const x = workspace.values.data();
  for (int32_t c = 0; c < count; ++c) {
    columns[c].position.clear();
    columns[c].value.clear();
    x[localOf[factor.pivotOf()[unknowns[c]]]][c] = 1.0;
  }
  // A column's values off its path stay exactly zero, so subtracting its share there changes
  // nothing: the arithmetic on its own path is that of a walk alone.
  // A path that enters a run follows it to its end (each column's parent is the next), so the
  // run's columns come one after another among the nodes and share the places of the run's rows,
  // looked up once.
  const int32_t* firstColumn = factor.firstColumn().data();
  const int32_t* runRowStart = factor.runRowStart().data();
  const int32_t* runRows = factor.runRows().data();
  const int32_t* runOf = factor.runOf().data();
  std::vector<int32_t>& rowPlaces = workspace.rowPlaces;
  int32_t run = -1, runEntry = 0;
  auto record = [&](int j, uint8_t on, const Lanes& w) {
    for (int32_t c = 0; c < count; ++c) {
      if (!(on & (1u << c))) continue;
      columns[c].position.push_back(j);
      columns[c].value.push_back(w[c]);
    }
  };
  for (size_t k = 0; k < nodes.size(); ++k) {
    const int j = nodes[k];
    const int start = columnStart[j], end = columnStart[j + 1];
    if (runOf[j] != run) {
      run = runOf[j];
      runEntry = j;
      const int32_t* rows = runRows + runRowStart[run] + (j - firstColumn[run]);
      const int32_t* rowsEnd = runRows + runRowStart[run + 1];
      rowPlaces.resize(static_cast<size_t>(rowsEnd - rows));
      for (size_t i = 0; i < rowPlaces.size(); ++i) rowPlaces[i] = localOf[rows[i]];
    }
    // placeOf[p]: the place of entry p's row.
    const int32_t* const placeOf = rowPlaces.data() + (j - runEntry) - start;
    const double* const entries = value;
    const int blockLast = j + BlockColumns - 1;
    if (k + BlockColumns <= nodes.size() && nodes[k + BlockColumns - 1] == blockLast &&
        runOf[blockLast] == run && (lanes[blockLast] & (lanes[blockLast] - 1)) != 0) {
      // Columns j to j + 3 of one run, paths of several columns on them: the rows below the four
      // take the four updates in one visit, in the order a walk column by column gives them.
      Lanes w[BlockColumns];
      int blockStart[BlockColumns];
      for (int i = 0; i < BlockColumns; ++i) {
        const int column = j + i;
        blockStart[i] = columnStart[column];
        const uint8_t on = lanes[column];
        lanes[column] = 0;
        localOf[column] = -1;
        w[i] = x[k + i] / value[blockStart[i]];
        record(column, on, w[i]);
        for (int below = i + 1; below < BlockColumns; ++below) {
          x[k + below] -= entries[blockStart[i] + (below - i)] * w[i];
        }
      }
      // Column j + i holds the rows below the block from entry BlockColumns - i on.
      const int restCount = columnStart[blockLast + 1] - blockStart[BlockColumns - 1] - 1;
      const int32_t* restPlaces = placeOf + start + BlockColumns;
      for (int half = 0; half < ForwardColumnWidth; half += 4) {
        __m128d low[BlockColumns], high[BlockColumns];
        for (int i = 0; i < BlockColumns; ++i) {
          low[i] = _mm_loadu_pd(w[i].data() + half);
          high[i] = _mm_loadu_pd(w[i].data() + half + 2);
        }
        for (int q = 0; q < restCount; ++q) {
          double* target = x[restPlaces[q]].data() + half;
          __m128d a = _mm_loadu_pd(target), b = _mm_loadu_pd(target + 2);
          for (int i = 0; i < BlockColumns; ++i) {
            const __m128d entry = _mm_set1_pd(entries[blockStart[i] + (BlockColumns - i) + q]);
            a = _mm_sub_pd(a, _mm_mul_pd(entry, low[i]));
            b = _mm_sub_pd(b, _mm_mul_pd(entry, high[i]));
          }
          _mm_storeu_pd(target, a);
          _mm_storeu_pd(target + 2, b);
        }
      }
      k += BlockColumns - 1;
      continue;
    }
    const uint8_t on = lanes[j];
    lanes[j] = 0;
    localOf[j] = -1;
    const Lanes w = x[k] / value[start];
    record(j, on, w);
    if ((on & (on - 1)) == 0) {
      // One path only, as near the leaves: its own column alone.
      const int c = __builtin_ctz(on);
      const double wc = w[c];
      for (int p = start + 1; p < end; ++p) x[placeOf[p]][c] -= entries[p] * wc;
    } else {
      for (int p = start + 1; p < end; ++p) x[placeOf[p]] -= entries[p] * w;
    }
  }
}

void BackwardSolve(const Factor& factor, int32_t count, double* forward,
                   double* const* solutions) {
  switch (count) {
    case 1: BackwardSolveOf<1>(factor, forward, solutions); break;
    case 2: BackwardSolveOf<2>(factor, forward, solutions); break;
    case 4: BackwardSolveOf<4>(factor, forward, solutions); break;
    case 8: BackwardSolveOf<8>(factor, forward, solutions); break;
    case 16: BackwardSolveOf<16>(factor, forward, solutions); break;
    default: break;
  }
}

bool FactorIsPositiveDefinite(const Factor& factor) { return factor.positiveDefinite(); }

}  // namespace bbw::solver
