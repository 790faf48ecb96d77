// A warning for meshes that lie far from the origin.
//
// The module and the solver compute in single precision, whose spacing grows with the
// coordinate: 1/16 px at 10^6 px, a whole pixel at 1.7 x 10^7 px. The positions the module
// computes (bone samples, split points) are rounded to that spacing, and the pixel-sized triangles
// of a traced mesh change shape or are dropped as degenerate. Moving the mesh near the origin
// costs nothing and avoids it, so the tool says so.
#pragma once

#include <string>

#include "host/Host.h"

namespace bbw::tool {

// From this distance on (in pixels, along either axis) the tool warns.
constexpr double farFromOriginPixels = 1.0e6;

// One line (without the file's name) when a vertex or control point lies at least
// farFromOriginPixels from the origin along an axis; empty otherwise.
std::string FarFromOriginWarning(const host::JobInput& job);

}  // namespace bbw::tool
