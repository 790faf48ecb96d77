// Placing a sprite in a Spine skeleton by one of its region attachments, and the skeleton's bones
// as bones of the sprite.
//
// A region attachment draws its image centred on (x, y) in its slot's bone, turned by `rotation`
// and scaled by (scaleX, scaleY), at `width` by `height` skeleton units. So the sprite pixel
// (px, py) of an image of W by H pixels (y down) stands at
//   bone world * translate(x, y) * rotate(rotation) * ((px / W - 1/2) width scaleX,
//                                                      (1/2 - py / H) height scaleY)
// in the skeleton (y up). Its inverse takes every bone into sprite pixels: each bone becomes a
// segment from its world origin along its world x axis for its `length` (a zero-length bone is
// a point handle).
//
// Failure modes, each one message naming the file: no attachment of that SLOT/NAME, none that
// matches the sprite's file name (or several), an attachment that is already a mesh or of
// another kind than a region, a region without its size, a placement that collapses the sprite
// (a zero scale in the region or its bone).
#pragma once

#include <string>
#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/formats/SpineSkeleton.h"

namespace bbw::tool {

struct SpineRegion {
  double x = 0.0, y = 0.0, rotation = 0.0;
  double scaleX = 1.0, scaleY = 1.0;
  double width = 0.0, height = 0.0;
};

struct SpinePlacement {
  int32_t attachment = -1;  // into SpineSkeleton::attachments
  SpineRegion region;
  Affine2 pixelToWorld;  // sprite pixels (y down) to the skeleton's world (y up)
};

// The region attachment for the sprite at `spritePath`: `choice` as "SLOT/NAME" (the first skin
// that has it, in file order), or when empty the one whose name or path is the sprite's file
// name without its extension.
bool ChooseSpineRegion(const SpineSkeleton& skeleton, const std::string& choice,
                       const std::string& spritePath, int32_t& attachment, std::string& error);

// Places the sprite, of `imageWidth` by `imageHeight` pixels, by the region attachment.
bool PlaceSprite(const SpineSkeleton& skeleton, int32_t attachment, int32_t imageWidth,
                 int32_t imageHeight, SpinePlacement& placement, std::string& error);

// Every bone of the skeleton, in its order, as a bone of the sprite in sprite pixels. The
// placement must be one that PlaceSprite made.
std::vector<SkinBone> SpineBonesInSprite(const SpineSkeleton& skeleton,
                                         const SpinePlacement& placement);

}  // namespace bbw::tool
