// RemoveDegenerateTriangles: copies the input triangles that are not collinear into
// workingTriangles, keeping their order and winding.
//
// Inputs: indices[indexCount], three per triangle (one or two leftover indices are ignored);
// vertices[vertexCount]. Output: the kept triangles appended to workingTriangles, advancing
// workingTriangleCount (a multiple of 3).
//
// A triangle (i0, i1, i2) is dropped when RoundedOrientation(v[i0], v[i1], v[i2]) is zero, the
// third vertex being the pivot. Before any vertex of a triangle is read its three indices are
// tested, in order, against 0 to vertexCount - 1; the first outside ends the job with the
// index-out-of-range abort, so every later stage reads only valid corners. Every append is
// guarded: bounds test, then the write-access check.
#pragma once

#include "module/Records.h"
#include "weights/WorkingContainer.h"

namespace bbw {

void RemoveDegenerateTriangles(const int32_t* indices, int32_t indexCount, const Point2* vertices,
                               int32_t vertexCount, const WorkingContainer& workingTriangles,
                               int32_t& workingTriangleCount);

}  // namespace bbw
