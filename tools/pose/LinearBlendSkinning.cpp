/*
 * Computes one posed position per mesh vertex, pairing vertices, weight records and motions purely
 * by index. The result keeps the order of the mesh's vertices, so its triangle indices apply to it
 * unchanged.
 */
#include "tools/pose/LinearBlendSkinning.h"

#include <cmath>

namespace bbw::tool {

std::vector<Vec2> SkinVertices(const SkinnedSprite& sprite, const std::vector<Affine2>& motions) {
  const int32_t boneCount = static_cast<int32_t>(motions.size());
  std::vector<Vec2> posed;
  posed.reserve(sprite.mesh.vertices.size());
  for (size_t v = 0; v < sprite.mesh.vertices.size(); ++v) {
    const Vec2 rest{sprite.mesh.vertices[v].x, sprite.mesh.vertices[v].y};
    Vec2 sum;
    if (v < sprite.weights.size()) {
      const BoneWeightRecord& record = sprite.weights[v];
      for (int k = 0; k < 4; ++k) {
        const int32_t bone = record.boneIndex[k];
        const double weight = record.weight[k];
        // Negative weights do take part here, unlike in LimitInfluences.
        if (bone < 0 || bone >= boneCount || !std::isfinite(weight) || weight == 0.0) continue;
        const Vec2 moved = Apply(motions[bone], rest);
        sum.x += weight * moved.x;
        sum.y += weight * moved.y;
      }
    }
    // Pushed even when the vertex has no record, so that later vertices keep their index.
    posed.push_back(sum);
  }
  return posed;
}

}  // namespace bbw::tool
