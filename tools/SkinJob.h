// BuildSkinJob: the job for a traced mesh and its bones.
//
// Control points: the bones' ends, where ends that coincide (within controlPointTolerance) are
// one control point shared by their bones, so that a joint is one point of the skeleton; a
// zero-length bone is a point handle, the job bone from that control point to itself. The job's
// bones are in the order of `bones`. Samples per bone: enough that the samples of the longest
// bone are at most half the edge length apart, the mesh's size near bones, so that every bone
// holds its weight along its whole length: ceil(longest / (edgeLength / 2)) - 1, at least 1 and
// at most maxSamplesPerBone.
//
// Inputs: the mesh, the bones (may be empty), the edge length (positive). Output: the job.
// No failure modes.
#pragma once

#include <vector>

#include "host/Host.h"
#include "tools/SkinnedSprite.h"

namespace bbw::tool {

// Bone ends closer than a hundredth of a pixel are one point: far below anything a pixel shows,
// and far above the rounding of coordinates in single precision within a sprite's 16384 pixels
// (at most 0.001).
constexpr double controlPointTolerance = 0.01;

// Every sample becomes a vertex of the working mesh; 256 is a sample every 4 pixels along a
// 2048-pixel bone at the smallest edge length.
constexpr int32_t maxSamplesPerBone = 256;

host::JobInput BuildSkinJob(const SpriteMesh& mesh, const std::vector<SkinBone>& bones,
                            double edgeLength);

}  // namespace bbw::tool
