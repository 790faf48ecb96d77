#include "weights/CollectLooseVertices.h"

namespace bbw {

static void AppendLooseVertex(const WorkingContainer& looseVertices, int32_t& looseVertexCount,
                              int32_t vertex) {
  const int32_t position = looseVertexCount;
  GuardWrite(looseVertices, position);
  IndexStorage(looseVertices)[position] = vertex;
  looseVertexCount = position + 1;
}

void CollectLooseVertices(const WorkingContainer& workingTriangles, int32_t workingTriangleCount,
                          int32_t vertexCount, const WorkingContainer& looseVertices,
                          int32_t& looseVertexCount) {
  looseVertexCount = 0;

  // No triangle survived: every vertex is loose, and the triangles are not read at all.
  if (workingTriangleCount == 0) {
    for (int32_t v = 0; v < vertexCount; ++v) AppendLooseVertex(looseVertices, looseVertexCount, v);
    return;
  }

  const int32_t* triangles = IndexStorage(workingTriangles);
  for (int32_t v = 0; v < vertexCount; ++v) {
    bool used = false;
    for (int32_t i = 0; i < workingTriangleCount; ++i) {
      GuardRead(workingTriangles, i);
      used |= triangles[i] == v;
    }
    if (!used) AppendLooseVertex(looseVertices, looseVertexCount, v);
  }
}

}  // namespace bbw
