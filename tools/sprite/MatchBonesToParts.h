// MatchBonesToParts: the parts of a traced mesh that hold no bone, and the bones that lie in no
// part.
//
// The solver gives a part that holds no control point and no bone sample nothing to interpolate,
// so its vertices end with the module's fallback record (all weight on bone 0), whichever bone
// that is; a bone outside the mesh constrains no vertex. The tool warns about both rather than
// let a limb follow a bone it never held.
//
// A part holds a bone when the bone (a segment, or a point for a point handle) meets one of its
// triangles, the triangle's boundary included: one test per bone and triangle.
//
// Inputs: the mesh (its loops name the part of each outline vertex; every triangle reaches an
// outline vertex through the triangles that share its vertices) and the bones in sprite pixels.
// Output: the parts that hold no bone and the bones that meet no triangle, each in increasing
// order. No failure modes.
#pragma once

#include <vector>

#include "tools/SkinnedSprite.h"

namespace bbw::tool {

struct BonePartMatch {
  std::vector<int32_t> bonelessParts;
  std::vector<int32_t> partlessBones;
};

BonePartMatch MatchBonesToParts(const SpriteMesh& mesh, const std::vector<SkinBone>& bones);

}  // namespace bbw::tool
