// Reading a glTF 2.0 asset's skinned mesh back as a posable sprite, with tinygltf: the first node
// that has both a mesh and a skin, its mesh's first primitive (triangles, with POSITION,
// TEXCOORD_0, JOINTS_0 and WEIGHTS_0), the skin's joints and inverse bind matrices, and the
// texture of the primitive's material (its base colour texture: a PNG image, inside the asset or
// beside it). A vertex's rest position is the format's skinning of the bind pose: the weighted
// sum of (joint world matrix x inverse bind matrix x position), in the x-y plane. Each joint is a
// bone from its world origin; the format gives no length, so it is a point handle, and its
// parent is the nearest ancestor node that is a joint.
//
// Failure modes, each one message naming the file: not glTF (tinygltf's own message), no skinned
// mesh node, a missing attribute, an accessor of the wrong type or one that reaches outside its
// buffer, a joint or index beyond its array, a texture that is not a PNG.
#pragma once

#include <string>

#include "tools/formats/PosableSprite.h"

namespace bbw::tool {

bool ReadGltfSkin(const std::string& path, const PosableOptions& options, PosableSprite& posable,
                  std::string& error);

}  // namespace bbw::tool
