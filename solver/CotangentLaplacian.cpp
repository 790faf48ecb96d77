/*
 * Collects four entries per triangle corner as triplets, then builds the sparse matrix from them
 * in one go.
 */
#include "solver/CotangentLaplacian.h"

#include <Eigen/Sparse>

#include "solver/UsableTriangles.h"

namespace bbw::solver {

SparseMatrix CotangentLaplacian(const std::vector<Vec2>& positions, int32_t vertexCount,
                                const std::vector<Triangle>& triangles) {
  std::vector<Eigen::Triplet<double, int>> entries;
  entries.reserve(triangles.size() * 12);
  for (const Triangle& triangle : triangles) {
    const Vec2& a = positions[triangle.corner[0]];
    const Vec2& b = positions[triangle.corner[1]];
    const Vec2& c = positions[triangle.corner[2]];
    const double doubleArea = DoubleArea(a, b, c);
    for (int k = 0; k < 3; ++k) {
      const int32_t o = triangle.corner[k];
      const int32_t p = triangle.corner[(k + 1) % 3];
      const int32_t q = triangle.corner[(k + 2) % 3];
      const double ux = positions[p].x - positions[o].x, uy = positions[p].y - positions[o].y;
      const double vx = positions[q].x - positions[o].x, vy = positions[q].y - positions[o].y;
      // cot = (u . v) / |u x v|, and |u x v| is twice the triangle's area whatever the winding.
      const double halfCotangent = 0.5 * (ux * vx + uy * vy) / doubleArea;
      // With o = (0,0), p = (1,0), q = (1,1), the dot product and doubled area are both 1, so 0.5
      // goes on the diagonal and -0.5 off it. An obtuse angle at o reverses these signs.
      entries.emplace_back(p, q, -halfCotangent);
      entries.emplace_back(q, p, -halfCotangent);
      entries.emplace_back(p, p, halfCotangent);
      entries.emplace_back(q, q, halfCotangent);
    }
  }
  SparseMatrix stiffness(vertexCount, vertexCount);
  // Triplets with the same row and column are summed, which is how triangles sharing an edge or
  // vertex combine.
  stiffness.setFromTriplets(entries.begin(), entries.end());
  return stiffness;
}

}  // namespace bbw::solver
