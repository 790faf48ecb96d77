// Reading the result file of `bbwjob skin` back into a skinned sprite:
//
//   {
//     "sprite": {"path": "figure.png", "width": 256, "height": 320},
//     "vertices": [[x, y], ...],
//     "indices": [a, b, c, ...],
//     "outlines": [{"first": 0, "count": 42, "part": 0, "hole": false}, ...],
//     "bones": [{"name": "torso", "parent": null, "start": [x, y], "end": [x, y]}, ...],
//     "weights": [{"bones": [0, 1, 0, 0], "weights": [0.75, 0.25, 0.0, 0.0]}, ...]
//   }
//
// in sprite pixels (x right, y down, the origin at the image's top-left corner). `sprite.path` is
// relative to the result file's folder unless absolute. Fields that the reader does not know are
// left alone, so that later additions to the file do not break it.
//
// Failure modes, each one message naming the file and the field: not JSON, a missing field or
// one of the wrong type, a sprite size outside 1 to 100,000 pixels, a triangle index outside the
// vertices, outlines that do not run one after the other from vertex 0 with every outer outline
// before the holes, a bone without a unique name, a parent that is not an earlier bone, not one
// weight record per vertex, a record's bone outside the bones.
#pragma once

#include <string>

#include "tools/SkinnedSprite.h"

namespace bbw::tool {

// The largest sprite side the result file may state.
constexpr int32_t largestSpriteSide = 100000;

// Reads the result file at `path`. `sprite.mesh.imagePath` is the sprite's path as the file
// names it (see ResolveFromFileFolder for the file to open).
bool ReadSkinFile(const std::string& path, SkinnedSprite& sprite, std::string& error);

}  // namespace bbw::tool
