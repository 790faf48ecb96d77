/*
 * One pass over the vertices gathers the bounding box and the largest coordinate magnitude; a pass
 * over the bones' end points can raise only the magnitude. Centre, scale and resolution follow
 * from these, and ToFrame then subtracts the centre and multiplies by the scale. Points can be
 * compared only when they went through the same frame.
 */
#include "solver/MeshFrame.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace bbw::solver {

MeshFrame MakeMeshFrame(const Point2* vertices, int32_t vertexCount, const Point2* controlPoints,
                        const BoneEdge* bones, int32_t boneCount) {
  double minX = 0.0, minY = 0.0, maxX = 0.0, maxY = 0.0;
  double largestMagnitude = 0.0;
  for (int32_t i = 0; i < vertexCount; ++i) {
    const double x = vertices[i].x, y = vertices[i].y;
    if (i == 0) {
      minX = maxX = x;
      minY = maxY = y;
    }
    minX = std::min(minX, x);
    maxX = std::max(maxX, x);
    minY = std::min(minY, y);
    maxY = std::max(maxY, y);
    largestMagnitude = std::max({largestMagnitude, std::fabs(x), std::fabs(y)});
  }
  // A bone far outside the mesh coarsens the resolution but does not enlarge the box, so it cannot
  // shrink the mesh within its frame.
  for (int32_t b = 0; b < boneCount; ++b) {
    for (int32_t index : {bones[b].start, bones[b].end}) {
      largestMagnitude = std::max({largestMagnitude, std::fabs(double{controlPoints[index].x}),
                                   std::fabs(double{controlPoints[index].y})});
    }
  }
  const double diagonal = std::hypot(maxX - minX, maxY - minY);
  MeshFrame frame;
  frame.centreX = 0.5 * (minX + maxX);
  frame.centreY = 0.5 * (minY + maxY);
  // For a box from (0, 0) to (300, 400) the diagonal is 500 and the scale 0.002, so corner (300,
  // 400) maps to (0.3, 0.4). The finiteness test rejects a diagonal so small that its reciprocal
  // overflows.
  frame.scale = diagonal > 0.0 && std::isfinite(1.0 / diagonal) ? 1.0 / diagonal : 1.0;
  frame.resolution = double{FLT_EPSILON} * largestMagnitude * frame.scale;
  return frame;
}

Vec2 ToFrame(const MeshFrame& frame, const Point2& point) {
  return Vec2{(point.x - frame.centreX) * frame.scale, (point.y - frame.centreY) * frame.scale};
}

std::vector<Vec2> ToFrame(const MeshFrame& frame, const Point2* points, int32_t count) {
  std::vector<Vec2> result(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) result[i] = ToFrame(frame, points[i]);
  return result;
}

}  // namespace bbw::solver
