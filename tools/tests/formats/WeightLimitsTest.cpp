// The rule every writer applies to a vertex's weights: small weights dropped, at most so many
// bones, the rest renormalised, never a vertex without a bone.
#include <gtest/gtest.h>

#include <vector>

#include "tools/formats/WeightLimits.h"

namespace bbw::tool::test {
namespace {

struct LimitCase {
  const char* name;
  // Weights come first, then the bone of each slot: {{0.6f, 0.4f, 0, 0}, {2, 1, 0, 0}} gives bone
  // 2 the weight 0.6.
  BoneWeightRecord record;
  WeightLimits limits;
  // Compared position by position, so the order of ties counts too: bone 3 sums to 0.25 + 0.25 =
  // 0.5 and fills the first slot, yet bone 1, also at 0.5, is expected before it.
  std::vector<Influence> expected;  // largest first
};

TEST(WeightLimits, PruneCapAndRenormalise) {
  const LimitCase cases[] = {
      {"kept as they are", {{0.6f, 0.4f, 0, 0}, {2, 1, 0, 0}}, {}, {{2, 0.6}, {1, 0.4}}},
      {"small weight dropped, rest renormalised",
       {{0.695f, 0.3f, 0.005f, 0}, {0, 1, 2, 0}}, {0.01, 4},
       {{0, 0.695 / 0.995}, {1, 0.3 / 0.995}}},
      {"prune 0 keeps every positive weight", {{0.995f, 0.005f, 0, 0}, {0, 1, 0, 0}}, {0.0, 4},
       {{0, 0.995}, {1, 0.005}}},
      {"capped at two bones", {{0.4f, 0.3f, 0.2f, 0.1f}, {0, 1, 2, 3}}, {0.01, 2},
       {{0, 0.4 / 0.7}, {1, 0.3 / 0.7}}},
      {"the largest survives any prune", {{0.3f, 0.35f, 0.35f, 0}, {0, 1, 2, 0}}, {0.5, 4},
       {{1, 1.0}}},
      {"a bone in two slots is summed", {{0.25f, 0.5f, 0.25f, 0}, {3, 1, 3, 0}}, {},
       {{1, 0.5}, {3, 0.5}}},
      {"a bone outside the sprite is passed over", {{0.5f, 0.5f, 0, 0}, {9, 1, 0, 0}}, {},
       {{1, 1.0}}},
      {"no usable weight: all to bone 0", {{0, 0, 0, 0}, {1, 2, 3, 0}}, {}, {{0, 1.0}}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The bone count is 4, so indices 0 to 3 are valid and the case with bone 9 lies outside.
    const std::vector<Influence> got = LimitInfluences(c.record, 4, c.limits);
    ASSERT_EQ(got.size(), c.expected.size());
    for (size_t k = 0; k < got.size(); ++k) {
      EXPECT_EQ(got[k].bone, c.expected[k].bone) << k;
      // The tolerance absorbs the rounding of the record's single-precision weights.
      EXPECT_NEAR(got[k].weight, c.expected[k].weight, 1e-7) << k;
    }
  }
}

// Tests both ends of the ranges: prune 1 and zero influences are refused, each with a message
// naming its option, while prune 0 with one influence is accepted.
TEST(WeightLimits, OutOfRangeSettingsAreNamed) {
  std::string error;
  EXPECT_FALSE(CheckWeightLimits({1.0, 4}, error));
  EXPECT_NE(error.find("--prune"), std::string::npos) << error;
  EXPECT_FALSE(CheckWeightLimits({0.01, 0}, error));
  EXPECT_NE(error.find("--max-influences"), std::string::npos) << error;
  EXPECT_TRUE(CheckWeightLimits({0.0, 1}, error));
}

}  // namespace
}  // namespace bbw::tool::test
