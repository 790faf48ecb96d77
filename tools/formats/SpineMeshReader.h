// Reading a Spine skeleton's mesh attachment back as a posable sprite: the mesh's uvs and
// triangles, its vertices in the weighted form (per vertex the bone count, then for each bone
// its index, the bind position in that bone's setup-pose coordinates, and the weight) or, for an
// unweighted mesh, in its slot's bone; the skeleton's bones with their setup-pose world
// transforms (SpineWorldTransforms.h). A vertex's rest position is the weighted sum of (bone
// world transform x bind position), as the format's runtimes place it.
//
// The mesh: `options.attachment` (SLOT/NAME), or the skeleton's only mesh attachment. The
// texture: `options.texturePath`, or the image that the format's lookup names: the skeleton's
// "images" folder (relative to the skeleton file; default its own folder), then the mesh's
// "path" (default its name), then ".png".
//
// Failure modes, each one message naming the file: no mesh attachment, or several and none
// chosen; uvs, triangles or vertices that do not agree with each other (odd counts, an index
// beyond the vertices or the bones, a bone count that runs past the end); a texture that cannot
// be read or is not a PNG.
#pragma once

#include <string>

#include "tools/formats/PosableSprite.h"

namespace bbw::tool {

bool ReadSpineMesh(const std::string& path, const PosableOptions& options, PosableSprite& posable,
                   std::string& error);

}  // namespace bbw::tool
