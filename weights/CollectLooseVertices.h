// CollectLooseVertices: lists, in ascending order, every mesh vertex that no working triangle uses.
//
// Inputs: workingTriangles with workingTriangleCount entries; vertexCount >= 3.
// Outputs: looseVertices (capacity vertexCount, zero-filled) holds the loose vertices in
// ascending order; looseVertexCount their number; entries behind it keep their zeros. An entry of
// workingTriangles outside 0 to vertexCount - 1 matches no vertex.
//
// What the stage does is the nested scan below, every element access guarded: the reads of
// workingTriangles by the read-access check, the writes of looseVertices by the write-access
// check, each after its bounds test. When, at the start, the in-line read test on the handle of
// workingTriangles and the in-line write test on the handle of looseVertices both pass, no access
// of the scan would call the host (these are the run's own temporary-memory handles, and nothing
// changes their version words while no host function runs); if in addition every position the
// scan would touch lies inside its container, no bounds test can fail either. Then the stage
// computes the same result in time linear in vertexCount + workingTriangleCount, using the
// storage of looseVertices as its marking table and leaving every entry from looseVertexCount to
// vertexCount - 1 at zero. Otherwise it runs the scan, with every guarded access and host call.
#pragma once

#include "weights/WorkingContainer.h"

namespace bbw {

void CollectLooseVertices(const WorkingContainer& workingTriangles, int32_t workingTriangleCount,
                          int32_t vertexCount, const WorkingContainer& looseVertices,
                          int32_t& looseVertexCount);

// The nested scan alone: for each vertex in ascending order, a guarded read of each of the
// workingTriangleCount entries, then a guarded append when none matched. With
// workingTriangleCount 0 every vertex is appended and workingTriangles is not read. The same
// inputs and outputs as CollectLooseVertices.
void CollectLooseVerticesByScan(const WorkingContainer& workingTriangles,
                                int32_t workingTriangleCount, int32_t vertexCount,
                                const WorkingContainer& looseVertices, int32_t& looseVertexCount);

}  // namespace bbw
