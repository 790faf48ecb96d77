// UsableTriangles: the triangles of the working mesh that the operators are built from.
//
// Inputs: positions in the solver's frame, the flat index list (3 indices per triangle, all
// valid), and the frame's coordinate resolution (MeshFrame).
// Output: the triangles, in input order, whose height over their longest edge exceeds both
// `UsableShapeTolerance` times that edge and `UsableNoiseFactor` times the resolution.
//
// The working mesh holds triangles of zero or nearly zero area: fan triangles of a point inserted
// on (or within rounding of) an edge or a corner, and halves of triangles split at a vertex near a
// corner. Their cotangents are unbounded, so they would swamp the operators with meaningless
// stiffness; they cover no area, and the triangle they were cut from still covers it, so dropping
// them loses nothing. A triangle is judged by its shape (height against longest edge, which bounds
// its cotangents) and by whether its height is above the noise of single-precision positions.
// Orientation does not matter: overlapping triangles of either winding are all kept.
#pragma once

#include <stdint.h>

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

// Height / longest edge below which a triangle counts as degenerate. Its cotangents are then
// about 1 / tolerance or more.
constexpr double UsableShapeTolerance = 1e-4;
// Multiple of the coordinate resolution below which a height is rounding noise.
constexpr double UsableNoiseFactor = 16.0;

std::vector<Triangle> UsableTriangles(const std::vector<Vec2>& positions, const int32_t* indices,
                                      int32_t indexCount, double resolution);

// Twice the unsigned area of a triangle.
double DoubleArea(const Vec2& a, const Vec2& b, const Vec2& c);

}  // namespace bbw::solver
