#include "solver/BilaplacianSystem.h"

#include <algorithm>

#include "solver/ParallelFor.h"

namespace bbw::solver {

BilaplacianSystem AssembleBilaplacianSystem(const SparseMatrix& stiffness,
                                            const Eigen::VectorXd& mass,
                                            const std::vector<VertexRole>& roles,
                                            const std::vector<int32_t>& fixedLabel,
                                            int32_t labelCount, int32_t threadCount) {
  const int32_t n = static_cast<int32_t>(roles.size());
  BilaplacianSystem system;
  std::vector<int32_t> slot(static_cast<size_t>(n), -1);
  for (int32_t v = 0; v < n; ++v) {
    if (roles[v] == VertexRole::Free) {
      slot[v] = static_cast<int32_t>(system.freeVertices.size());
      system.freeVertices.push_back(v);
    } else if (roles[v] == VertexRole::Fixed) {
      slot[v] = static_cast<int32_t>(system.fixedVertices.size());
      system.fixedVertices.push_back(v);
    }
  }
  const int32_t freeCount = static_cast<int32_t>(system.freeVertices.size());

  // Q = K diag(1/m) K is never formed whole: its fixed x fixed block grows with the square of the
  // number of bone vertices that share a neighbour (a chain of samples fanned into one triangle
  // makes its corners neighbours of every sample), yet no weight depends on it. With
  // A = K over all rows and the free columns, and B = K's fixed columns summed per label,
  // the free block is Aᵀ diag(1/m) A and the linear terms are Aᵀ diag(1/m) B: both grow with
  // the products of free and labelled neighbours around each vertex, not with their squares.
  // Rows of excluded vertices drop out (their masses count as infinite).
  // Entry (i, j) of Aᵀ diag(1/m) A sums K(r, i) / m_r K(r, j) over the rows r that both columns
  // reach, r in increasing order: columns are independent, so they are made on several threads,
  // each the same whatever thread makes it.
  Eigen::VectorXd inverseMass = Eigen::VectorXd::Zero(n);
  std::vector<char> keptRow(static_cast<size_t>(n), 0);
  for (int32_t v = 0; v < n; ++v) {
    if (roles[v] != VertexRole::Excluded && mass[v] > 0.0) {
      inverseMass[v] = 1.0 / mass[v];
      keptRow[v] = 1;
    }
  }
  const int* columnStart = stiffness.outerIndexPtr();
  const int* rowIndex = stiffness.innerIndexPtr();
  const double* value = stiffness.valuePtr();

  // B's columns: for each label, the rows its fixed columns reach in increasing order, each with
  // its sum over those columns in their order. K is symmetric, so row r's fixed columns are the
  // fixed rows of column r, in order.
  struct Reach {
    int32_t row;
    double value;
  };
  std::vector<std::vector<Reach>> labelled(static_cast<size_t>(labelCount));
  std::vector<double> rowSum(static_cast<size_t>(labelCount), 0.0);
  std::vector<char> labelSeen(static_cast<size_t>(labelCount), 0);
  std::vector<int32_t> rowLabels;
  for (int32_t row = 0; row < n; ++row) {
    if (!keptRow[row]) continue;
    rowLabels.clear();
    for (int p = columnStart[row]; p < columnStart[row + 1]; ++p) {
      const int32_t column = rowIndex[p];
      if (roles[column] != VertexRole::Fixed) continue;
      const int32_t label = fixedLabel[column];
      if (labelSeen[label]) {
        rowSum[label] += value[p];
      } else {
        labelSeen[label] = 1;
        rowSum[label] = value[p];
        rowLabels.push_back(label);
      }
    }
    for (int32_t label : rowLabels) {
      labelled[label].push_back(Reach{row, rowSum[label]});
      labelSeen[label] = 0;
    }
  }

  // One column of the free block (free vertex j) or of the linear terms (label l) from the
  // coefficients y_r of the rows r that it reaches: sums y_r K(r, i) / m_r into `sum` over the
  // free vertices i next to r, listing the slots first reached in `touched`.
  auto gather = [&](int32_t row, double coefficient, std::vector<double>& sum,
                    std::vector<int32_t>& touched, std::vector<char>& marked) {
    for (int p = columnStart[row]; p < columnStart[row + 1]; ++p) {
      const int32_t s = slot[rowIndex[p]];
      if (s < 0 || roles[rowIndex[p]] != VertexRole::Free) continue;
      const double term = value[p] * inverseMass[row] * coefficient;
      if (marked[s]) {
        sum[s] += term;
      } else {
        marked[s] = 1;
        sum[s] = term;
        touched.push_back(s);
      }
    }
  };

  constexpr int32_t ColumnsPerTask = 256;
  const int32_t taskCount = (freeCount + ColumnsPerTask - 1) / ColumnsPerTask;
  std::vector<std::vector<int>> taskRows(static_cast<size_t>(taskCount));
  std::vector<std::vector<double>> taskValues(static_cast<size_t>(taskCount));
  std::vector<int> entriesOf(static_cast<size_t>(freeCount), 0);
  system.linear.setZero(freeCount, labelCount);
  ParallelFor(taskCount + labelCount, threadCount, [&](int32_t task) {
    std::vector<double> sum(static_cast<size_t>(freeCount));
    std::vector<char> marked(static_cast<size_t>(freeCount), 0);
    std::vector<int32_t> touched;
    if (task >= taskCount) {
      const int32_t label = task - taskCount;
      for (const Reach& reach : labelled[label]) {
        gather(reach.row, reach.value, sum, touched, marked);
      }
      for (int32_t s : touched) system.linear(s, label) = sum[s];
      return;
    }
    const int32_t first = task * ColumnsPerTask;
    const int32_t last = std::min(freeCount, first + ColumnsPerTask);
    std::vector<int>& rows = taskRows[task];
    std::vector<double>& values = taskValues[task];
    for (int32_t c = first; c < last; ++c) {
      const int32_t j = system.freeVertices[c];
      touched.clear();
      for (int p = columnStart[j]; p < columnStart[j + 1]; ++p) {
        if (keptRow[rowIndex[p]]) gather(rowIndex[p], value[p], sum, touched, marked);
      }
      std::sort(touched.begin(), touched.end());
      int kept = 0;
      for (int32_t s : touched) {
        marked[s] = 0;
        if (sum[s] == 0.0) continue;  // cancelled exactly: not an entry
        rows.push_back(s);
        values.push_back(sum[s]);
        ++kept;
      }
      entriesOf[c] = kept;
    }
  });
  SparseMatrix& block = system.freeBlock;
  block.resize(freeCount, freeCount);
  int64_t total = 0;
  for (int32_t c = 0; c < freeCount; ++c) total += entriesOf[c];
  block.resizeNonZeros(static_cast<Eigen::Index>(total));
  int* outer = block.outerIndexPtr();
  outer[0] = 0;
  for (int32_t c = 0; c < freeCount; ++c) outer[c + 1] = outer[c] + entriesOf[c];
  for (int32_t task = 0; task < taskCount; ++task) {
    const int offset = outer[task * ColumnsPerTask];
    std::copy(taskRows[task].begin(), taskRows[task].end(), block.innerIndexPtr() + offset);
    std::copy(taskValues[task].begin(), taskValues[task].end(), block.valuePtr() + offset);
  }
  return system;
}

}  // namespace bbw::solver
