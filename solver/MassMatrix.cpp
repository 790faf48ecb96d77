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

Eigen::VectorXd MixedVoronoiMassMatrix(const std::vector<Vec2>& positions, int32_t vertexCount,
                                       const std::vector<Triangle>& triangles) {
  Eigen::VectorXd mass = Eigen::VectorXd::Zero(vertexCount);
  for (const Triangle& triangle : triangles) {
    const Vec2* corner[3];
    for (int k = 0; k < 3; ++k) corner[k] = &positions[triangle.corner[k]];
    const double doubleArea = DoubleArea(*corner[0], *corner[1], *corner[2]);
    // dot[k]: the dot product of the two edges leaving corner k, whose sign is the sign of the
    // angle's cosine; squared[k]: the squared length of the edge facing corner k.
    double dot[3], squared[3];
    int obtuse = -1;
    for (int k = 0; k < 3; ++k) {
      const Vec2& o = *corner[k];
      const Vec2& p = *corner[(k + 1) % 3];
      const Vec2& q = *corner[(k + 2) % 3];
      dot[k] = (p.x - o.x) * (q.x - o.x) + (p.y - o.y) * (q.y - o.y);
      squared[k] = (q.x - p.x) * (q.x - p.x) + (q.y - p.y) * (q.y - p.y);
      if (dot[k] < 0.0) obtuse = k;
    }
    if (obtuse >= 0) {
      for (int k = 0; k < 3; ++k) {
        mass[triangle.corner[k]] += doubleArea * (k == obtuse ? 0.25 : 0.125);
      }
      continue;
    }
    // Corner k's Voronoi area is (|edge to k+1|² cot(k+2) + |edge to k+2|² cot(k+1)) / 8, with
    // cot = dot / (twice the area); the edge from k to k+1 faces corner k+2.
    for (int k = 0; k < 3; ++k) {
      const int p = (k + 1) % 3, q = (k + 2) % 3;
      mass[triangle.corner[k]] += (squared[q] * dot[q] + squared[p] * dot[p]) / (8.0 * doubleArea);
    }
  }
  return mass;
}

}  // namespace bbw::solver
