// CollectLooseVertices: lists, in ascending order, every mesh vertex that no working triangle uses.
//
// Inputs: workingTriangles with workingTriangleCount entries; vertexCount >= 3.
// Outputs: looseVertices (capacity vertexCount, zero-filled) holds the loose vertices in
// ascending order; looseVertexCount their number; entries behind it keep their zeros. An entry of
// workingTriangles outside 0 to vertexCount - 1 matches no vertex.
//
// Every element access is guarded: the reads of workingTriangles by the read-access check, the
// writes of looseVertices by the write-access check, each after its bounds test.
#pragma once

#include "weights/WorkingContainer.h"

namespace bbw {

void CollectLooseVertices(const WorkingContainer& workingTriangles, int32_t workingTriangleCount,
                          int32_t vertexCount, const WorkingContainer& looseVertices,
                          int32_t& looseVertexCount);

}  // namespace bbw
