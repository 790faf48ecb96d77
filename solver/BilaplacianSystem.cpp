#include "solver/BilaplacianSystem.h"

namespace bbw::solver {

namespace {

using Entry = Eigen::Triplet<double, int>;

}  // namespace

BilaplacianSystem AssembleBilaplacianSystem(const SparseMatrix& stiffness,
                                            const Eigen::VectorXd& mass,
                                            const std::vector<VertexRole>& roles,
                                            const std::vector<int32_t>& fixedLabel,
                                            int32_t labelCount) {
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
  std::vector<Entry> freeColumns, labelColumns;
  freeColumns.reserve(static_cast<size_t>(stiffness.nonZeros()));
  for (int32_t column = 0; column < n; ++column) {
    if (roles[column] == VertexRole::Excluded) continue;
    for (SparseMatrix::InnerIterator it(stiffness, column); it; ++it) {
      const int32_t row = static_cast<int32_t>(it.row());
      if (roles[row] == VertexRole::Excluded || !(mass[row] > 0.0)) continue;
      if (roles[column] == VertexRole::Free) {
        freeColumns.emplace_back(row, slot[column], it.value());
      } else {
        labelColumns.emplace_back(row, fixedLabel[column], it.value());
      }
    }
  }
  Eigen::VectorXd inverseMass = Eigen::VectorXd::Zero(n);
  for (int32_t v = 0; v < n; ++v) {
    if (roles[v] != VertexRole::Excluded && mass[v] > 0.0) inverseMass[v] = 1.0 / mass[v];
  }
  SparseMatrix a(n, freeCount), b(n, labelCount);
  a.setFromTriplets(freeColumns.begin(), freeColumns.end());
  b.setFromTriplets(labelColumns.begin(), labelColumns.end());
  const SparseMatrix weightedTranspose = SparseMatrix(a.transpose()) * inverseMass.asDiagonal();
  system.freeBlock = (weightedTranspose * a).pruned();
  system.linear = Eigen::MatrixXd(weightedTranspose * b);
  return system;
}

}  // namespace bbw::solver
