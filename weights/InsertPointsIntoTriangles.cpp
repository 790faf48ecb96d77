#include "weights/InsertPointsIntoTriangles.h"

#include "module/Aborts.h"
#include "weights/TriangleLanes.h"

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

// The first of triangles 0 to searchedTriangles - 1 that contains the point, or -1. Four
// triangles are tested at once, and the lowest containing lane of the first group with one wins,
// which is the first containing triangle in list order; the rest are tested one at a time.
static int32_t FirstContainingTriangle(const Point2* positions, const int32_t* triangles,
                                       int32_t searchedTriangles, Point2 point) {
  const PointLanes pointLanes = Broadcast(point);
  int32_t t = 0;
  for (; t + 4 <= searchedTriangles; t += 4) {
    const int32_t contained = ContainsLanes(LoadCorners(positions, triangles, t, 0),
                                            LoadCorners(positions, triangles, t, 1),
                                            LoadCorners(positions, triangles, t, 2), pointLanes);
    if (contained != 0) return t + __builtin_ctz(static_cast<uint32_t>(contained));
  }
  for (; t < searchedTriangles; ++t) {
    const Point2 a = positions[triangles[3 * t]];
    const Point2 b = positions[triangles[3 * t + 1]];
    const Point2 c = positions[triangles[3 * t + 2]];
    if (Contains(a, b, c, point)) return t;
  }
  return -1;
}

void InsertPointsIntoTriangles(const Point2* points, int32_t pointCount, Point2* positions,
                               int32_t positionCapacity, int32_t& positionCount,
                               int32_t* triangles, int32_t triangleCapacity,
                               int32_t& triangleCount) {
  if (pointCount <= 0) return;
  for (int32_t k = 0; k < pointCount; ++k) {
    const int32_t searched = triangleCount;
    if (searched < 3) continue;
    const int32_t t = FirstContainingTriangle(positions, triangles, searched / 3, points[k]);
    if (t < 0) continue;

    const int32_t a = triangles[3 * t];
    const int32_t b = triangles[3 * t + 1];
    const int32_t c = triangles[3 * t + 2];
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
  }
}

}  // namespace bbw
