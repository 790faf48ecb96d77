/*
 * Ranks a vertex's bones in one pass, holding sorted bone indices rather than values, then trims
 * dust, normalises in double precision and assigns the finished record at the end, so a failed
 * call leaves the caller's record alone.
 */
#include "solver/TopFourWeights.h"

#include <cmath>

namespace bbw::solver {

BoneWeightRecord DefaultRecord() {
  BoneWeightRecord record{};
  record.weight[0] = 1.0f;
  return record;
}

bool TopFourWeights(const double* weights, int32_t boneCount, BoneWeightRecord& record) {
  int32_t best[4] = {-1, -1, -1, -1};
  int32_t found = 0;
  for (int32_t b = 0; b < boneCount; ++b) {
    const double w = weights[b];
    if (!std::isfinite(w)) return false;
    if (!(w > 0.0)) continue;
    // Insertion into the sorted top four; a later bone never passes an equal earlier one.
    int32_t position = found < 4 ? found : 4;
    while (position > 0 && weights[best[position - 1]] < w) --position;
    if (position >= 4) continue;
    // With four found the shift starts at slot 3, so the weakest entry is overwritten.
    for (int32_t k = (found < 4 ? found : 3); k > position; --k) best[k] = best[k - 1];
    best[position] = b;
    if (found < 4) ++found;
  }
  if (found == 0) return false;
  const double dust = DustFraction * weights[best[0]];
  while (found > 1 && weights[best[found - 1]] < dust) --found;
  // Summed after trimming: 0.6, 0.3 and 0.000001 become 2/3 and 1/3.
  double sum = 0.0;
  for (int32_t k = 0; k < found; ++k) sum += weights[best[k]];
  BoneWeightRecord result{};
  for (int32_t k = 0; k < found; ++k) {
    result.weight[k] = static_cast<float>(weights[best[k]] / sum);
    result.boneIndex[k] = best[k];
  }
  record = result;
  return true;
}

}  // namespace bbw::solver
