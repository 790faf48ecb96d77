/*
 * Reduces one vertex's raw weight slots to a short, normalised bone list, and checks the two user
 * settings that steer the reduction. LimitInfluences filters and merges the slots, sorts them,
 * then cuts, prunes and divides; the cut and the prune both rely on the sort having put the
 * largest weight first. It does not call CheckWeightLimits, so callers run that check on the
 * user's values beforehand.
 */
#include "tools/formats/WeightLimits.h"

#include <algorithm>
#include <cmath>
#include <sstream>

namespace bbw::tool {

std::vector<Influence> LimitInfluences(const BoneWeightRecord& record, int32_t boneCount,
                                       const WeightLimits& limits) {
  std::vector<Influence> influences;
  for (int k = 0; k < 4; ++k) {
    const int32_t bone = record.boneIndex[k];
    const double weight = record.weight[k];
    // Only positive finite weights get through, so the totals divided by below cannot be zero or
    // NaN.
    if (bone < 0 || bone >= boneCount || !std::isfinite(weight) || weight <= 0.0) continue;
    auto same = std::find_if(influences.begin(), influences.end(),
                             [&](const Influence& influence) { return influence.bone == bone; });
    if (same != influences.end()) {
      same->weight += weight;
    } else {
      influences.push_back({bone, weight});
    }
  }
  if (influences.empty()) return {{0, 1.0}};
  // Bones are unique after the merge, so the tie-break on the index makes the order complete and
  // the result independent of the slot order.
  std::sort(influences.begin(), influences.end(), [](const Influence& p, const Influence& q) {
    return p.weight != q.weight ? p.weight > q.weight : p.bone < q.bone;
  });
  // The threshold is a share of the vertex's whole weight (the solver's records sum to 1).
  double total = 0.0;
  // Summed before the cut, so that a share does not depend on maxInfluences. For 0.6, 0.3, 0.095
  // and 0.005 with at most 2 bones, 0.6 and 0.3 are judged against 1 and end as 0.667 and 0.333.
  for (const Influence& influence : influences) total += influence.weight;
  if (static_cast<int32_t>(influences.size()) > limits.maxInfluences)
    influences.resize(std::max(1, limits.maxInfluences));
  influences.erase(std::remove_if(influences.begin() + 1, influences.end(),
                                  [&](const Influence& influence) {
                                    return influence.weight / total < limits.prune;
                                  }),
                   influences.end());
  total = 0.0;
  for (const Influence& influence : influences) total += influence.weight;
  for (Influence& influence : influences) influence.weight /= total;
  return influences;
}

bool CheckWeightLimits(const WeightLimits& limits, std::string& error) {
  // Written as a negated range so that NaN, which fails both comparisons, is refused too.
  if (!(limits.prune >= 0.0 && limits.prune < 1.0)) {
    std::ostringstream value;
    value << limits.prune;
    error = "bbwjob: --prune " + value.str() +
            ": expected a weight from 0 (keep every weight) to below 1";
    return false;
  }
  if (limits.maxInfluences < 1) {
    error = "bbwjob: --max-influences " + std::to_string(limits.maxInfluences) +
            ": expected at least 1 bone per vertex";
    return false;
  }
  return true;
}

}  // namespace bbw::tool
