// Linear blend skinning: each vertex moves to the weighted sum of where its bones' motions take
// it, sum over its record's slots of weight x M_bone(rest position). The weights are used as the
// record holds them, as engines use them (a slot whose bone is not one of the sprite's, or whose
// weight is not finite, is passed over). Linear blending is what Spine, glTF and Godot all do,
// so the preview shows what they will.
#pragma once

#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/formats/Affine2.h"

namespace bbw::tool {

// The posed position of every vertex of `sprite.mesh`, given each bone's motion.
std::vector<Vec2> SkinVertices(const SkinnedSprite& sprite, const std::vector<Affine2>& motions);

}  // namespace bbw::tool
