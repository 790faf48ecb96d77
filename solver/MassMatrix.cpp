#include "solver/MassMatrix.h"

#include "solver/UsableTriangles.h"

namespace bbw::solver {

Eigen::VectorXd MassMatrix(const std::vector<Vec2>& positions, int32_t vertexCount,
                           const std::vector<Triangle>& triangles) {
  Eigen::VectorXd mass = Eigen::VectorXd::Zero(vertexCount);
  for (const Triangle& triangle : triangles) {
    const double third = DoubleArea(positions[triangle.corner[0]], positions[triangle.corner[1]],
                                    positions[triangle.corner[2]]) /
                         6.0;
    for (int32_t corner : triangle.corner) mass[corner] += third;
  }
  return mass;
}

}  // namespace bbw::solver
