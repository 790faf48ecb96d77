// ConnectedComponents: the connected parts of the mesh formed by the usable triangles.
//
// Inputs: `vertexCount` >= every corner index + 1, usable triangles.
// Output: for every vertex, the index of its part (0, 1, ... in order of each part's lowest
// vertex), or `NoComponent` for a vertex in no usable triangle; `componentCount` receives the
// number of parts. Two triangles sharing a vertex are in the same part.
#pragma once

#include <stdint.h>

#include <vector>

#include "solver/SolverTypes.h"

namespace bbw::solver {

constexpr int32_t NoComponent = -1;

std::vector<int32_t> ConnectedComponents(int32_t vertexCount,
                                         const std::vector<Triangle>& triangles,
                                         int32_t& componentCount);

}  // namespace bbw::solver
