#include "weights/SplitTrianglesAtLooseVertices.h"

#include "module/Aborts.h"
#include "weights/RoundedOrientation.h"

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

void SplitTrianglesAtLooseVertices(const int32_t* looseVertices, int32_t looseVertexCount,
                                   const Point2* positions, int32_t* triangles,
                                   int32_t triangleCapacity, int32_t& triangleCount) {
  if (looseVertexCount <= 0) return;
  const int32_t examinedCount = triangleCount;
  if (examinedCount < 3) return;
  const int32_t examinedTriangles = examinedCount / 3;

  for (int32_t k = 0; k < looseVertexCount; ++k) {
    const int32_t v = looseVertices[k];
    const Point2 pivot = positions[v];
    for (int32_t t = 0; t < examinedTriangles; ++t) {
      const int32_t a = triangles[3 * t];
      const int32_t b = triangles[3 * t + 1];
      const int32_t c = triangles[3 * t + 2];
      // Each corner's offset from the pivot serves the two edge tests it takes part in, and is
      // the same value that RoundedOrientation(corner, corner', pivot) would compute.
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
  }
}

}  // namespace bbw
