// Writing the result of `bbwjob skin`: the weights file's form (one record per mesh vertex, see
// tools/WeightsFile.h) with everything needed to pose or export the result without its inputs.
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
// Positions in sprite pixels, x right, y down. `sprite.path` is the sprite relative to the
// folder of the result file, so that the two can move together, or absolute where no relative
// path leads there. Vertices, outlines and indices as in SpriteMesh; bones in the order their
// records' indices refer to, each parent named (null for none). Numbers in the shortest form
// that reads back to the same single-precision value; a weight that is not finite as null.
#pragma once

#include <string>

#include "tools/SkinnedSprite.h"

namespace bbw::tool {

// The sprite's path as the result file at `resultPath` names it.
std::string SpritePathFrom(const std::string& resultPath, const std::string& spritePath);

// Writes `sprite` to `path`, naming the sprite `spritePath` (see SpritePathFrom). Returns false
// with `error` naming the file when it cannot be written.
bool WriteSkinFile(const std::string& path, const SkinnedSprite& sprite,
                   const std::string& spritePath, std::string& error);

}  // namespace bbw::tool
