// CopyMeshVertices: fills the start of workingVertices with the mesh vertices, so that a vertex
// index names the same position in the job's vertices and in workingVertices.
//
// Inputs: vertices[vertexCount]. Outputs: vertices appended bit for bit to workingVertices,
// advancing workingVertexCount by one per vertex. Every write is guarded: bounds test, then the
// write-access check.
#pragma once

#include "module/Records.h"
#include "weights/WorkingContainer.h"

namespace bbw {

void CopyMeshVertices(const Point2* vertices, int32_t vertexCount,
                      const WorkingContainer& workingVertices, int32_t& workingVertexCount);

}  // namespace bbw
