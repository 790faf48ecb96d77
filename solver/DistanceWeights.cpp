/*
 * Turns softened squared distances into inverse weights, then normalises in a second loop because
 * the sum is complete only after the last bone.
 */
#include "solver/DistanceWeights.h"

#include "solver/BoneVertices.h"

namespace bbw::solver {

void DistanceWeights(const Vec2& point, const std::vector<Segment>& bones, double* weights) {
  double sum = 0.0;
  for (size_t b = 0; b < bones.size(); ++b) {
    const double d = SegmentDistance(point, bones[b]);
    weights[b] = 1.0 / (d * d + DistanceSoftening * DistanceSoftening);
    sum += weights[b];
  }
  for (size_t b = 0; b < bones.size(); ++b) weights[b] /= sum;
}

}  // namespace bbw::solver
