// MeshFrame: the frame in which the solver computes, centred on the working mesh and scaled to a
// unit bounding-box diagonal, so that every tolerance is relative to the mesh's size and the
// operators do not depend on where the sprite sits or how large it is.
//
// Inputs: the working vertices (finite), and the bone segments' control points (finite).
// Output: the frame; `resolution` is the spacing of single-precision values at the largest
// coordinate magnitude among the inputs, expressed in frame units: positions that the module
// computed in single precision are only known to about this distance.
// A mesh whose vertices all coincide gets scale 1 (it has no usable triangle anyway).
#pragma once

#include <stdint.h>

#include <vector>

#include "module/Records.h"
#include "solver/SolverTypes.h"

namespace bbw::solver {

struct MeshFrame {
  double centreX;
  double centreY;
  double scale;  // frame units per input unit
  double resolution;
};

MeshFrame MakeMeshFrame(const Point2* vertices, int32_t vertexCount, const Point2* controlPoints,
                        const BoneEdge* bones, int32_t boneCount);

Vec2 ToFrame(const MeshFrame& frame, const Point2& point);

std::vector<Vec2> ToFrame(const MeshFrame& frame, const Point2* points, int32_t count);

}  // namespace bbw::solver
