// Writing a skinned sprite as a glTF 2.0 asset, with tinygltf (Debian's libtinygltf-dev).
//
// The asset, in the format's words:
//   units     one unit per 100 sprite pixels; x right, y up, the sprite's bottom-left corner at
//             the origin, the mesh in the z = 0 plane facing +z;
//   nodes     node 0 holds the mesh and the skin and has no transform (the format ignores a
//             skinned mesh's own transform, and its validator asks for it to be a root); then
//             one node per bone, a child of its parent bone's node, with its local transform:
//             the translation from the parent's start in the parent's frame and a rotation about
//             z that points the node's x axis along the bone (a point handle keeps its parent's
//             direction); no scale;
//   skin      the bone nodes as joints, in bone order, and their inverse bind matrices (the
//             inverse of each joint's world matrix);
//   mesh      one triangle primitive: POSITION (float, with its bounds), TEXCOORD_0 (float, the
//             pixel over the sprite's size), JOINTS_0 (unsigned byte, or unsigned short beyond
//             256 bones), WEIGHTS_0 (float), indices (unsigned short, or unsigned int from 65,535
//             vertices, whose largest short value is the primitive restart);
//   material  the sprite as its base colour texture, alpha blended, double sided and unlit
//             (KHR_materials_unlit), as a sprite is drawn;
//   image     the sprite's PNG file itself, in the buffer, so the asset is one file: `.glb` for
//             the binary container, any other name for JSON with the buffer as a data URI.
// Weights (WeightLimits.h picks the bones): the format asks for non-negative weights whose sum
// is as close to 1 as the type allows, with unused slots at joint 0 and weight 0. Each weight is
// rounded to single precision and the largest then takes 1 minus the sum of the others, so a
// vertex's sum is 1 within half a unit in the last place of its largest weight (3e-8 at most).
//
// Failure modes: tinygltf cannot write the stream; the message names the file.
#pragma once

#include <string>

#include "tools/SkinnedSprite.h"
#include "tools/formats/WeightLimits.h"

namespace bbw::tool {

// Sprite pixels per glTF unit.
constexpr double gltfPixelsPerUnit = 100.0;

// Writes `sprite` as glTF at `path` (a new file; the binary container when `binary`), with
// `png`, the sprite's PNG file, as its texture. The caller picks `binary` from the name the user
// gave, since `path` may be a temporary file's.
bool WriteGltfFile(const SkinnedSprite& sprite, const std::string& png, const WeightLimits& limits,
                   bool binary, const std::string& path, std::string& error);

// Whether a target's name asks for the binary container.
bool IsBinaryGltfName(const std::string& path);

}  // namespace bbw::tool
