// The affine map that takes one set of points onto another in the least-squares sense. The
// readers use it to bring a format's own coordinates (a skeleton's world, glTF units) back into
// sprite pixels, from the mesh's positions and its texture coordinates: for a file this tool
// wrote the fit is exact, and for a file whose rest pose does not match its texture the misfit
// shows in the preview rather than being hidden.
#pragma once

#include <vector>

#include "tools/formats/Affine2.h"

namespace bbw::tool {

// Fits `map` with Apply(map, from[i]) close to to[i]. Returns false when the points of `from`
// lie on one line (or there are fewer than three), so that no single map is determined.
bool FitAffine(const std::vector<Vec2>& from, const std::vector<Vec2>& to, Affine2& map);

}  // namespace bbw::tool
