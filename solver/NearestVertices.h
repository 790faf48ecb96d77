// NearestVertices: for each query point, the nearest of a set of source points.
//
// Inputs: source points, query points (solver frame). Output: for every query, the index into
// `sources` of a nearest source (equal distances: the lower index), or -1 when there are no
// sources. A sweep over the sources sorted by x stops as soon as the x distance alone exceeds
// the best distance found, so well-spread points cost far less than every pair.
#pragma once

#include <stdint.h>

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

std::vector<int32_t> NearestVertices(const std::vector<Vec2>& sources,
                                     const std::vector<Vec2>& queries);

}  // namespace bbw::solver
