/*
 * A first pass marks the bones that already hold a constrainable vertex; each remaining bone is
 * sampled along its length, and every sample scans all vertices for its nearest one. Claims are
 * written into boneOf as they are made, so a bone of lower index takes a contested vertex first.
 */
#include "solver/MissedBones.h"

#include <cmath>

#include "solver/BoneVertices.h"

namespace bbw::solver {

namespace {

constexpr int32_t PointsAlongBone = 9;

}  // namespace

void AddVerticesOfMissedBones(const std::vector<Vec2>& positions,
                              const std::vector<Segment>& bones,
                              const std::vector<char>& constrainable,
                              std::vector<int32_t>& boneOf) {
  const int32_t n = static_cast<int32_t>(positions.size());
  const int32_t boneCount = static_cast<int32_t>(bones.size());
  std::vector<char> found(static_cast<size_t>(boneCount), 0);
  for (int32_t v = 0; v < n; ++v) {
    // A bone whose vertices are all unconstrainable still counts as missed.
    if (boneOf[v] >= 0 && constrainable[v]) found[boneOf[v]] = 1;
  }
  for (int32_t b = 0; b < boneCount; ++b) {
    if (found[b]) continue;
    const Segment& bone = bones[b];
    for (int32_t k = 0; k < PointsAlongBone; ++k) {
      // Dividing by 8 makes t run 0, 0.125 and so on to exactly 1.
      const double t = static_cast<double>(k) / (PointsAlongBone - 1);
      const Vec2 point{bone.start.x + t * (bone.end.x - bone.start.x),
                       bone.start.y + t * (bone.end.y - bone.start.y)};
      int32_t nearest = -1;
      double nearestDistance = MissedBoneReach;
      for (int32_t v = 0; v < n; ++v) {
        if (!constrainable[v]) continue;
        const double distance = std::hypot(positions[v].x - point.x, positions[v].y - point.y);
        if (distance <= nearestDistance) {
          // Ties: the lower index, so that the result does not depend on anything but the mesh.
          if (distance < nearestDistance || nearest < 0) nearest = v;
          nearestDistance = distance;
        }
      }
      // Ownership is tested only after the search: when the nearest vertex is already taken, this
      // sample claims nothing, not the second nearest.
      if (nearest >= 0 && boneOf[nearest] == NoBone) boneOf[nearest] = b;
    }
  }
}

}  // namespace bbw::solver
