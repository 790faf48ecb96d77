// FoldedTriangles: undoes the splits that fold a triangle out over the mesh.
//
// The module splits a triangle (a, b, c) at a vertex q that lies on the line of its edge ab into
// (a, q, c) and (q, b, c). Where q lies between a and b that mends a T-junction. Where q lies on
// the line beyond a or b, possibly far across the mesh, the two triangles overlap with opposite
// windings: as a signed chain they are still (a, b, c), but unsigned, as the energy sees them,
// they are a long fold that couples vertices far apart. A fold both distorts the weights and
// fills in the factorisation (the job benchmark's sprite mesh held 1,492 such pairs). Each such
// pair is put back as (a, b, c), repeatedly, since a half can itself have been split again; q
// keeps its other triangles, or, with none, takes its weights from the nearest vertex as any
// vertex without a triangle does. A bone sample or control point that the module inserted into
// a folded half still reached q through its fan: its fan is made again over the restored triangle
// that holds it (with none, the point is left without a triangle). On the job benchmark's sprite
// mesh this took the solve from 2.7 s to 0.8 s, and the weights from blotches scattered over the
// sprite back to regions around their bones.
//
// Only triangles of the mesh's own vertices (the leading `meshVertexCount` working vertices) take
// part: the module splits before it inserts the bone samples and control points, so a split half
// never has one of those as a corner, and the many fan triangles around an inserted point are
// left as they are.
//
// Inputs: positions in the solver's frame, the usable triangles, the mesh's vertex count, and the
// doubled area under which three points count as collinear (the module's own test, in frame
// units).
// Output: the triangles with every such pair replaced by the triangle it was split from: the
// kept ones in their order, then the restored ones and the fans made again.
#pragma once

#include <stdint.h>

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

std::vector<Triangle> UnfoldTriangles(const std::vector<Vec2>& positions,
                                      const std::vector<Triangle>& triangles,
                                      int32_t meshVertexCount, double collinearDoubleArea);

}  // namespace bbw::solver
