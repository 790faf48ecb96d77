// MeasureSpriteMesh: the shape figures of a mesh that the tool reports and the tests bound.
//
// Inputs: the mesh (triangle indices within its vertices). Output: the smallest angle of any
// triangle, in degrees; the longest edge and the smallest doubled area, in pixels and square
// pixels (the module drops a triangle whose doubled area is below 0.5). A mesh without
// triangles gives zeros. No failure modes.
#pragma once

#include "tools/SkinnedSprite.h"

namespace bbw::tool {

struct MeshMeasures {
  double smallestAngleDegrees = 0;
  double longestEdge = 0;
  double smallestDoubledArea = 0;
};

MeshMeasures MeasureSpriteMesh(const SpriteMesh& mesh);

}  // namespace bbw::tool
