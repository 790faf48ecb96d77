/*
 * Makes one pass over the triangles, keeping running extremes of doubled area, edge length and
 * corner angle.
 */
#include "tools/sprite/MeasureSpriteMesh.h"

#include <algorithm>
#include <cmath>

namespace bbw::tool {

MeshMeasures MeasureSpriteMesh(const SpriteMesh& mesh) {
  MeshMeasures measures;
  // Returns before the minima are seeded, so an empty mesh keeps its zeros instead of 180 and
  // infinity.
  if (mesh.triangles.size() < 3) return measures;
  measures.smallestAngleDegrees = 180.0;
  measures.smallestDoubledArea = INFINITY;
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3) {
    double x[3], y[3];
    for (int c = 0; c < 3; ++c) {
      x[c] = mesh.vertices[mesh.triangles[t + c]].x;
      y[c] = mesh.vertices[mesh.triangles[t + c]].y;
    }
    const double doubledArea =
        std::fabs((x[1] - x[0]) * (y[2] - y[0]) - (y[1] - y[0]) * (x[2] - x[0]));
    measures.smallestDoubledArea = std::min(measures.smallestDoubledArea, doubledArea);
    for (int c = 0; c < 3; ++c) {
      const int p = (c + 1) % 3, q = (c + 2) % 3;
      const double ux = x[p] - x[c], uy = y[p] - y[c], vx = x[q] - x[c], vy = y[q] - y[c];
      measures.longestEdge = std::max(measures.longestEdge, std::hypot(ux, uy));
      // Needs no division by edge lengths, so coincident corners give 0 rather than NaN; u = (1,
      // 0), v = (1, 1) gives atan2(1, 1), 45 degrees.
      const double angle =
          std::atan2(std::fabs(ux * vy - uy * vx), ux * vx + uy * vy) * (180.0 / M_PI);
      measures.smallestAngleDegrees = std::min(measures.smallestAngleDegrees, angle);
    }
  }
  return measures;
}

}  // namespace bbw::tool
