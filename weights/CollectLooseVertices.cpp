#include "weights/CollectLooseVertices.h"

namespace bbw {

static void AppendLooseVertex(const WorkingContainer& looseVertices, int32_t& looseVertexCount,
                              int32_t vertex) {
  const int32_t position = looseVertexCount;
  GuardWrite(looseVertices, position);
  IndexStorage(looseVertices)[position] = vertex;
  looseVertexCount = position + 1;
}

void CollectLooseVerticesByScan(const WorkingContainer& workingTriangles,
                                int32_t workingTriangleCount, int32_t vertexCount,
                                const WorkingContainer& looseVertices, int32_t& looseVertexCount) {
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

// The scan's result without its cost. Preconditions: 0 < vertexCount <= capacity of
// looseVertices and workingTriangleCount <= capacity of workingTriangles, so that each position
// the scan reads (0 to workingTriangleCount - 1) and writes (0 to looseVertexCount - 1, at most
// vertexCount - 1) passes its bounds test; and both handles pass their in-line tests, so that no
// guard calls the host. The table is the storage of looseVertices: entry v becomes non-zero when
// some triangle entry equals v; the unmarked vertices are then moved down in ascending order
// (entry v is read before anything is written at v, since at most v vertices precede it), and
// the rest is cleared.
static void CollectLooseVerticesByMarking(const int32_t* triangles, int32_t workingTriangleCount,
                                          int32_t vertexCount, int32_t* table,
                                          int32_t& looseVertexCount) {
  for (int32_t v = 0; v < vertexCount; ++v) table[v] = 0;
  // One unsigned comparison keeps out entries that are negative or vertexCount and above, which
  // match no vertex.
  const uint32_t limit = static_cast<uint32_t>(vertexCount);
  auto mark = [table, limit](int32_t value) {
    const uint32_t entry = static_cast<uint32_t>(value);
    if (entry < limit) table[entry] = 1;
  };
  // The entries stream from memory once. A prefetch of one cache line per 16 entries, a page
  // (1024 entries) ahead, keeps the stream ahead of its use also across page boundaries, where
  // the processor's own prefetching stops; on large meshes that halves the stage's time or better.
  constexpr int32_t prefetchDistance = 1024;
  constexpr int32_t entriesPerLine = 16;
  int32_t i = 0;
  for (; i + prefetchDistance < workingTriangleCount; i += entriesPerLine) {
    __builtin_prefetch(triangles + i + prefetchDistance);
    for (int32_t j = i; j < i + entriesPerLine; ++j) mark(triangles[j]);
  }
  for (; i < workingTriangleCount; ++i) mark(triangles[i]);
  int32_t count = 0;
  for (int32_t v = 0; v < vertexCount; ++v) {
    if (table[v] == 0) table[count++] = v;
  }
  for (int32_t p = count; p < vertexCount; ++p) table[p] = 0;
  looseVertexCount = count;
}

void CollectLooseVertices(const WorkingContainer& workingTriangles, int32_t workingTriangleCount,
                          int32_t vertexCount, const WorkingContainer& looseVertices,
                          int32_t& looseVertexCount) {
  // The driver sizes looseVertices to vertexCount, and every append to workingTriangles before
  // this stage is bounds-tested, so both containment conditions hold in every run; a caller that
  // breaks them gets the scan, which ends the job where its first bounds test fails. With no
  // vertex the scan does nothing, and with no triangle it reads nothing: both are already linear.
  const bool linear = workingTriangleCount != 0 && vertexCount > 0 &&
                      vertexCount <= looseVertices.capacity &&
                      workingTriangleCount <= workingTriangles.capacity &&
                      ReadTestPasses(workingTriangles.handle) &&
                      WriteTestPasses(looseVertices.handle);
  if (linear) {
    CollectLooseVerticesByMarking(IndexStorage(workingTriangles), workingTriangleCount,
                                  vertexCount, IndexStorage(looseVertices), looseVertexCount);
    return;
  }
  CollectLooseVerticesByScan(workingTriangles, workingTriangleCount, vertexCount, looseVertices,
                             looseVertexCount);
}

}  // namespace bbw
