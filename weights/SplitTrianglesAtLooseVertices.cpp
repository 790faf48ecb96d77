#include "weights/SplitTrianglesAtLooseVertices.h"

#include "module/Aborts.h"
#include "weights/RoundedOrientation.h"
#include "weights/TriangleLanes.h"

namespace bbw {

static Point2 Offset(Point2 point, Point2 pivot) {
  Point2 offset;
  offset.x = point.x - pivot.x;
  offset.y = point.y - pivot.y;
  return offset;
}

// Rewrites triangle t as (e0, v, o) and appends (v, e1, o).
static void Split(int32_t* triangles, int32_t triangleCapacity, int32_t& triangleCount, int32_t t,
                  int32_t e0, int32_t e1, int32_t o, int32_t v) {
  const int32_t m = triangleCount;
  if (static_cast<int64_t>(m) + 3 > triangleCapacity) AbortIndexOutOfRange();
  triangles[3 * t] = e0;
  triangles[3 * t + 1] = v;
  triangles[3 * t + 2] = o;
  triangles[m] = v;
  triangles[m + 1] = e1;
  triangles[m + 2] = o;
  triangleCount = m + 3;
}

// Tests triangle t against the pivot and splits it at the first edge whose line passes through it.
static void SplitAtFirstEdge(const Point2* positions, int32_t* triangles, int32_t triangleCapacity,
                             int32_t& triangleCount, int32_t t, int32_t v, Point2 pivot) {
  const int32_t a = triangles[3 * t];
  const int32_t b = triangles[3 * t + 1];
  const int32_t c = triangles[3 * t + 2];
  // Each corner's offset from the pivot serves the two edge tests it takes part in, and is the
  // same value that RoundedOrientation(corner, corner', pivot) would compute.
  const Point2 da = Offset(positions[a], pivot);
  const Point2 db = Offset(positions[b], pivot);
  const Point2 dc = Offset(positions[c], pivot);
  if (RoundedOrientationOfOffsets(da, db) == 0.0f) {
    Split(triangles, triangleCapacity, triangleCount, t, a, b, c, v);
  } else if (RoundedOrientationOfOffsets(db, dc) == 0.0f) {
    Split(triangles, triangleCapacity, triangleCount, t, b, c, a, v);
  } else if (RoundedOrientationOfOffsets(dc, da) == 0.0f) {
    Split(triangles, triangleCapacity, triangleCount, t, c, a, b, v);
  }
}

void SplitTrianglesAtLooseVertices(const int32_t* looseVertices, int32_t looseVertexCount,
                                   const Point2* positions, int32_t* triangles,
                                   int32_t triangleCapacity, int32_t& triangleCount) {
  if (looseVertexCount <= 0) return;
  const int32_t examinedCount = triangleCount;
  if (examinedCount < 3) return;
  const int32_t examinedTriangles = examinedCount / 3;
  const int32_t groupedTriangles = examinedTriangles - examinedTriangles % 4;

  for (int32_t k = 0; k < looseVertexCount; ++k) {
    const int32_t v = looseVertices[k];
    const Point2 pivot = positions[v];
    const PointLanes pivotLanes = Broadcast(pivot);
    // Four triangles are tested at once, with the three edge tests of each evaluated in full
    // (they have no side effects). A split rewrites only its own triangle and appends behind the
    // examined range, so the other lanes of the group stay valid; the splits are then made in
    // triangle order, each at its first edge that holds, as one triangle at a time would.
    int32_t t = 0;
    for (; t < groupedTriangles; t += 4) {
      const PointLanes da = OffsetLanes(LoadCorners(positions, triangles, t, 0), pivotLanes);
      const PointLanes db = OffsetLanes(LoadCorners(positions, triangles, t, 1), pivotLanes);
      const PointLanes dc = OffsetLanes(LoadCorners(positions, triangles, t, 2), pivotLanes);
      // Nearly every pivot lies far from all three edge lines of all four triangles.
      const __m128 surelyOff = _mm_and_ps(
          _mm_and_ps(OrientationSurelyNonZeroLanes(da, db), OrientationSurelyNonZeroLanes(db, dc)),
          OrientationSurelyNonZeroLanes(dc, da));
      if (_mm_movemask_ps(surelyOff) == 0xF) continue;
      const __m128 onEdgeLine =
          _mm_or_ps(_mm_or_ps(OrientationIsZeroLanes(da, db), OrientationIsZeroLanes(db, dc)),
                    OrientationIsZeroLanes(dc, da));
      int32_t hits = _mm_movemask_ps(onEdgeLine);
      while (hits != 0) {
        const int32_t lane = __builtin_ctz(static_cast<uint32_t>(hits));
        hits &= hits - 1;
        SplitAtFirstEdge(positions, triangles, triangleCapacity, triangleCount, t + lane, v, pivot);
      }
    }
    for (; t < examinedTriangles; ++t)
      SplitAtFirstEdge(positions, triangles, triangleCapacity, triangleCount, t, v, pivot);
  }
}

}  // namespace bbw
