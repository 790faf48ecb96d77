// The four-lane tests of TriangleLanes.h and the stages that use them give, bit for bit, what the
// one-at-a-time computations give, under every rounding direction.
//
// The references here take one triangle at a time, step by step as the stage headers describe
// them. The whole file is compiled with floating-point environment access on, so that its own
// arithmetic, like the module's, honours the rounding direction in force and is not folded under
// an assumed one.
#pragma STDC FENV_ACCESS ON
#pragma clang fp contract(off)

#include <cfenv>
#include <cmath>
#include <limits>
#include <random>

#include "tests/TestSupport.h"
#include "weights/InsertPointsIntoTriangles.h"
#include "weights/RoundedOrientation.h"
#include "weights/SplitTrianglesAtLooseVertices.h"
#include "weights/TriangleLanes.h"

namespace bbw::test {
namespace {

// Checks four-lane SSE computations against scalar ones, comparing results bit by bit or index by
// index. The first tests draw four random cases at a time, pack them into lanes and compare each
// mask bit with a scalar verdict. The later ones draw whole random meshes and run a stage and a
// plain-loop reference on separate copies of the same buffers. This table drives the outer loop of
// those randomized tests, so each comparison is made in all four rounding directions. The
// generators have fixed seeds, so the draws repeat from run to run.
const struct {
  int mode;
  const char* name;
} roundingModes[] = {{FE_TONEAREST, "to nearest"},
                     {FE_UPWARD, "upward"},
                     {FE_DOWNWARD, "downward"},
                     {FE_TOWARDZERO, "toward zero"}};

// Values at the edges of the orientation test and of the containment test: zeros of both signs,
// the rounding ties, subnormals, products that overflow or that cancel, infinities and NaN.
const float specialValues[] = {0.0f,
                               -0.0f,
                               0.25f,
                               -0.25f,
                               0.5f,
                               -0.5f,
                               0.75f,
                               1.0f,
                               -1.0f,
                               1.5f,
                               2.0f,
                               -3.0f,
                               0.1f,
                               1e-30f,
                               -1e-40f,
                               std::numeric_limits<float>::denorm_min(),
                               4096.0f,
                               8388607.5f,
                               8388608.0f,
                               -16777217.0f,
                               1e15f,
                               1125899906842624.0f,
                               3e19f,
                               1.7e19f,
                               -1.8e19f,
                               3e38f,
                               -2e38f,
                               std::numeric_limits<float>::max(),
                               std::numeric_limits<float>::infinity(),
                               -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};

// Sizes for the nearly parallel offsets. Neighbouring floats near 1e9 lie 64 apart, so a change of
// a few units can be rounded away or, in a directed mode, become a full step. At small multiples
// of 1e6 such a change is still held exactly.
const float largeScales[] = {1e6f, 1.5e7f, 1e8f, 3e8f, 1e9f};

// Picks one of four sources with equal chance: the special values, quarters from -4 to 4,
// sixteenths from -62.5 to 62.5, or raw bits. The two grids are exact in float, so the rounding
// direction does not alter them, and their small range makes exact ties and collinear points
// common.
float DrawValue(std::mt19937& random) {
  switch (random() % 4) {
    case 0:
      return specialValues[random() % (sizeof(specialValues) / sizeof(float))];
    case 1:
      return static_cast<float>(static_cast<int32_t>(random() % 33) - 16) * 0.25f;
    case 2:
      return static_cast<float>(static_cast<int32_t>(random() % 2001) - 1000) * 0.0625f;
    default: {
      // Any finite bit pattern.
      uint32_t bits = static_cast<uint32_t>(random());
      // An exponent of all ones means infinity or NaN. Clearing its top bit leaves a finite number
      // of magnitude 1 to 2: 0x7F800000 becomes 0x3F800000, which is 1.0. Infinities and NaN
      // therefore come only from the special values.
      if ((bits & 0x7F800000u) == 0x7F800000u) bits &= 0xBFFFFFFFu;
      float value;
      std::memcpy(&value, &bits, sizeof(value));
      return value;
    }
  }
}

// Braces evaluate their elements left to right, so x is drawn before y and the sequence for a
// given seed stays fixed. Function arguments would not promise that order.
Point2 DrawPoint(std::mt19937& random) { return {DrawValue(random), DrawValue(random)}; }

// Lane i holds point i, the order in which the tests read the mask bits back. The arrays are
// aligned to 16 bytes because _mm_load_ps requires it.
PointLanes LanesOf(const Point2 (&points)[4]) {
  alignas(16) float x[4], y[4];
  for (int i = 0; i < 4; ++i) {
    x[i] = points[i].x;
    y[i] = points[i].y;
  }
  return {_mm_load_ps(x), _mm_load_ps(y)};
}

// Collects the sign bit of each lane, so bit i answers for point i. A comparison mask is all ones
// or all zeros in a lane, which makes the sign bit enough.
int32_t MaskBits(__m128 mask) { return _mm_movemask_ps(mask); }

// The generator is seeded once, outside the rounding loop, so every direction gets fresh draws.
// Lanes and scalar code both run under the direction set here, because rounding changes which
// small determinants come out as zero.
TEST(TriangleLanes, OrientationLanesMatchTheScalarTest) {
  std::mt19937 random(77);
  for (const auto& rounding : roundingModes) {
    SCOPED_TRACE(rounding.name);
    ASSERT_EQ(std::fesetround(rounding.mode), 0);
    int32_t zeros = 0, surelyNonZero = 0;
    for (int trial = 0; trial < 50000; ++trial) {
      Point2 d0[4], d1[4];
      for (int i = 0; i < 4; ++i) {
        d0[i] = DrawPoint(random);
        d1[i] = DrawPoint(random);
        if (random() % 4 == 0) {
          // A nearly parallel pair of large offsets: products of up to about 1e17 that cancel,
          // where the filter decides whether a determinant of a few units counts as zero.
          const float scale = largeScales[random() % (sizeof(largeScales) / sizeof(float))];
          d0[i] = {scale * static_cast<float>(1 + random() % 7),
                   scale * static_cast<float>(1 + random() % 5)};
          // Three times the first offset, with x moved by -4 to 4. For d0 = (2e6, 1e6) and a shift
          // of 1, d1 is (6000001, 3e6) and the cross products are 6e12 and 6.000001e12, only 1e6
          // apart. A shift of 0 makes them equal.
          d1[i] = {d0[i].x * 3.0f + static_cast<float>(static_cast<int32_t>(random() % 9) - 4),
                   d0[i].y * 3.0f};
        }
      }
      const int32_t zeroBits = MaskBits(OrientationIsZeroLanes(LanesOf(d0), LanesOf(d1)));
      const int32_t sureBits = MaskBits(OrientationSurelyNonZeroLanes(LanesOf(d0), LanesOf(d1)));
      for (int i = 0; i < 4; ++i) {
        // Compared with zero by value, so a negative zero counts as zero and a NaN would not. The
        // lane mask has to agree in those cases too.
        const bool zero = RoundedOrientationOfOffsets(d0[i], d1[i]) == 0.0f;
        ASSERT_EQ((zeroBits >> i & 1) != 0, zero) << "d0 (" << d0[i].x << ", " << d0[i].y
                                                  << ") d1 (" << d1[i].x << ", " << d1[i].y << ")";
        // The quick test never calls a zero non-zero.
        if (sureBits >> i & 1) ASSERT_FALSE(zero);
        zeros += zero;
        surelyNonZero += (sureBits >> i & 1) != 0;
      }
    }
    // Both outcomes, and the quick test, are well exercised.
    EXPECT_GT(zeros, 5000);
    // The quick test may leave a non-zero unmarked, so a version that marked nothing would pass
    // the check above. This floor, a tenth of the 200000 lanes per direction, rules that out.
    EXPECT_GT(surelyNonZero, 20000);
  }
  std::fesetround(FE_TONEAREST);
}

// The sign tells on which side of the line through u and v the point lies. Each difference and
// product is rounded on its own; a fused multiply-add would skip a rounding and could change the
// sign near an edge. For u = (0,0), v = (4,0), p = (1,1) the products are 0 and -4, giving 4.
float EdgeValue(Point2 p, Point2 u, Point2 v) {
  const float first = (p.x - v.x) * (u.y - v.y);
  const float second = (u.x - v.x) * (p.y - v.y);
  return first - second;
}

// Accepts either winding and counts points on an edge as inside, since only a mix of signs
// rejects. For (0,0), (4,0), (0,4) the point (1,1) gives 4, 8, 4 and is inside; (5,1) gives 4, -8,
// 20 and is not. A NaN is neither negative nor positive, so it never causes a rejection.
bool Contains(Point2 a, Point2 b, Point2 c, Point2 p) {
  const float e[3] = {EdgeValue(p, a, b), EdgeValue(p, b, c), EdgeValue(p, c, a)};
  bool anyNegative = false, anyPositive = false;
  for (float value : e) {
    anyNegative |= value < 0.0f;
    anyPositive |= value > 0.0f;
  }
  return !anyNegative || !anyPositive;
}

TEST(TriangleLanes, ContainmentLanesMatchTheScalarTest) {
  std::mt19937 random(78);
  for (const auto& rounding : roundingModes) {
    SCOPED_TRACE(rounding.name);
    ASSERT_EQ(std::fesetround(rounding.mode), 0);
    int32_t contained = 0, total = 0;
    for (int trial = 0; trial < 50000; ++trial) {
      Point2 a[4], b[4], c[4];
      for (int i = 0; i < 4; ++i) {
        a[i] = DrawPoint(random);
        b[i] = DrawPoint(random);
        c[i] = DrawPoint(random);
      }
      // One point is tested against four triangles. Taking a corner of one of them a third of the
      // time makes edge values of exactly zero frequent, which random points alone would seldom
      // give.
      const Point2 p = random() % 3 == 0 ? a[random() % 4] : DrawPoint(random);
      const int32_t bits = ContainsLanes(LanesOf(a), LanesOf(b), LanesOf(c), Broadcast(p));
      for (int i = 0; i < 4; ++i) {
        ASSERT_EQ((bits >> i & 1) != 0, Contains(a[i], b[i], c[i], p));
        contained += (bits >> i & 1) != 0;
        ++total;
      }
    }
    // Both bounds are needed: a draw that almost always or almost never lands inside would leave
    // one answer hardly tested. With 200000 lanes per direction, the count must lie between 20000
    // and 180000.
    EXPECT_GT(contained, total / 10);
    EXPECT_LT(contained, total - total / 10);
  }
  std::fesetround(FE_TONEAREST);
}

TEST(TriangleLanes, LoadCornersGathersByIndex) {
  const Point2 positions[6] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {8, 9}, {10, 11}};
  const int32_t triangles[12] = {5, 0, 1, 4, 2, 3, 3, 3, 0, 0, 1, 2};
  alignas(16) float x[4], y[4];
  // The last argument selects the corner within each triangle. The triples are (5,0,1), (4,2,3),
  // (3,3,0) and (0,1,2), so corner 1 gives vertices 0, 2, 3, 1. The order is irregular so that a
  // mixed-up lane or a wrong stride shows.
  const PointLanes second = LoadCorners(positions, triangles, 0, 1);
  _mm_store_ps(x, second.x);
  _mm_store_ps(y, second.y);
  const int32_t expected[4] = {0, 2, 3, 1};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(x[i], positions[expected[i]].x);
    EXPECT_EQ(y[i], positions[expected[i]].y);
  }
}

// ---------------------------------------------------------------------------------------------
// The stages against one-triangle-at-a-time references.

void Append(std::vector<int32_t>& triangles, int32_t& count,
            std::initializer_list<int32_t> values) {
  // The count is the number of indices in use, not the size of the vector, which is allocated in
  // full beforehand. Nothing grows here, so the caller must have left room.
  for (int32_t value : values) triangles[count++] = value;
}

// Splits every triangle that has an edge in line with a loose vertex. With vertex 5 on edge 0-1,
// triangle (0,1,2) becomes (0,5,2) in place and (5,1,2) is appended, both with the old winding.
// The edges are tried in the order ab, bc, ca and the first zero wins, so a vertex splits a given
// triangle at most once.
void SplitReference(const std::vector<int32_t>& loose, const std::vector<Point2>& positions,
                    std::vector<int32_t>& triangles, int32_t& count) {
  if (loose.empty() || count < 3) return;
  // Fixed before any split, so appended pieces are not examined again, even for later loose
  // vertices. The halves written back in place are, because they keep their slot.
  const int32_t examined = count / 3;
  for (int32_t v : loose) {
    const Point2 p = positions[v];
    for (int32_t t = 0; t < examined; ++t) {
      const int32_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
      int32_t e0, e1, o;
      if (RoundedOrientation(positions[a], positions[b], p) == 0.0f) {
        e0 = a, e1 = b, o = c;
      } else if (RoundedOrientation(positions[b], positions[c], p) == 0.0f) {
        e0 = b, e1 = c, o = a;
      } else if (RoundedOrientation(positions[c], positions[a], p) == 0.0f) {
        e0 = c, e1 = a, o = b;
      } else {
        continue;
      }
      triangles[3 * t] = e0;
      triangles[3 * t + 1] = v;
      triangles[3 * t + 2] = o;
      Append(triangles, count, {v, e1, o});
    }
  }
}

// Gives each point to the lowest-numbered triangle containing it and joins it to the three edges.
// The containing triangle stays in the list. In the square example, (3,1) falls in (0,1,2),
// becomes vertex 4 and appends (0,1,4), (1,2,4), (2,0,4), taking the count from 6 to 15. A point
// outside every triangle adds neither a position nor indices.
void InsertReference(const std::vector<Point2>& points, std::vector<Point2>& positions,
                     int32_t& positionCount, std::vector<int32_t>& triangles, int32_t& count) {
  for (const Point2& point : points) {
    if (count < 3) continue;
    // Taken anew for each point, so triangles added for earlier points are searched too, after the
    // older ones.
    const int32_t searched = count / 3;
    for (int32_t t = 0; t < searched; ++t) {
      const int32_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
      if (!Contains(positions[a], positions[b], positions[c], point)) continue;
      const int32_t p = positionCount++;
      positions[p] = point;
      Append(triangles, count, {a, b, p, b, c, p, c, a, p});
      break;
    }
  }
}

// A mesh on a coarse grid (so that many corners and pivots are collinear and many points lie on
// edges), now and then with a coordinate from the special values.
struct RandomMesh {
  std::vector<Point2> positions;
  // Flat corner triples. Corners are drawn independently, so a triangle may repeat a vertex or
  // have no area.
  std::vector<int32_t> triangles;
  // Indices into the positions, ascending and without duplicates. They may also be corners of
  // triangles; nothing here keeps the two apart.
  std::vector<int32_t> loose;
  std::vector<Point2> points;
};

// Draws 3 to 32 vertices, 0 to 23 triangles and 0 to 11 points. Empty lists are wanted, as they
// reach the early exits of the stages, and triangle counts that are not multiples of four leave a
// partial group at the end.
RandomMesh DrawMesh(std::mt19937& random) {
  RandomMesh mesh;
  const int32_t vertexCount = 3 + static_cast<int32_t>(random() % 30);
  const float step = random() % 2 ? 1.0f : 0.25f;
  auto coordinate = [&] {
    if (random() % 40 == 0)
      return specialValues[random() % (sizeof(specialValues) / sizeof(float))];
    return static_cast<float>(random() % 9) * step;
  };
  for (int32_t v = 0; v < vertexCount; ++v) mesh.positions.push_back({coordinate(), coordinate()});
  const int32_t triangleCount = static_cast<int32_t>(random() % 24);
  for (int32_t i = 0; i < 3 * triangleCount; ++i)
    mesh.triangles.push_back(static_cast<int32_t>(random() % vertexCount));
  for (int32_t v = 0; v < vertexCount; ++v)
    if (random() % 3 == 0) mesh.loose.push_back(v);
  const int32_t pointCount = static_cast<int32_t>(random() % 12);
  for (int32_t i = 0; i < pointCount; ++i)
    mesh.points.push_back(random() % 4 == 0 ? mesh.positions[random() % vertexCount]
                                            : Point2{coordinate(), coordinate()});
  return mesh;
}

// Compares bytes because == would call a NaN different from itself and treat 0.0 and -0.0 as
// equal. The sizes are checked first, so memcmp stays within both arrays.
bool SameBitsAll(const std::vector<Point2>& a, const std::vector<Point2>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Point2)) == 0;
}

TEST(TriangleLanes, SplitMatchesOneTriangleAtATime) {
  std::mt19937 random(79);
  int32_t splitRuns = 0;
  for (const auto& rounding : roundingModes) {
    SCOPED_TRACE(rounding.name);
    for (int trial = 0; trial < 3000; ++trial) {
      const RandomMesh mesh = DrawMesh(random);
      // The exact worst case: each loose vertex can split each original triangle once, adding
      // three indices. Two triangles and three loose vertices need 6 * (3 + 1) = 24.
      const int32_t capacity =
          static_cast<int32_t>(mesh.triangles.size() * (mesh.loose.size() + 1));
      // No mesh uses the index -7, and the vectors are later compared at full capacity. A stray
      // write between the final count and the capacity therefore fails the test as well.
      std::vector<int32_t> expected(capacity, -7), actual(capacity, -7);
      std::copy(mesh.triangles.begin(), mesh.triangles.end(), expected.begin());
      std::copy(mesh.triangles.begin(), mesh.triangles.end(), actual.begin());
      int32_t expectedCount = static_cast<int32_t>(mesh.triangles.size());
      int32_t actualCount = expectedCount;
      RunOptions options;
      // The direction goes to the run instead of being set here, and both the reference and the
      // stage execute inside that one run, so they round alike.
      options.roundingMode = rounding.mode;
      const RunResult run = host::LinkedHost().RunFunction(
          [&] {
            SplitReference(mesh.loose, mesh.positions, expected, expectedCount);
            SplitTrianglesAtLooseVertices(
                mesh.loose.data(), static_cast<int32_t>(mesh.loose.size()), mesh.positions.data(),
                actual.data(), capacity, actualCount);
          },
          options);
      ASSERT_FALSE(run.aborted) << "trial " << trial;
      ASSERT_EQ(actualCount, expectedCount) << "trial " << trial;
      ASSERT_EQ(actual, expected) << "trial " << trial;
      splitRuns += actualCount > static_cast<int32_t>(mesh.triangles.size());
    }
  }
  // Matching outputs would prove little if hardly any mesh were split, so more than a quarter of
  // the 12000 runs must have added triangles.
  EXPECT_GT(splitRuns, 3000);
}

TEST(TriangleLanes, InsertionMatchesOneTriangleAtATime) {
  std::mt19937 random(80);
  int32_t inserted = 0;
  for (const auto& rounding : roundingModes) {
    SCOPED_TRACE(rounding.name);
    for (int trial = 0; trial < 3000; ++trial) {
      const RandomMesh mesh = DrawMesh(random);
      const int32_t vertexCount = static_cast<int32_t>(mesh.positions.size());
      const int32_t positionCapacity = vertexCount + static_cast<int32_t>(mesh.points.size());
      // Each inserted point adds three triangles, nine indices, and at most one position, so these
      // capacities suffice even if every point finds a triangle.
      const int32_t triangleCapacity =
          static_cast<int32_t>(mesh.triangles.size() + 9 * mesh.points.size());
      std::vector<Point2> expectedPositions(positionCapacity, Point2{-7, -7});
      std::copy(mesh.positions.begin(), mesh.positions.end(), expectedPositions.begin());
      // Copied only after the mesh has been filled in, so both sides start from identical bytes,
      // including the unused tail.
      std::vector<Point2> actualPositions = expectedPositions;
      std::vector<int32_t> expected(triangleCapacity, -7);
      std::copy(mesh.triangles.begin(), mesh.triangles.end(), expected.begin());
      std::vector<int32_t> actual = expected;
      int32_t expectedCount = static_cast<int32_t>(mesh.triangles.size()),
              actualCount = expectedCount;
      int32_t expectedPositionCount = vertexCount, actualPositionCount = vertexCount;
      RunOptions options;
      options.roundingMode = rounding.mode;
      const RunResult run = host::LinkedHost().RunFunction(
          [&] {
            InsertReference(mesh.points, expectedPositions, expectedPositionCount, expected,
                            expectedCount);
            InsertPointsIntoTriangles(mesh.points.data(), static_cast<int32_t>(mesh.points.size()),
                                      actualPositions.data(), positionCapacity, actualPositionCount,
                                      actual.data(), triangleCapacity, actualCount);
          },
          options);
      ASSERT_FALSE(run.aborted) << "trial " << trial;
      ASSERT_EQ(actualPositionCount, expectedPositionCount) << "trial " << trial;
      ASSERT_EQ(actualCount, expectedCount) << "trial " << trial;
      ASSERT_EQ(actual, expected) << "trial " << trial;
      ASSERT_TRUE(SameBitsAll(actualPositions, expectedPositions)) << "trial " << trial;
      // Counts the points that found a triangle, summed over all directions, so that the final
      // check can tell that insertion really took place.
      inserted += actualPositionCount - vertexCount;
    }
  }
  EXPECT_GT(inserted, 10000);
}

}  // namespace
}  // namespace bbw::test
