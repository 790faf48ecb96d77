// The world transforms of a Spine skeleton's bones in the setup pose (y up, the skeleton at the
// origin with scale 1), computed as the format defines its five inherit modes.
//
// A bone's local transform is its translation (x, y) and the linear part whose columns are
//   x axis: scaleX (cos(rotation + shearX), sin(rotation + shearX))
//   y axis: scaleY (cos(rotation + 90 + shearY), sin(rotation + 90 + shearY)).
// With P the parent's world transform (a root bone has none), the bone's world origin is always
// P applied to (x, y), and its linear part is:
//   normal                  P's linear part times the local one: rotation, scale, shear and
//                           reflection all inherited;
//   onlyTranslation         the local one alone;
//   noRotationOrReflection  the parent's scale without its rotation, shear or reflection: along
//                           P's x axis its length |P ex|, across it |det P| / |P ex|, that
//                           stretch expressed in the skeleton's axes, times the local part;
//   noScale                 the rotation P gives to the bone's own direction: the bone's x axis
//                           is P (cos rotation, sin rotation) made unit length, its y axis that
//                           turned by 90 degrees, or by -90 when P reflects; then the local
//                           shear and scale;
//   noScaleOrReflection     as noScale, but the y axis is always turned by +90 degrees.
// Every mode is computed; a bone whose mode needs a direction that the parent's transform
// collapses (a scale below 1/100 where the mode divides by it) is refused with a message naming
// the bone.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/SpineSkeleton.h"

namespace bbw::tool {

// Fills every bone's `world`, parents first (each parent comes before its children). Returns
// false with `error` naming the bone that cannot be placed.
bool ComputeSpineWorldTransforms(std::vector<SpineBone>& bones, std::string& error);

// The local transform of a bone, as above.
Affine2 SpineLocalTransform(const SpineBone& bone);

}  // namespace bbw::tool
