// The mesh operators and the small operations around the solve.
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <random>
#include <vector>

#include "solver/BilaplacianSystem.h"
#include "solver/BoneVertices.h"
#include "solver/ConnectedComponents.h"
#include "solver/CotangentLaplacian.h"
#include "solver/DistanceWeights.h"
#include "solver/FoldedTriangles.h"
#include "solver/MassMatrix.h"
#include "solver/MeshFrame.h"
#include "solver/NearestVertices.h"
#include "solver/TopFourWeights.h"
#include "solver/UsableTriangles.h"

namespace bbw::solver {
namespace {

TEST(CotangentLaplacianTest, RightTriangleHasTheKnownCotangentWeights) {
  // Right angle at 0, 45 degrees at 1 and 2: the edge facing the right angle has cot 0, the two
  // legs cot 1, so each leg gets weight 1/2.
  const std::vector<Vec2> positions = {{0, 0}, {1, 0}, {0, 1}};
  const Eigen::MatrixXd k =
      Eigen::MatrixXd(CotangentLaplacian(positions, 3, {Triangle{{0, 1, 2}}}));
  Eigen::MatrixXd expected(3, 3);
  expected << 1.0, -0.5, -0.5, -0.5, 0.5, 0.0, -0.5, 0.0, 0.5;
  EXPECT_LT((k - expected).cwiseAbs().maxCoeff(), 1e-15);
}

TEST(CotangentLaplacianTest, EnergyOfALinearFunctionIsAreaTimesSquaredGradient) {
  // A square of two triangles of opposite winding, an obtuse triangle beside it, and a triangle
  // laid twice over one of them: the energy is the sum over all triangles, overlaps included.
  const std::vector<Vec2> positions = {{0, 0}, {2, 0}, {2, 2}, {0, 2}, {3, 1}};
  const std::vector<Triangle> triangles = {{{0, 1, 2}}, {{0, 3, 2}}, {{1, 4, 2}}, {{2, 1, 0}}};
  const SparseMatrix k = CotangentLaplacian(positions, 5, triangles);
  Eigen::VectorXd f(5);
  for (int i = 0; i < 5; ++i) f[i] = 3.0 * positions[i].x - 2.0 * positions[i].y + 1.0;
  double area = 0.0;
  for (const Triangle& t : triangles) {
    area +=
        0.5 * DoubleArea(positions[t.corner[0]], positions[t.corner[1]], positions[t.corner[2]]);
  }
  EXPECT_NEAR(f.dot(k * f), area * (9.0 + 4.0), 1e-12);
  // Symmetric, rows summing to zero.
  const Eigen::MatrixXd dense(k);
  EXPECT_LT((dense - dense.transpose()).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_LT((dense * Eigen::VectorXd::Ones(5)).cwiseAbs().maxCoeff(), 1e-14);
}

TEST(CotangentLaplacianTest, WindingDoesNotMatter) {
  const std::vector<Vec2> positions = {{0, 0}, {3, 0.5}, {1, 2}};
  const Eigen::MatrixXd forward(CotangentLaplacian(positions, 3, {Triangle{{0, 1, 2}}}));
  const Eigen::MatrixXd backward(CotangentLaplacian(positions, 3, {Triangle{{2, 1, 0}}}));
  EXPECT_LT((forward - backward).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_GT(forward(0, 0), 0.0);
}

TEST(MassMatrixTest, EachCornerGetsAThirdOfTheAreaAndUnreachedVerticesNone) {
  const std::vector<Vec2> positions = {{0, 0}, {2, 0}, {0, 3}, {2, 3}, {9, 9}};
  const Eigen::VectorXd mass =
      MassMatrix(positions, 5, {Triangle{{0, 1, 2}}, Triangle{{1, 3, 2}}, Triangle{{0, 2, 1}}});
  EXPECT_NEAR(mass[0], 2.0 * 3.0 / 3.0, 1e-15);  // in two triangles of area 3
  EXPECT_NEAR(mass[3], 1.0, 1e-15);
  EXPECT_NEAR(mass.sum(), 9.0, 1e-14);
  EXPECT_EQ(mass[4], 0.0);
}

struct MixedMassCase {
  const char* name;
  std::vector<Vec2> corners;
  double expected[3];
};

// Known shares: the right corner of a right triangle gets a quarter of the legs' product (its
// Voronoi area, which the obtuse rule also gives at exactly 90 degrees); an obtuse triangle gives
// half its area to the obtuse corner; an acute one the areas cut off by the edges' perpendicular
// bisectors, which meet at its circumcentre.
TEST(MassMatrixTest, MixedVoronoiMassHasTheKnownShares) {
  const std::vector<MixedMassCase> cases = {
      {"right angle at the first corner", {{0, 0}, {2, 0}, {0, 2}}, {1.0, 0.5, 0.5}},
      {"right angle, reversed winding", {{0, 2}, {2, 0}, {0, 0}}, {0.5, 0.5, 1.0}},
      {"obtuse at the apex", {{0, 0}, {4, 0}, {2, 1}}, {0.5, 0.5, 1.0}},
      {"sliver, obtuse at the raised midpoint", {{0, 0}, {8, 0}, {4, 0.375}}, {0.375, 0.375, 0.75}},
      // Circumcentre (2, 5/6): corner 0's part is the kite (0,0), (2,0), (2,5/6), (1,1.5).
      {"acute", {{0, 0}, {4, 0}, {2, 3}}, {23.0 / 12.0, 23.0 / 12.0, 13.0 / 6.0}},
  };
  for (const MixedMassCase& c : cases) {
    const Eigen::VectorXd mass = MixedVoronoiMassMatrix(c.corners, 4, {Triangle{{0, 1, 2}}});
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(mass[k], c.expected[k], 1e-14) << c.name << " " << k;
    EXPECT_NEAR(mass.sum(), 0.5 * DoubleArea(c.corners[0], c.corners[1], c.corners[2]), 1e-14)
        << c.name;
    EXPECT_EQ(mass[3], 0.0) << c.name;
  }
}

struct UsableCase {
  const char* name;
  std::vector<Vec2> corners;
  double resolution;
  bool usable;
};

// The system assembled from the free rows alone equals the blocks of the whole product
// K diag(1/m) K, on a mesh where samples fanned into one triangle make its corners neighbours of
// many fixed vertices, with an excluded vertex and fixed vertices of two labels.
TEST(BilaplacianSystemTest, MatchesTheBlocksOfTheWholeProduct) {
  std::vector<Vec2> positions = {{0, 0}, {4, 0}, {4, 3}, {0, 3}, {9, 9}};
  std::vector<Triangle> triangles = {{{0, 1, 2}}, {{0, 2, 3}}};
  std::vector<VertexRole> roles = {VertexRole::Free, VertexRole::Free, VertexRole::Free,
                                   VertexRole::Free, VertexRole::Excluded};
  std::vector<int32_t> label(5, -1);
  for (int32_t k = 0; k < 12; ++k) {
    const int32_t v = static_cast<int32_t>(positions.size());
    positions.push_back({0.5 + 0.25 * k, 0.2 + 0.12 * k});
    triangles.push_back({{0, 1, v}});
    triangles.push_back({{1, 2, v}});
    triangles.push_back({{2, 0, v}});
    roles.push_back(VertexRole::Fixed);
    label.push_back(k < 7 ? 0 : 1);
  }
  const int32_t n = static_cast<int32_t>(positions.size());
  const SparseMatrix k = CotangentLaplacian(positions, n, triangles);
  const Eigen::VectorXd m = MassMatrix(positions, n, triangles);
  const BilaplacianSystem system = AssembleBilaplacianSystem(k, m, roles, label, 2);

  Eigen::VectorXd inverseMass = Eigen::VectorXd::Zero(n);
  for (int32_t v = 0; v < n; ++v) inverseMass[v] = roles[v] == VertexRole::Excluded ? 0 : 1 / m[v];
  const Eigen::MatrixXd q = Eigen::MatrixXd(k) * inverseMass.asDiagonal() * Eigen::MatrixXd(k);
  ASSERT_EQ(system.freeVertices, (std::vector<int32_t>{0, 1, 2, 3}));
  ASSERT_EQ(system.fixedVertices.size(), 12u);
  const Eigen::MatrixXd freeBlock(system.freeBlock);
  for (int32_t r = 0; r < 4; ++r) {
    for (int32_t c = 0; c < 4; ++c) EXPECT_NEAR(freeBlock(r, c), q(r, c), 1e-9 * q.norm());
    for (int32_t l = 0; l < 2; ++l) {
      double expected = 0;
      for (int32_t v = 5; v < n; ++v) expected += label[v] == l ? q(r, v) : 0.0;
      EXPECT_NEAR(system.linear(r, l), expected, 1e-9 * q.norm()) << r << ", " << l;
    }
  }
}

// The columns are made on several threads: the system has the same bits on any number of them,
// and still equals the whole product's blocks (a grid large enough for several tasks, with a
// fixed row of two labels and an excluded corner).
TEST(BilaplacianSystemTest, SameBitsOnAnyThreads) {
  constexpr int32_t side = 30;
  std::vector<Vec2> positions;
  std::vector<Triangle> triangles;
  for (int32_t y = 0; y < side; ++y) {
    for (int32_t x = 0; x < side; ++x) positions.push_back({x + 0.1 * std::sin(x * y), 1.0 * y});
  }
  for (int32_t y = 0; y + 1 < side; ++y) {
    for (int32_t x = 0; x + 1 < side; ++x) {
      const int32_t v = y * side + x;
      triangles.push_back({{v, v + 1, v + side + 1}});
      triangles.push_back({{v, v + side + 1, v + side}});
    }
  }
  const int32_t n = side * side;
  std::vector<VertexRole> roles(n, VertexRole::Free);
  std::vector<int32_t> label(n, -1);
  for (int32_t x = 0; x < side; ++x) {
    roles[10 * side + x] = VertexRole::Fixed;
    label[10 * side + x] = x < side / 2 ? 0 : 1;
  }
  roles[n - 1] = VertexRole::Excluded;
  const SparseMatrix k = CotangentLaplacian(positions, n, triangles);
  const Eigen::VectorXd m = MassMatrix(positions, n, triangles);
  const BilaplacianSystem one = AssembleBilaplacianSystem(k, m, roles, label, 2, 1);
  for (int32_t threads : {2, 5}) {
    const BilaplacianSystem many = AssembleBilaplacianSystem(k, m, roles, label, 2, threads);
    ASSERT_EQ(many.freeBlock.nonZeros(), one.freeBlock.nonZeros());
    const size_t entries = static_cast<size_t>(one.freeBlock.nonZeros());
    EXPECT_EQ(std::memcmp(many.freeBlock.outerIndexPtr(), one.freeBlock.outerIndexPtr(),
                          sizeof(int) * static_cast<size_t>(one.freeBlock.cols() + 1)),
              0);
    EXPECT_EQ(std::memcmp(many.freeBlock.innerIndexPtr(), one.freeBlock.innerIndexPtr(),
                          sizeof(int) * entries),
              0);
    EXPECT_EQ(std::memcmp(many.freeBlock.valuePtr(), one.freeBlock.valuePtr(),
                          sizeof(double) * entries),
              0);
    EXPECT_EQ(std::memcmp(many.linear.data(), one.linear.data(),
                          sizeof(double) * static_cast<size_t>(one.linear.size())),
              0);
  }
  Eigen::VectorXd inverseMass = Eigen::VectorXd::Zero(n);
  for (int32_t v = 0; v < n; ++v) inverseMass[v] = roles[v] == VertexRole::Excluded ? 0 : 1 / m[v];
  const Eigen::MatrixXd q = Eigen::MatrixXd(k) * inverseMass.asDiagonal() * Eigen::MatrixXd(k);
  const Eigen::MatrixXd freeBlock(one.freeBlock);
  const double tolerance = 1e-12 * q.norm();
  for (int32_t c = 0; c < static_cast<int32_t>(one.freeVertices.size()); ++c) {
    for (int32_t r = 0; r < static_cast<int32_t>(one.freeVertices.size()); ++r) {
      ASSERT_NEAR(freeBlock(r, c), q(one.freeVertices[r], one.freeVertices[c]), tolerance);
    }
    for (int32_t l = 0; l < 2; ++l) {
      double expected = 0;
      for (int32_t v : one.fixedVertices) expected += label[v] == l ? q(one.freeVertices[c], v) : 0;
      ASSERT_NEAR(one.linear(c, l), expected, tolerance) << c << ", " << l;
    }
  }
}

// The triangles as sets of corners, in order, for comparing what UnfoldTriangles kept.
std::vector<std::array<int32_t, 3>> CornerSets(const std::vector<Triangle>& triangles) {
  std::vector<std::array<int32_t, 3>> sets;
  for (const Triangle& t : triangles) {
    std::array<int32_t, 3> corners = {t.corner[0], t.corner[1], t.corner[2]};
    std::sort(corners.begin(), corners.end());
    sets.push_back(corners);
  }
  std::sort(sets.begin(), sets.end());
  return sets;
}

// (0, 1, 2) is a = (0, 0), b = (2, 0), c = (0, 2), split as the module splits at a vertex on the
// line of ab: (a, q, c) and (q, b, c), q = 3 beyond b, 4 between a and b, 5 farther still.
// Vertex 6 is a point inserted into a triangle, with a fan of three; the mesh's own vertices are
// 0 to 5.
TEST(UnfoldTrianglesTest, PutsBackTrianglesFoldedAboutAFarVertexAndKeepsTJunctions) {
  const std::vector<Vec2> positions = {{0, 0}, {2, 0}, {0, 2}, {5, 0},
                                       {1, 0}, {7, 0}, {0.5, 0.5}};
  using Sets = std::vector<std::array<int32_t, 3>>;
  const struct {
    const char* name;
    std::vector<Triangle> triangles;
    Sets expected;
  } cases[] = {
      {"folded about a vertex beyond b", {{{0, 3, 2}}, {{3, 1, 2}}}, {{0, 1, 2}}},
      {"split at a vertex between a and b", {{{0, 4, 2}}, {{4, 1, 2}}}, {{0, 2, 4}, {1, 2, 4}}},
      {"folded twice: (a, q, c) split again beyond q", {{{0, 5, 2}}, {{5, 3, 2}}, {{3, 1, 2}}},
       {{0, 1, 2}}},
      {"two neighbours of one winding", {{{0, 1, 2}}, {{1, 3, 2}}}, {{0, 1, 2}, {1, 2, 3}}},
      {"a fan in the folded half moves into the triangle put back",
       {{{0, 3, 2}}, {{3, 1, 2}}, {{0, 3, 6}}, {{3, 2, 6}}, {{2, 0, 6}}},
       {{0, 1, 2}, {0, 1, 6}, {0, 2, 6}, {1, 2, 6}}},
      {"a fan in a kept triangle stays", {{{0, 1, 2}}, {{0, 1, 6}}, {{1, 2, 6}}, {{2, 0, 6}}},
       {{0, 1, 2}, {0, 1, 6}, {0, 2, 6}, {1, 2, 6}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CornerSets(UnfoldTriangles(positions, c.triangles, 6, 1e-9)), c.expected) << c.name;
  }
}

TEST(UsableTrianglesTest, KeepsProperTrianglesAndDropsDegenerateOnes) {
  const std::vector<UsableCase> cases = {
      {"regular", {{0, 0}, {1, 0}, {0, 1}}, 1e-8, true},
      {"clockwise", {{0, 0}, {0, 1}, {1, 0}}, 1e-8, true},
      {"collinear", {{0, 0}, {1, 0}, {2, 0}}, 1e-8, false},
      {"coincident corners", {{0.5, 0.5}, {0.5, 0.5}, {1, 0}}, 1e-8, false},
      {"all corners equal", {{0.5, 0.5}, {0.5, 0.5}, {0.5, 0.5}}, 1e-8, false},
      {"sliver below shape tolerance", {{0, 0}, {1, 0}, {0.5, 0.5e-4}}, 1e-12, false},
      {"sliver above shape tolerance", {{0, 0}, {1, 0}, {0.5, 2e-4}}, 1e-12, true},
      {"tiny but well shaped", {{0, 0}, {1e-6, 0}, {0, 1e-6}}, 1e-12, true},
      {"height within coordinate noise", {{0, 0}, {1e-3, 0}, {0, 1e-6}}, 1e-7, false},
  };
  for (const UsableCase& c : cases) {
    const int32_t indices[3] = {0, 1, 2};
    const std::vector<Triangle> kept = UsableTriangles(c.corners, indices, 3, c.resolution);
    EXPECT_EQ(kept.size(), c.usable ? 1u : 0u) << c.name;
  }
  // A repeated index is zero area whatever the positions.
  const std::vector<Vec2> positions = {{0, 0}, {1, 0}, {0, 1}};
  const int32_t repeated[6] = {0, 1, 1, 2, 0, 1};
  const std::vector<Triangle> kept = UsableTriangles(positions, repeated, 6, 1e-8);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].corner[0], 2);
}

TEST(MeshFrameTest, MapsTheBoundingBoxOntoAUnitDiagonalAroundTheOrigin) {
  const Point2 vertices[3] = {{1000.0f, 2000.0f}, {1030.0f, 2000.0f}, {1000.0f, 2040.0f}};
  const Point2 controls[2] = {{1010.0f, 2010.0f}, {5000.0f, 0.0f}};
  const BoneEdge bone{0, 1};
  const MeshFrame frame = MakeMeshFrame(vertices, 3, controls, &bone, 1);
  const std::vector<Vec2> p = ToFrame(frame, vertices, 3);
  EXPECT_NEAR(std::hypot(p[1].x - p[2].x, p[1].y - p[2].y), 1.0, 1e-12);
  EXPECT_NEAR(p[1].x + p[0].x, 0.0, 1e-12);
  EXPECT_NEAR(p[2].y + p[0].y, 0.0, 1e-12);
  // Resolution: float spacing at the largest magnitude (5000, from a bone's control point), in
  // frame units (the diagonal is 50).
  EXPECT_NEAR(frame.resolution, 5000.0 * 1.1920928955078125e-7 / 50.0, 1e-15);
}

TEST(ConnectedComponentsTest, LabelsPartsByTheirLowestVertexAndMarksUnreachedVertices) {
  // Part {1, 2, 3, 4} (two triangles sharing vertex 3), part {0, 5, 6}, vertex 7 in no triangle.
  const std::vector<Triangle> triangles = {{{3, 4, 2}}, {{6, 5, 0}}, {{1, 3, 2}}};
  int32_t count = 0;
  const std::vector<int32_t> component = ConnectedComponents(8, triangles, count);
  EXPECT_EQ(count, 2);
  const std::vector<int32_t> expected = {0, 1, 1, 1, 1, 0, 0, NoComponent};
  EXPECT_EQ(component, expected);
}

TEST(BoneVerticesTest, FindsEachVertexsBoneByPosition) {
  const std::vector<Segment> bones = {{{0, 0}, {1, 0}}, {{1, 0}, {1, 1}}, {{3, 3}, {3, 3}}};
  const double tolerance = 1e-5;
  struct Case {
    Vec2 point;
    int32_t bone;
  };
  const std::vector<Case> cases = {
      {{0.5, 0.0}, 0},             // interior of a segment
      {{0.0, 0.0}, 0},             // end point
      {{0.5, 0.9e-5}, 0},          // within the tolerance
      {{0.5, 1.1e-5}, NoBone},     // just outside it
      {{-2e-5, 0.0}, NoBone},      // on the line, beyond the end
      {{1.0, 0.0}, SeveralBones},  // the joint of bones 0 and 1
      {{1.0, 0.5}, 1},
      {{3.0, 3.0 + 0.5e-5}, 2},  // a bone whose ends coincide
  };
  std::vector<Vec2> points;
  for (const Case& c : cases) points.push_back(c.point);
  const std::vector<int32_t> found = BoneVertices(points, bones, tolerance);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(found[i], cases[i].bone) << "case " << i;
  // The tolerance grows with the coordinates' single-precision noise.
  EXPECT_EQ(BoneTolerance(1e-9), BoneToleranceRelative);
  EXPECT_EQ(BoneTolerance(1e-5), BoneToleranceNoiseFactor * 1e-5);
}

TEST(NearestVerticesTest, AgreesWithExhaustiveSearch) {
  std::mt19937 random(7);
  std::uniform_real_distribution<double> coordinate(-1.0, 1.0);
  std::vector<Vec2> sources(300), queries(200);
  for (Vec2& s : sources) s = {coordinate(random), coordinate(random)};
  for (Vec2& q : queries) q = {coordinate(random), coordinate(random)};
  // Exact ties: a query equidistant from sources 10 and 20 must take 10.
  sources[10] = {0.25, 0.5};
  sources[20] = {0.75, 0.5};
  queries[0] = {0.5, 0.5};
  for (size_t s = 0; s < sources.size(); ++s) {
    if (s != 10 && s != 20 && std::hypot(sources[s].x - 0.5, sources[s].y - 0.5) <= 0.25) {
      sources[s].x += 2.0;  // keep the tie the nearest
    }
  }
  const std::vector<int32_t> nearest = NearestVertices(sources, queries);
  EXPECT_EQ(nearest[0], 10);
  for (size_t q = 0; q < queries.size(); ++q) {
    int32_t best = -1;
    double bestDistance = 0.0;
    for (size_t s = 0; s < sources.size(); ++s) {
      const double dx = sources[s].x - queries[q].x, dy = sources[s].y - queries[q].y;
      if (best < 0 || dx * dx + dy * dy < bestDistance) {
        best = static_cast<int32_t>(s);
        bestDistance = dx * dx + dy * dy;
      }
    }
    EXPECT_EQ(nearest[q], best) << "query " << q;
  }
  EXPECT_EQ(NearestVertices({}, queries)[5], -1);
}

struct TopFourCase {
  const char* name;
  std::vector<double> weights;
  bool written;
  float expectedWeight[4];
  int32_t expectedBone[4];
};

TEST(TopFourWeightsTest, SelectsNormalisesAndOrders) {
  const std::vector<TopFourCase> cases = {
      {"one bone", {0.3}, true, {1, 0, 0, 0}, {0, 0, 0, 0}},
      {"two of five", {0, 0.25, 0, 0.75, 0}, true, {0.75f, 0.25f, 0, 0}, {3, 1, 0, 0}},
      {"top four of six",
       {0.1, 0.05, 0.3, 0.2, 0.2, 0.15},
       true,
       {0.3f / 0.85f, 0.2f / 0.85f, 0.2f / 0.85f, 0.15f / 0.85f},
       {2, 3, 4, 5}},
      {"ties keep the lower bone first",
       {0.5, 0.5, 0.5, 0.5, 0.5},
       true,
       {0.25f, 0.25f, 0.25f, 0.25f},
       {0, 1, 2, 3}},
      {"negative weights are not used",
       {-0.5, 0.2, 0, 0.2},
       true,
       {0.5f, 0.5f, 0, 0},
       {1, 3, 0, 0}},
      {"dust beside real weights is dropped",
       {0.6, 1e-12, 0.4, 3e-6},
       true,
       {0.6f, 0.4f, 0, 0},
       {0, 2, 0, 0}},
      {"the largest weight stays, however small", {0, 1e-12, 1e-18}, true, {1, 0, 0, 0},
       {1, 0, 0, 0}},
      {"nothing positive", {0, 0, -0.0}, false, {}, {}},
      {"not finite", {0.5, std::nan("")}, false, {}, {}},
  };
  for (const TopFourCase& c : cases) {
    BoneWeightRecord record{};
    record.boneIndex[0] = 77;
    const bool written =
        TopFourWeights(c.weights.data(), static_cast<int32_t>(c.weights.size()), record);
    EXPECT_EQ(written, c.written) << c.name;
    if (!c.written) {
      EXPECT_EQ(record.boneIndex[0], 77) << c.name;  // untouched
      continue;
    }
    for (int k = 0; k < 4; ++k) {
      EXPECT_NEAR(record.weight[k], c.expectedWeight[k], 1e-7f) << c.name << " slot " << k;
      EXPECT_EQ(record.boneIndex[k], c.expectedBone[k]) << c.name << " slot " << k;
    }
  }
  const BoneWeightRecord fallback = DefaultRecord();
  EXPECT_EQ(fallback.weight[0], 1.0f);
  EXPECT_EQ(fallback.weight[1] + fallback.weight[2] + fallback.weight[3], 0.0f);
}

TEST(DistanceWeightsTest, FollowTheInverseSquaredDistance) {
  const std::vector<Segment> bones = {{{0, 0}, {1, 0}}, {{0, 1}, {1, 1}}, {{5, 5}, {5, 6}}};
  double w[3];
  DistanceWeights(Vec2{0.5, 0.25}, bones, w);
  const double inverse[3] = {1 / 0.0625, 1 / 0.5625, 1 / (4.5 * 4.5 + 4.75 * 4.75)};
  const double total = inverse[0] + inverse[1] + inverse[2];
  for (int b = 0; b < 3; ++b) EXPECT_NEAR(w[b], inverse[b] / total, 1e-9);
  // On a bone, nearly all of the weight; on a joint of two, half each.
  DistanceWeights(Vec2{0.5, 0.0}, bones, w);
  EXPECT_GT(w[0], 1.0 - 1e-9);
  const std::vector<Segment> chain = {{{0, 0}, {1, 0}}, {{1, 0}, {2, 0}}};
  double pair[2];
  DistanceWeights(Vec2{1.0, 0.0}, chain, pair);
  EXPECT_NEAR(pair[0], 0.5, 1e-12);
  EXPECT_NEAR(pair[1], 0.5, 1e-12);
}

}  // namespace
}  // namespace bbw::solver
