#include "weights/InsertPointsIntoTriangles.h"

#include "module/Aborts.h"

namespace bbw {

// E(P; U, V) = (P.x - V.x)(U.y - V.y) - (U.x - V.x)(P.y - V.y), seven single-precision operations
// in this order: the cross product of P - V and U - V, zero on the line through U and V.
static float EdgeValue(Point2 p, Point2 u, Point2 v) {
  const float first = (p.x - v.x) * (u.y - v.y);
  const float second = (u.x - v.x) * (p.y - v.y);
  return first - second;
}

// Contained when no value is negative or no value is positive. NaN is neither, so a point with a
// NaN coordinate is contained by the first triangle searched.
static bool Contains(Point2 a, Point2 b, Point2 c, Point2 p) {
  const float e1 = EdgeValue(p, a, b);
  const float e2 = EdgeValue(p, b, c);
  const float e3 = EdgeValue(p, c, a);
  const bool anyNegative = e1 < 0.0f || e2 < 0.0f || e3 < 0.0f;
  const bool anyPositive = e1 > 0.0f || e2 > 0.0f || e3 > 0.0f;
  return !anyNegative || !anyPositive;
}

void InsertPointsIntoTriangles(const Point2* points, int32_t pointCount, Point2* positions,
                               int32_t positionCapacity, int32_t& positionCount,
                               int32_t* triangles, int32_t triangleCapacity,
                               int32_t& triangleCount) {
  if (pointCount <= 0) return;
  for (int32_t k = 0; k < pointCount; ++k) {
    const int32_t searched = triangleCount;
    if (searched < 3) continue;
    const int32_t searchedTriangles = searched / 3;
    const Point2 point = points[k];
    for (int32_t t = 0; t < searchedTriangles; ++t) {
      const int32_t a = triangles[3 * t];
      const int32_t b = triangles[3 * t + 1];
      const int32_t c = triangles[3 * t + 2];
      if (!Contains(positions[a], positions[b], positions[c], point)) continue;

      const int32_t p = positionCount;
      const int32_t m = triangleCount;
      if (p >= positionCapacity) AbortIndexOutOfRange();
      if (static_cast<int64_t>(m) + 9 > triangleCapacity) AbortIndexOutOfRange();
      // Copied as bytes: the point keeps its exact bit pattern.
      __builtin_memcpy(&positions[p], &points[k], sizeof(Point2));
      const int32_t fan[9] = {a, b, p, b, c, p, c, a, p};
      for (int32_t i = 0; i < 9; ++i) triangles[m + i] = fan[i];
      triangleCount = m + 9;
      positionCount = p + 1;
      break;
    }
  }
}

}  // namespace bbw
