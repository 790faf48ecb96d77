/*
 * Filters a triangle list in one pass, checking each triangle's indices before its orientation
 * test reads the vertices, then appending the corners of those kept.
 */
#include "weights/RemoveDegenerateTriangles.h"

#include "weights/RoundedOrientation.h"

namespace bbw {

// The count advances only after the guard and the store, so it never covers an unwritten slot.
static void AppendIndex(const WorkingContainer& triangles, int32_t& count, int32_t index) {
  const int32_t position = count;
  GuardWrite(triangles, position);
  IndexStorage(triangles)[position] = index;
  count = position + 1;
}

static void RequireVertexIndex(int32_t index, int32_t vertexCount) {
  if (index < 0 || index >= vertexCount) AbortIndexOutOfRange();
}

void RemoveDegenerateTriangles(const int32_t* indices, int32_t indexCount, const Point2* vertices,
                               int32_t vertexCount, const WorkingContainer& workingTriangles,
                               int32_t& workingTriangleCount) {
  if (indexCount < 3) return;
  const int32_t triangleCount = indexCount / 3;
  for (int32_t t = 0; t < triangleCount; ++t) {
    const int32_t i0 = indices[3 * t];
    const int32_t i1 = indices[3 * t + 1];
    const int32_t i2 = indices[3 * t + 2];
    RequireVertexIndex(i0, vertexCount);
    RequireVertexIndex(i1, vertexCount);
    RequireVertexIndex(i2, vertexCount);
    // The tolerance is absolute, so small triangles go too: corners (0.5, 0), (0, 0.5), (0, 0)
    // give -0.25, which rounds to -0.0 under the default direction and compares equal to zero.
    if (RoundedOrientation(vertices[i0], vertices[i1], vertices[i2]) == 0.0f) continue;
    AppendIndex(workingTriangles, workingTriangleCount, i0);
    AppendIndex(workingTriangles, workingTriangleCount, i1);
    AppendIndex(workingTriangles, workingTriangleCount, i2);
  }
}

}  // namespace bbw
