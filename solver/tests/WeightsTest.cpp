// The weights Tesk computes on small working meshes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <utility>

#include "solver/tests/TestMeshes.h"

namespace bbw::solver::testing {
namespace {

// Every record: finite weights in [0, 1], descending, summing to 1, unused slots (0, bone 0),
// bone indices in range, no dust (a weight that is a vanishing fraction of the largest).
void ExpectWellFormed(const std::vector<BoneWeightRecord>& records, int32_t boneCount) {
  for (size_t v = 0; v < records.size(); ++v) {
    const BoneWeightRecord& r = records[v];
    SCOPED_TRACE("vertex " + std::to_string(v));
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(std::isfinite(r.weight[k]));
      EXPECT_GE(r.weight[k], 0.0f);
      EXPECT_LE(r.weight[k], 1.0f);
      EXPECT_GE(r.boneIndex[k], 0);
      EXPECT_LT(r.boneIndex[k], boneCount);
      if (k > 0) EXPECT_GE(r.weight[k - 1], r.weight[k]);
      if (r.weight[k] == 0.0f) EXPECT_EQ(r.boneIndex[k], 0);
      if (r.weight[k] > 0.0f) EXPECT_GE(r.weight[k], 0.99e-5f * r.weight[0]);
    }
    EXPECT_NEAR(WeightSum(r), 1.0f, 1e-6f);
  }
}

TEST(WeightsTest, OneBoneGivesWeightOneToBoneZeroEverywhere) {
  const TestMesh mesh = MakeStrip(6, 3, 1, 4.0f);
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  for (const BoneWeightRecord& r : result.records) {
    EXPECT_EQ(r.weight[0], 1.0f);
    EXPECT_EQ(r.boneIndex[0], 0);
    for (int k = 1; k < 4; ++k) {
      EXPECT_EQ(r.weight[k], 0.0f);
      EXPECT_EQ(r.boneIndex[k], 0);
    }
  }
}

class StripChainTest : public ::testing::TestWithParam<int32_t> {};

// A chain of 2 or 3 bones along the middle row of a strip: the middle row's own vertices lie on
// the bones, and samples and control points are inserted as the module inserts them.
TEST_P(StripChainTest, WeightsFallMonotonicallyFromBoneToBone) {
  const int32_t boneCount = GetParam();
  const int32_t halfColumns = 10, rows = 4, rowLength = 2 * halfColumns + 1;
  const float span = 7.0f;
  const TestMesh mesh = MakeStrip(halfColumns, rows, boneCount, span);
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  ExpectWellFormed(result.records, boneCount);

  const float boneLength = 2.0f * span / static_cast<float>(boneCount);
  // Weight 1 on every bone's own vertices: the middle row inside the chain, joints excepted.
  int32_t checkedOwn = 0;
  for (int32_t i = 0; i < rowLength; ++i) {
    const int32_t v = (rows / 2) * rowLength + i;
    const float x = mesh.vertices[v].x;
    if (x < -span || x > span) continue;
    const float along = (x + span) / boneLength;
    if (std::fabs(along - std::round(along)) < 1e-4f && along > 0.5f && along < boneCount - 0.5f) {
      continue;  // a joint
    }
    const int32_t bone = std::min(boneCount - 1, static_cast<int32_t>(along));
    EXPECT_EQ(WeightOf(result.records[v], bone), 1.0f) << "x " << x;
    ++checkedOwn;
  }
  EXPECT_GE(checkedOwn, 14);

  // Along every row, each bone's weight falls away from its bone's span on both sides: towards
  // the next bones and out to the strip's ends.
  constexpr float slack = 1e-4f;
  for (int32_t j = 0; j <= rows; ++j) {
    for (int32_t bone = 0; bone < boneCount; ++bone) {
      const float start = -span + static_cast<float>(bone) * boneLength;
      const float end = start + boneLength;
      for (int32_t i = 0; i + 1 < rowLength; ++i) {
        const int32_t v = j * rowLength + i;
        const float left = WeightOf(result.records[v], bone);
        const float right = WeightOf(result.records[v + 1], bone);
        if (mesh.vertices[v + 1].x <= start) {
          EXPECT_LE(left, right + slack) << "row " << j << " bone " << bone << " at " << i;
        } else if (mesh.vertices[v].x >= end) {
          EXPECT_GE(left + slack, right) << "row " << j << " bone " << bone << " at " << i;
        }
      }
    }
  }
  // The falloff is a blend, not a step: near the first joint, on the first row, both weigh.
  const int32_t between = halfColumns + static_cast<int32_t>(std::lround(-span + boneLength));
  EXPECT_GT(WeightOf(result.records[between], 0), 0.2f);
  EXPECT_GT(WeightOf(result.records[between], 1), 0.2f);
}

INSTANTIATE_TEST_SUITE_P(TwoAndThreeBones, StripChainTest, ::testing::Values(2, 3));

// The mesh's position -> vertex map, to find mirror images.
std::map<std::pair<float, float>, int32_t> PositionIndex(const TestMesh& mesh) {
  std::map<std::pair<float, float>, int32_t> index;
  for (int32_t v = 0; v < mesh.vertexCount; ++v) {
    index[{mesh.vertices[v].x, mesh.vertices[v].y}] = v;
  }
  return index;
}

// 100,000 samples of one bone fanned into a 36-vertex mesh: every sample is a neighbour of the
// corners of its triangle, which once made the energy's fixed block hold billions of entries.
TEST(WeightsTest, ManySamplesOnOneBoneStayCheap) {
  TestMesh mesh;
  AppendCrossGrid(mesh, 3, 3, 10.0f, 0.0f, 0.0f);
  mesh.controlPoints = {{2.0f, 14.0f}, {28.0f, 16.0f}, {15.0f, 2.0f}};
  mesh.bones = {{0, 1}, {2, 0}};
  InsertBonePoints(mesh, 100000);
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  for (const BoneWeightRecord& record : result.records) {
    EXPECT_NEAR(WeightSum(record), 1.0f, 1e-5f);
  }
}

// A 20 x 4 strip with a bone along its middle and others that miss it: 0.5 above its top edge
// (within reach: a twentieth of the diagonal is about 1), and 10 above it (out of reach).
TEST(WeightsTest, ABoneJustOutsideTheMeshStillMovesIt) {
  TestMesh mesh;
  AppendCrossGrid(mesh, 20, 4, 1.0f, -10.0f, -2.0f);
  mesh.controlPoints = {{-7.0f, 0.0f}, {7.0f, 0.0f}, {3.0f, 2.5f}, {9.0f, 2.5f},
                        {-9.0f, 12.0f}, {-3.0f, 12.0f}};
  mesh.bones = {{0, 1}, {2, 3}, {4, 5}};
  InsertBonePoints(mesh, 3);
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  ExpectWellFormed(result.records, 3);
  for (int32_t v = 0; v < mesh.vertexCount; ++v) {
    const Point2 p = mesh.vertices[v];
    SCOPED_TRACE("vertex at " + std::to_string(p.x) + ", " + std::to_string(p.y));
    EXPECT_EQ(WeightOf(result.records[v], 2), 0.0f);
    if (p.y == 2.0f && p.x >= 3.0f && p.x <= 9.0f) EXPECT_GT(WeightOf(result.records[v], 1), 0.5f);
    if (p.x <= -5.0f) EXPECT_LT(WeightOf(result.records[v], 1), 0.01f);
  }

  // With only the distant bone there is nothing to hold: the solver says so.
  mesh.bones = {{4, 5}};
  EXPECT_EQ(Solve(mesh).code, 2);
}

TEST(WeightsTest, SymmetricMeshGivesSymmetricWeights) {
  // A mesh symmetric in both axes, two bones mirrored in x meeting at the centre (a free joint).
  // Nothing is inserted, so the working mesh keeps the symmetry exactly.
  TestMesh mesh;
  AppendCrossGrid(mesh, 12, 6, 1.0f, -6.0f, -3.0f);
  mesh.controlPoints = {{-4.0f, 0.0f}, {0.0f, 0.0f}, {4.0f, 0.0f}};
  mesh.bones = {{0, 1}, {1, 2}};
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  ExpectWellFormed(result.records, 2);
  const auto index = PositionIndex(mesh);
  for (int32_t v = 0; v < mesh.vertexCount; ++v) {
    const Point2 p = mesh.vertices[v];
    const int32_t mirrorX = index.at({-p.x, p.y});
    const int32_t mirrorY = index.at({p.x, -p.y});
    for (int32_t bone = 0; bone < 2; ++bone) {
      EXPECT_NEAR(WeightOf(result.records[v], bone), WeightOf(result.records[mirrorX], 1 - bone),
                  1e-4f)
          << "(" << p.x << ", " << p.y << ")";
      EXPECT_NEAR(WeightOf(result.records[v], bone), WeightOf(result.records[mirrorY], bone), 1e-4f)
          << "(" << p.x << ", " << p.y << ")";
    }
  }
  // The joint lies on both bones, so it is left free and blends them equally.
  const int32_t joint = index.at({0.0f, 0.0f});
  EXPECT_NEAR(WeightOf(result.records[joint], 0), 0.5f, 1e-4f);
  EXPECT_NEAR(WeightOf(result.records[joint], 1), 0.5f, 1e-4f);
}

TEST(WeightsTest, WeightsStayWithinBoundsBeyondAnotherBone) {
  // Three parallel bones across a square: beyond the middle bone the unconstrained minimiser of
  // the first bone's energy overshoots below 0 (see BoundedQuadraticProgramTest for the
  // comparison with clamping). The bounded solution holds the whole region at exactly 0.
  TestMesh mesh;
  AppendCrossGrid(mesh, 12, 12, 1.0f, -6.0f, -6.0f);
  mesh.controlPoints = {{-4.0f, -5.0f}, {-4.0f, 5.0f}, {0.0f, -5.0f},
                        {0.0f, 5.0f},   {4.0f, -5.0f}, {4.0f, 5.0f}};
  mesh.bones = {{0, 1}, {2, 3}, {4, 5}};
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  ExpectWellFormed(result.records, 3);
  // Beyond the middle bone, the first bone's weight is exactly 0 on a whole band of vertices: the
  // bound holds there as a constraint of the solution.
  const auto index = PositionIndex(mesh);
  for (float y = -6.0f; y <= 6.0f; y += 1.0f) {
    EXPECT_EQ(WeightOf(result.records[index.at({4.0f, y})], 0), 0.0f);
    EXPECT_EQ(WeightOf(result.records[index.at({5.0f, y})], 0), 0.0f);
  }
  // Between the first two bones the first bone's weight falls smoothly from 1 to 0.
  const float w = WeightOf(result.records[index.at({-2.0f, 1.0f})], 0);
  EXPECT_GT(w, 0.3f);
  EXPECT_LT(w, 0.7f);
}

TEST(WeightsTest, DegenerateOverlappingAndUnusedTrianglesGiveFiniteWeights) {
  TestMesh mesh = MakeStrip(5, 2, 2, 4.0f, 4);
  const int32_t own = mesh.vertexCount;
  // Zero-area triangles: a repeated corner, three collinear corners, and a fan over a point
  // inserted exactly on an edge.
  mesh.indices.insert(mesh.indices.end(), {0, 0, 1, 0, 1, 2});
  const int32_t onEdge = InsertPoint(mesh, Point2{-2.5f, -1.0f});
  ASSERT_GE(onEdge, 0);
  // An exact duplicate of a triangle, one with the opposite winding, and one that overlaps two
  // cells.
  mesh.indices.insert(mesh.indices.end(),
                      {mesh.indices[0], mesh.indices[1], mesh.indices[2], mesh.indices[5],
                       mesh.indices[4], mesh.indices[3], 0, 3, 3 + 2 * 11});
  // A control point on a mesh vertex: a duplicate vertex with two zero-area fan triangles.
  mesh.controlPoints.push_back(mesh.vertices[13]);
  InsertPoint(mesh, mesh.vertices[13]);
  // Unused vertices among the mesh's own: one far from the mesh, one inside it.
  mesh.vertices.insert(mesh.vertices.begin() + own, {Point2{40.0f, 3.0f}, Point2{0.25f, 0.75f}});
  for (int32_t& index : mesh.indices) {
    if (index >= own) index += 2;
  }
  mesh.vertexCount = own + 2;

  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  ExpectWellFormed(result.records, 2);
  // An unused vertex takes the record of the nearest vertex that has weights.
  for (int32_t unused : {own, own + 1}) {
    int32_t nearest = -1;
    float best = 0.0f;
    for (int32_t v = 0; v < own; ++v) {
      const float dx = mesh.vertices[v].x - mesh.vertices[unused].x;
      const float dy = mesh.vertices[v].y - mesh.vertices[unused].y;
      if (nearest < 0 || dx * dx + dy * dy < best) {
        nearest = v;
        best = dx * dx + dy * dy;
      }
    }
    for (int32_t bone = 0; bone < 2; ++bone) {
      EXPECT_EQ(WeightOf(result.records[unused], bone), WeightOf(result.records[nearest], bone));
    }
  }
  // The far vertex lies beyond the second bone's end: the second bone dominates there.
  EXPECT_GT(WeightOf(result.records[own], 1), 0.99f);
}

TEST(WeightsTest, PartWithoutBoneVerticesGetsWeightsFromTheDistanceToTheBones) {
  // Two separate strips; the bones lie over the left one only.
  TestMesh mesh;
  AppendCrossGrid(mesh, 8, 2, 1.0f, -4.0f, -1.0f);
  const int32_t rightFirst = static_cast<int32_t>(mesh.vertices.size());
  AppendCrossGrid(mesh, 4, 4, 1.0f, 6.0f, -6.0f);
  mesh.controlPoints = {{-3.0f, 0.0f}, {0.0f, 0.0f}, {3.0f, 0.0f}};
  mesh.bones = {{0, 1}, {1, 2}};
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  ExpectWellFormed(result.records, 2);
  // Every vertex of the right part is nearer to the second bone, so that bone weighs more; both
  // bones weigh, in the ratio of the inverse squared distances to their segments.
  for (int32_t v = rightFirst; v < mesh.vertexCount; ++v) {
    const BoneWeightRecord& r = result.records[v];
    const Point2 p = mesh.vertices[v];
    const float d0 = std::hypot(p.x - 0.0f, p.y), d1 = std::hypot(p.x - 3.0f, p.y);
    EXPECT_GT(WeightOf(r, 1), WeightOf(r, 0));
    EXPECT_NEAR(WeightOf(r, 0), d1 * d1 / (d0 * d0 + d1 * d1), 1e-5f) << p.x << ", " << p.y;
  }
}

TEST(WeightsTest, WeightsDoNotDependOnWhereTheSpriteSitsOrItsSize) {
  // The same strip far from the origin, and scaled by powers of two, so that every position of
  // the mesh is exact and only the frame differs (the bone samples are still computed in single
  // precision at the new place). Offsets and scales that round the grid itself would make the
  // module's point insertion resolve the coincident points differently: another mesh.
  struct Placement {
    float scale, dx, dy;
  };
  const TestMesh reference = MakeStrip(8, 4, 3, 6.0f);
  const SolveResult expected = Solve(reference);
  ASSERT_EQ(expected.code, 0);
  for (const Placement& placement :
       {Placement{1.0f, 4096.0f, -8192.0f}, Placement{64.0f, 0.0f, 0.0f},
        Placement{1.0f / 1024.0f, -3.0f, 5.0f}}) {
    TestMesh mesh;
    AppendCrossGrid(mesh, 16, 4, placement.scale, placement.dx - 8.0f * placement.scale,
                    placement.dy - 2.0f * placement.scale);
    for (int32_t k = 0; k <= 3; ++k) {
      mesh.controlPoints.push_back(
          Point2{placement.dx + placement.scale * (-6.0f + 4.0f * k), placement.dy});
    }
    mesh.bones = reference.bones;
    InsertBonePoints(mesh, 3);
    const SolveResult moved = Solve(mesh);
    ASSERT_EQ(moved.code, 0) << placement.scale;
    ASSERT_EQ(moved.records.size(), expected.records.size());
    for (size_t v = 0; v < expected.records.size(); ++v) {
      for (int32_t bone = 0; bone < 3; ++bone) {
        EXPECT_NEAR(WeightOf(moved.records[v], bone), WeightOf(expected.records[v], bone), 1e-4f)
            << "scale " << placement.scale << " vertex " << v;
      }
    }
  }
}

TEST(WeightsTest, IterationLimitIsHonouredAndDefaultsBelowOne) {
  TestMesh mesh;
  AppendCrossGrid(mesh, 12, 12, 1.0f, -6.0f, -6.0f);
  mesh.controlPoints = {{-4.0f, -5.0f}, {-4.0f, 5.0f}, {0.0f, -5.0f},
                        {0.0f, 5.0f},   {4.0f, -5.0f}, {4.0f, 5.0f}};
  mesh.bones = {{0, 1}, {2, 3}, {4, 5}};
  const SolveResult byDefault = Solve(mesh, 0);
  const SolveResult negative = Solve(mesh, -7);
  const SolveResult explicitDefault = Solve(mesh, 100);
  const SolveResult oneStep = Solve(mesh, 1);
  for (const SolveResult* r : {&byDefault, &negative, &explicitDefault, &oneStep}) {
    ASSERT_EQ(r->code, 0);
    ExpectWellFormed(r->records, 3);
  }
  auto same = [](const SolveResult& a, const SolveResult& b) {
    return std::memcmp(a.records.data(), b.records.data(),
                       a.records.size() * sizeof(BoneWeightRecord)) == 0;
  };
  EXPECT_TRUE(same(byDefault, negative));
  EXPECT_TRUE(same(byDefault, explicitDefault));
  // One step of the bound loop is not enough for this problem: its result differs.
  EXPECT_FALSE(same(byDefault, oneStep));
}

TEST(WeightsTest, AuxiliaryDataIsIgnored) {
  const TestMesh mesh = MakeStrip(4, 2, 2, 3.0f);
  const SolveResult plain = Solve(mesh);
  std::vector<BoneWeightRecord> records(static_cast<size_t>(mesh.vertexCount));
  const int64_t auxiliary[3] = {-1, 0x7FF8000000000000, 42};
  const int32_t code = Tesk(0, mesh.vertices.data(), static_cast<int32_t>(mesh.vertices.size()),
                            mesh.vertexCount, mesh.indices.data(),
                            static_cast<int32_t>(mesh.indices.size()), mesh.controlPoints.data(),
                            static_cast<int32_t>(mesh.controlPoints.size()), mesh.bones.data(),
                            static_cast<int32_t>(mesh.bones.size()), auxiliary, 3, records.data());
  ASSERT_EQ(code, 0);
  ASSERT_EQ(plain.code, 0);
  EXPECT_EQ(std::memcmp(records.data(), plain.records.data(), records.size() * sizeof(records[0])),
            0);
}

}  // namespace
}  // namespace bbw::solver::testing
