#include "solver/BilaplacianSystem.h"

namespace bbw::solver {

BilaplacianSystem AssembleBilaplacianSystem(const SparseMatrix& stiffness,
                                            const Eigen::VectorXd& mass,
                                            const std::vector<VertexRole>& roles) {
  const int32_t n = static_cast<int32_t>(roles.size());
  Eigen::VectorXd inverseMass = Eigen::VectorXd::Zero(n);
  for (int32_t v = 0; v < n; ++v) {
    if (roles[v] != VertexRole::Excluded && mass[v] > 0.0) inverseMass[v] = 1.0 / mass[v];
  }
  const SparseMatrix weighted = stiffness * inverseMass.asDiagonal();
  const SparseMatrix energy = (weighted * stiffness).pruned();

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
  std::vector<Eigen::Triplet<double, int>> freeEntries, couplingEntries;
  for (int32_t column = 0; column < energy.outerSize(); ++column) {
    if (roles[column] == VertexRole::Excluded) continue;
    for (SparseMatrix::InnerIterator it(energy, column); it; ++it) {
      const int32_t row = static_cast<int32_t>(it.row());
      if (roles[row] != VertexRole::Free) continue;
      if (roles[column] == VertexRole::Free) {
        freeEntries.emplace_back(slot[row], slot[column], it.value());
      } else {
        couplingEntries.emplace_back(slot[row], slot[column], it.value());
      }
    }
  }
  const int32_t freeCount = static_cast<int32_t>(system.freeVertices.size());
  const int32_t fixedCount = static_cast<int32_t>(system.fixedVertices.size());
  system.freeBlock.resize(freeCount, freeCount);
  system.freeBlock.setFromTriplets(freeEntries.begin(), freeEntries.end());
  system.coupling.resize(freeCount, fixedCount);
  system.coupling.setFromTriplets(couplingEntries.begin(), couplingEntries.end());
  return system;
}

}  // namespace bbw::solver
