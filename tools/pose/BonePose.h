// A pose: each bone turned about its own start by an angle, the turn passed down the bone tree.
// The motion of bone b is M_b = M_parent(b) after R(start_b, angle_b): the bone first turns
// about its rest start, then goes wherever its parent's motion takes it, so a child follows its
// parent and adds its own turn. Roots have no parent motion.
//
// Angles are in degrees, counterclockwise as the sprite is seen (its y axis points down), the way
// an animator reads an angle on screen and the way Spine and glTF (y up) count it.
#pragma once

#include <string>
#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/formats/Affine2.h"

namespace bbw::tool {

struct BoneRotation {
  std::string bone;
  double degrees = 0.0;
};

// Reads "BONE=DEGREES" (the last '=' splits, so a bone's name may hold one). Returns false with
// `error` saying what is expected.
bool ParseBoneRotation(const std::string& text, BoneRotation& rotation, std::string& error);

// One angle per bone from the named rotations (unnamed bones: 0; a bone named twice gets the
// sum). Returns false with `error` naming an unknown bone and listing the bones.
bool AnglesByBone(const std::vector<SkinBone>& bones, const std::vector<BoneRotation>& rotations,
                  std::vector<double>& degrees, std::string& error);

// The motion of every bone, in sprite pixels. `degrees` has one angle per bone; parents come
// before their children.
std::vector<Affine2> PoseBones(const std::vector<SkinBone>& bones,
                               const std::vector<double>& degrees);

}  // namespace bbw::tool
