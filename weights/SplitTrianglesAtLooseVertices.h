// SplitTrianglesAtLooseVertices: cuts every triangle whose edge line passes through a loose vertex
// in two at that vertex.
//
// Inputs: looseVertices[looseVertexCount] (valid vertex indices, ascending); positions, the mesh
// vertices. In/out: triangles with triangleCount entries (a multiple of 3) and room for
// triangleCapacity entries.
//
// The examined triangles are those present when the call starts; appended halves are never
// examined, while triangles rewritten in place are, by every later loose vertex. For each loose
// vertex P and examined triangle (a, b, c), the first edge of a-b, b-c, c-a whose infinite line
// passes through P (RoundedOrientation with P as pivot is zero) splits it: with the edge running
// from e0 to e1 and o the opposite corner, (e0, P, o) takes the triangle's place and (P, e1, o)
// is appended. A split that would not fit in the capacity ends the job with the
// index-out-of-range abort before anything of it is written.
//
// Works on plain storage: no per-element guard and no host call besides that abort.
#pragma once

#include "module/Records.h"

namespace bbw {

void SplitTrianglesAtLooseVertices(const int32_t* looseVertices, int32_t looseVertexCount,
                                   const Point2* positions, int32_t* triangles,
                                   int32_t triangleCapacity, int32_t& triangleCount);

}  // namespace bbw
