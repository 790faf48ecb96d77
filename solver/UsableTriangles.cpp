/*
 * Filters an index list down to triangles thick enough to build operators from, taking height as
 * double area over longest edge and testing it against a relative and an absolute floor.
 */
#include "solver/UsableTriangles.h"

#include <algorithm>
#include <cmath>

namespace bbw::solver {

double DoubleArea(const Vec2& a, const Vec2& b, const Vec2& c) {
  return std::fabs((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x));
}

std::vector<Triangle> UsableTriangles(const std::vector<Vec2>& positions, const int32_t* indices,
                                      int32_t indexCount, double resolution) {
  std::vector<Triangle> result;
  result.reserve(static_cast<size_t>(indexCount / 3));
  for (int32_t t = 0; t + 2 < indexCount; t += 3) {
    const Triangle triangle{{indices[t], indices[t + 1], indices[t + 2]}};
    const Vec2& a = positions[triangle.corner[0]];
    const Vec2& b = positions[triangle.corner[1]];
    const Vec2& c = positions[triangle.corner[2]];
    const double longest =
        std::sqrt(std::max({(b.x - a.x) * (b.x - a.x) + (b.y - a.y) * (b.y - a.y),
                            (c.x - b.x) * (c.x - b.x) + (c.y - b.y) * (c.y - b.y),
                            (a.x - c.x) * (a.x - c.x) + (a.y - c.y) * (a.y - c.y)}));
    // Coincident corners give a longest edge of 0 and must go before the division.
    if (!(longest > 0.0)) continue;
    const double height = DoubleArea(a, b, c) / longest;
    // With a longest edge of 2 and a resolution of 1e-6, the height must exceed both 0.0002 and
    // 0.000016.
    if (!(height > UsableShapeTolerance * longest) || !(height > UsableNoiseFactor * resolution)) {
      continue;
    }
    result.push_back(triangle);
  }
  return result;
}

}  // namespace bbw::solver
