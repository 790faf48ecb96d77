/*
 * Tests each vertex against the segments by plain point-to-segment distance, stopping at the
 * vertex's second match.
 */
#include "solver/BoneVertices.h"

#include <algorithm>
#include <cmath>

namespace bbw::solver {

double BoneTolerance(double resolution) {
  // The noise term takes over once the resolution exceeds 1e-5 / 16 = 6.25e-7.
  return std::max(BoneToleranceRelative, BoneToleranceNoiseFactor * resolution);
}

double SegmentDistance(const Vec2& point, const Segment& segment) {
  const double dx = segment.end.x - segment.start.x, dy = segment.end.y - segment.start.y;
  const double lengthSquared = dx * dx + dy * dy;
  double t = 0.0;
  // With coincident ends t stays 0, which avoids a division by zero.
  if (lengthSquared > 0.0) {
    t = ((point.x - segment.start.x) * dx + (point.y - segment.start.y) * dy) / lengthSquared;
    // For the segment (0,0)-(2,0) and the point (3,1), t = 6 / 4 clamps to 1 and the distance is
    // hypot(-1, -1), about 1.41.
    t = std::clamp(t, 0.0, 1.0);
  }
  return std::hypot(segment.start.x + t * dx - point.x, segment.start.y + t * dy - point.y);
}

std::vector<int32_t> BoneVertices(const std::vector<Vec2>& positions,
                                  const std::vector<Segment>& bones, double tolerance) {
  std::vector<int32_t> bone(positions.size(), NoBone);
  for (size_t v = 0; v < positions.size(); ++v) {
    for (size_t b = 0; b < bones.size(); ++b) {
      // Negated so that a NaN distance counts as off the bone.
      if (!(SegmentDistance(positions[v], bones[b]) <= tolerance)) continue;
      if (bone[v] == NoBone) {
        bone[v] = static_cast<int32_t>(b);
      } else {
        bone[v] = SeveralBones;
        break;
      }
    }
  }
  return bone;
}

}  // namespace bbw::solver
