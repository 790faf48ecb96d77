// SampleBones: places samplesPerBone points strictly inside every bone.
//
// Inputs: bones[boneCount]; controlPoints[controlPointCount]; samplesPerBone >= 1 (the driver has
// asserted it). Output: boneSamples, bone-major: sample j of bone i at i x samplesPerBone + j.
// Precondition: boneSamples has room for samplesPerBone x boneCount points.
//
// Each bone's start and then end index is tested against the control points before they are read;
// the first index outside ends the job with the index-out-of-range abort.
#pragma once

#include "module/Records.h"

namespace bbw {

void SampleBones(const BoneEdge* bones, int32_t boneCount, const Point2* controlPoints,
                 int32_t controlPointCount, int32_t samplesPerBone, Point2* boneSamples);

}  // namespace bbw
