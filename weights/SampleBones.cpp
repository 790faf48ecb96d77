#include "weights/SampleBones.h"

#include "module/Aborts.h"

namespace bbw {

void SampleBones(const BoneEdge* bones, int32_t boneCount, const Point2* controlPoints,
                 int32_t controlPointCount, int32_t samplesPerBone, Point2* boneSamples) {
  if (boneCount <= 0) return;

  // t runs through 1/(n+1) ... n/(n+1), each computed afresh from j so that no error accumulates.
  const float denominator = static_cast<float>(samplesPerBone) + 1.0f;
  int32_t base = 0;
  for (int32_t i = 0; i < boneCount; ++i) {
    const BoneEdge bone = bones[i];
    if (bone.start < 0 || bone.start >= controlPointCount) AbortIndexOutOfRange();
    if (bone.end < 0 || bone.end >= controlPointCount) AbortIndexOutOfRange();
    const Point2 start = controlPoints[bone.start];
    const Point2 end = controlPoints[bone.end];
    for (int32_t j = 0; j < samplesPerBone; ++j) {
      const float t = (static_cast<float>(j) + 1.0f) / denominator;
      const float u = 1.0f - t;
      // The weighted sum of the end points, not start + (end - start) x t: each product is
      // rounded by itself, then the sum.
      Point2 sample;
      sample.x = end.x * t + start.x * u;
      sample.y = end.y * t + start.y * u;
      boneSamples[base + j] = sample;
    }
    base += samplesPerBone;
  }
}

}  // namespace bbw
