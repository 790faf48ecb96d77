// The options that `mesh` and `skin` share: how a sprite is traced and meshed, and the lines
// that say what was made.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <vector>

#include "tools/sprite/MakeSpriteMesh.h"

namespace bbw::tool {

// Adds --alpha-threshold, --min-region, --min-hole, --margin and --edge-length to `command`,
// each bounded so that a value out of range is refused by the command line.
void AddSpriteMeshOptions(CLI::App* command, SpriteMeshSettings& settings);

// Prints what the tracer and the mesher made from `spritePath`: regions, holes, vertices,
// triangles, the smallest angle and the time.
void PrintSpriteMeshReport(const std::string& spritePath, const SpriteMesh& mesh,
                           const SpriteMeshReport& report);

// Warns on stderr of each part of `mesh` that holds none of `bones`, naming where it lies in the
// sprite, and of each bone outside the mesh (see MatchBonesToParts). Nothing without bones.
void WarnOfUnmatchedBones(const SpriteMesh& mesh, const std::vector<SkinBone>& bones);

}  // namespace bbw::tool
