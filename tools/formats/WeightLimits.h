// The weights that a format receives for one vertex: the record's slots with small weights
// dropped and at most so many bones kept, renormalised to sum to 1.
//
// From the record's four slots, those whose bone is one of the sprite's and whose weight is
// positive and finite are taken, a bone named in two slots getting their sum; they are ordered
// by weight (the lower bone index first on a tie), cut to `maxInfluences`, and every weight below
// `prune` (as a share of the vertex's whole weight) is dropped, except the largest, so that no vertex is ever left without a bone. The
// rest are divided by their sum. A record with no usable weight at all gives all the weight to
// bone 0, the module's own fallback record.
//
// Every writer uses the same rule, so a vertex has the same bones in every format.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "module/Records.h"

namespace bbw::tool {

struct WeightLimits {
  double prune = 0.01;        // weights below it are dropped (0 keeps every positive weight)
  int32_t maxInfluences = 4;  // bones kept per vertex, from 1
};

struct Influence {
  int32_t bone = 0;
  double weight = 0.0;
};

// At least one and at most min(maxInfluences, 4) influences, largest first, summing to 1.
std::vector<Influence> LimitInfluences(const BoneWeightRecord& record, int32_t boneCount,
                                       const WeightLimits& limits);

// Checks the user's values: `prune` in [0, 1), `maxInfluences` from 1. Returns false with
// `error` naming the option.
bool CheckWeightLimits(const WeightLimits& limits, std::string& error);

}  // namespace bbw::tool
