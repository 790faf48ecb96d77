#include "weights/CopyMeshVertices.h"

namespace bbw {

void CopyMeshVertices(const Point2* vertices, int32_t vertexCount,
                      const WorkingContainer& workingVertices, int32_t& workingVertexCount) {
  Point2* positions = PointStorage(workingVertices);
  for (int32_t i = 0; i < vertexCount; ++i) {
    const int32_t position = workingVertexCount;
    GuardWrite(workingVertices, position);
    // Copied as bytes so that every bit pattern, NaN payloads included, arrives unchanged.
    __builtin_memcpy(&positions[position], &vertices[i], sizeof(Point2));
    workingVertexCount = position + 1;
  }
}

}  // namespace bbw
