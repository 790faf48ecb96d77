// The whole working mesh that the solver receives, through the job entry of the built module file
// with the host recording the solver's arguments: the traced square example, further meshes where
// every stage shows in the result, the room decisions, and a property test on random meshes.
#include <algorithm>
#include <cfenv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "weights/RoundedOrientation.h"

namespace bbw::test {
namespace {

std::string Show(const Point2& p) {
  char text[96];
  std::snprintf(text, sizeof(text), "(%g, %g)", static_cast<double>(p.x), static_cast<double>(p.y));
  return text;
}

void ExpectVertices(const std::vector<Point2>& actual, const std::vector<Point2>& expected,
                    const std::string& name) {
  ASSERT_EQ(actual.size(), expected.size()) << name;
  for (size_t i = 0; i < expected.size(); ++i)
    EXPECT_TRUE(SameBits(actual[i], expected[i]))
        << name << ", vertex " << i << ": " << Show(actual[i]) << ", expected "
        << Show(expected[i]);
}

// The run went through to the solver; its working mesh is the expected one.
void ExpectWorkingMesh(const RunResult& result, int32_t vertexCount,
                       const std::vector<Point2>& vertices, const std::vector<int32_t>& triangles,
                       const std::string& name) {
  ASSERT_FALSE(result.aborted) << name << ": " << result.exceptionType << ": " << result.message;
  ASSERT_EQ(result.solverCalls.size(), 1u) << name;
  const host::SolverCall& call = result.solverCalls[0];
  EXPECT_EQ(call.arguments.vertexCount, vertexCount) << name;
  EXPECT_EQ(call.arguments.workingVertexCount, static_cast<int32_t>(vertices.size())) << name;
  EXPECT_EQ(call.arguments.workingTriangleCount, static_cast<int32_t>(triangles.size())) << name;
  ExpectVertices(call.workingVertices, vertices, name);
  EXPECT_EQ(Triples(call.workingTriangles), Triples(triangles)) << name;
  EXPECT_TRUE(result.floatingPointStatePreserved) << name;
}

JobInput TracedJob() {
  JobInput job = SquareJob();
  job.vertices.push_back({2, 2});
  job.controlPoints = {{1, 3}, {3, 1}};
  job.bones = {{0, 1}};
  return job;
}

// The traced example: square 0 (0, 0), 1 (4, 0), 2 (4, 4), 3 (0, 4), centre 4 (2, 2) used by no
// triangle, triangles (0, 1, 2), (0, 2, 3), control points (1, 3), (3, 1), one bone, one sample.
//
// - The bone's only sample is its midpoint: t = 0.5, so
//   (3 x 0.5 + 1 x 0.5, 1 x 0.5 + 3 x 0.5) = (2, 2).
// - Both triangles have area 8: kept. Vertex 4 is the only loose vertex.
// - Split at vertex 4, pivot (2, 2). Triangle (0, 1, 2): edges 0-1 (det -8) and 1-2 (det -8)
//   fail, edge 2-0 holds (offsets (2, 2) and (-2, -2), det 0): in place (2, 4, 1), appended
//   (4, 0, 1). Triangle (0, 2, 3): edge 0-2 holds at once: in place (0, 4, 3), appended (4, 2, 3).
// - The working vertices are 0 to 4; the sample (2, 2) is searched first. Triangle (2, 4, 1), with
//   corners (4, 4), (2, 2), (4, 0), gives edge values 0, 0, 8: it contains the sample, which
//   becomes vertex 5 with the fan (2, 4, 5), (4, 1, 5), (1, 2, 5).
// - Control point (1, 3): (2, 4, 1) gives -4, 0, 12 (no); (0, 4, 3), corners (0, 0), (2, 2),
//   (0, 4), gives 4, 0, 4: vertex 6, fan (0, 4, 6), (4, 3, 6), (3, 0, 6).
// - Control point (3, 1): (2, 4, 1) gives 4, 0, 4: vertex 7, fan (2, 4, 7), (4, 1, 7), (1, 2, 7).
const std::vector<Point2> tracedVertices = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2},
                                            {2, 2}, {1, 3}, {3, 1}};
const std::vector<int32_t> tracedTriangles = {
    2, 4, 1, 0, 4, 3, 4, 0, 1, 4, 2, 3,  // the split square
    2, 4, 5, 4, 1, 5, 1, 2, 5,           // the bone sample
    0, 4, 6, 4, 3, 6, 3, 0, 6,           // control point 0
    2, 4, 7, 4, 1, 7, 1, 2, 7};          // control point 1

TEST(WorkingMesh, TracedSquareExample) {
  const RunResult result = BoundHost()->Run(TracedJob());

  ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  ASSERT_EQ(result.solverCalls.size(), 1u);
  const host::SolverCall& call = result.solverCalls[0];
  for (size_t i = 0; i < call.workingVertices.size(); ++i)
    std::printf("vertex %zu: (%g, %g)\n", i, call.workingVertices[i].x, call.workingVertices[i].y);
  for (const auto& t : Triples(call.workingTriangles))
    std::printf("triangle (%d, %d, %d)\n", t[0], t[1], t[2]);

  ExpectWorkingMesh(result, 5, tracedVertices, tracedTriangles, "traced example");
  EXPECT_TRUE(result.logs.empty());
  EXPECT_TRUE(AllDefault(result.weights));
}

// Upward, the centre lies on the diagonal with both products -4: the filter's undecided value
// rounds to 1, so no triangle splits. The centre stays a vertex without triangles; the sample
// (2, 2) goes into (0, 1, 2) (values 8, 8, 0), (1, 3) into (0, 2, 3) and (3, 1) into (0, 1, 2).
// Downward and toward zero the undecided value rounds to 0, and the mesh is the traced one.
TEST(WorkingMesh, TracedExampleUnderEveryRoundingDirection) {
  const std::vector<int32_t> upwardTriangles = {0, 1, 2, 0, 2, 3, 0, 1, 5, 1, 2, 5, 2, 0, 5,
                                                0, 2, 6, 2, 3, 6, 3, 0, 6, 0, 1, 7, 1, 2, 7,
                                                2, 0, 7};
  const struct {
    int mode;
    const char* name;
    const std::vector<int32_t>* triangles;
  } cases[] = {{FE_TONEAREST, "to nearest", &tracedTriangles},
               {FE_UPWARD, "upward", &upwardTriangles},
               {FE_DOWNWARD, "downward", &tracedTriangles},
               {FE_TOWARDZERO, "toward zero", &tracedTriangles}};
  const auto host = BoundHost();
  for (const auto& c : cases) {
    RunOptions options;
    options.roundingMode = c.mode;
    ExpectWorkingMesh(host->Run(TracedJob(), options), 5, tracedVertices, *c.triangles, c.name);
  }
}

struct MeshCase {
  const char* name;
  JobInput job;
  int roundingMode;
  std::vector<Point2> vertices;
  std::vector<int32_t> triangles;
};

JobInput Job(std::vector<Point2> vertices, std::vector<int32_t> indices,
             std::vector<Point2> controlPoints, std::vector<BoneEdge> bones,
             int32_t samplesPerBone = 1) {
  JobInput job;
  job.vertices = std::move(vertices);
  job.indices = std::move(indices);
  job.controlPoints = std::move(controlPoints);
  job.bones = std::move(bones);
  job.samplesPerBone = samplesPerBone;
  return job;
}

TEST(WorkingMesh, EveryStageShowsInTheResult) {
  const std::vector<Point2> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const std::vector<Point2> diagonal = {{0, 0}, {1, 1}, {2, 2}};
  const MeshCase cases[] = {
      // (0, 4, 1) is collinear and dropped, so vertex 4 is loose; it lies on the line of edge
      // 0-1 of (0, 1, 2), which splits into (0, 4, 2) and the appended (4, 1, 2).
      {"a dropped triangle's vertex splits another",
       Job({{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 0}}, {0, 1, 2, 0, 2, 3, 0, 4, 1}, {}, {}),
       FE_TONEAREST,
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 0}},
       {0, 4, 2, 0, 2, 3, 4, 1, 2}},
      // Samples (2, 1.5) and (6, 1.5), then the control points (1, 1), (9, 1), (3, 2): the
      // points outside the mesh are left out. (1, 1) lies on the diagonal and goes into
      // (0, 1, 2) with a zero-area (2, 0, 5); (9, 1) is not on that triangle's line.
      {"samples, then control points, those inside only",
       Job(square, {0, 1, 2, 0, 2, 3}, {{1, 1}, {9, 1}, {3, 2}}, {{0, 2}, {1, 2}}),
       FE_TONEAREST,
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 1.5f}, {1, 1}, {3, 2}},
       {0, 1, 2, 0, 2, 3, 0, 1, 4, 1, 2, 4, 2, 0, 4, 0, 1, 5, 1, 2, 5, 2, 0, 5, 0, 1, 6, 1, 2, 6,
        2, 0, 6}},
      // Three samples of the bone from (1, 1) to (5, 5): (2, 2) on the diagonal goes into
      // (0, 1, 2), whose fan ends with the zero-area (2, 0, 4) on the line y = x. (3, 3) then lies
      // in (0, 1, 2) again; (4, 4) is corner 2 and also in (0, 1, 2). The control point (5, 5)
      // lies outside the square but on the line of (2, 0, 4), which contains it.
      {"zero-area fans catch points on their line",
       Job(square, {0, 1, 2, 0, 2, 3}, {{1, 1}, {5, 5}}, {{0, 1}}, 3),
       FE_TONEAREST,
       {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}, {3, 3}, {4, 4}, {1, 1}, {5, 5}},
       {0, 1, 2, 0, 2, 3,  0, 1, 4, 1, 2, 4, 2, 0, 4,  0, 1, 5, 1, 2, 5, 2, 0, 5,
        0, 1, 6, 1, 2, 6, 2, 0, 6,  0, 1, 7, 1, 2, 7, 2, 0, 7,  2, 0, 8, 0, 4, 8, 4, 2, 8}},
      // No triangle survives: every vertex is loose, nothing splits, nothing is inserted.
      {"no triangles", Job({{0, 0}, {4, 0}, {0, 4}}, {}, {{1, 1}}, {}), FE_TONEAREST,
       {{0, 0}, {4, 0}, {0, 4}}, {}},
      // A collinear triangle whose products are both 2: undecided, so dropped, except upward.
      {"undecided triangle, to nearest", Job(diagonal, {0, 1, 2}, {}, {}), FE_TONEAREST, diagonal,
       {}},
      {"undecided triangle, upward", Job(diagonal, {0, 1, 2}, {}, {}), FE_UPWARD, diagonal,
       {0, 1, 2}},
      {"undecided triangle, downward", Job(diagonal, {0, 1, 2}, {}, {}), FE_DOWNWARD, diagonal,
       {}},
      {"undecided triangle, toward zero", Job(diagonal, {0, 1, 2}, {}, {}), FE_TOWARDZERO,
       diagonal, {}},
  };
  const auto host = BoundHost();
  for (const MeshCase& c : cases) {
    RunOptions options;
    options.roundingMode = c.roundingMode;
    ExpectWorkingMesh(host->Run(c.job, options), static_cast<int32_t>(c.job.vertices.size()),
                      c.vertices, c.triangles, c.name);
  }
}

// Triangle (0, 0), (1, 0), (0, 1) and `looseCount` loose vertices at (2, 0), (3, 0), ...: each
// splits triangle 0 at its first edge, appending three indices. Without control points the room
// is 8 x 3 = 24 indices, so seven splits fit and the eighth ends the job. With one control point
// at (0.2, 0.2) the room is 8 x 4 = 32: six splits and the point's fan fit, seven do not.
TEST(WorkingMesh, SplitsAndInsertionsThatDoNotFitEndTheJob) {
  struct RoomCase {
    int32_t looseCount;
    bool withControlPoint;
    bool fits;
  };
  const RoomCase cases[] = {{7, false, true}, {8, false, false}, {6, true, true},
                            {7, true, false}};
  const auto host = BoundHost();
  for (const RoomCase& c : cases) {
    JobInput job = Job({{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}, {}, {});
    for (int32_t i = 0; i < c.looseCount; ++i)
      job.vertices.push_back({static_cast<float>(i + 2), 0});
    if (c.withControlPoint) job.controlPoints = {{0.2f, 0.2f}};
    const std::string name = std::to_string(c.looseCount) + " loose vertices" +
                             (c.withControlPoint ? " and a control point" : "");
    const RunResult result = host->Run(job);
    if (!c.fits) {
      EXPECT_TRUE(result.aborted) << name;
      EXPECT_EQ(result.exceptionType, "System.IndexOutOfRangeException") << name;
      EXPECT_EQ(result.message, "Index {0} is out of range of '{1}' Length.") << name;
      EXPECT_TRUE(result.solverCalls.empty()) << name;
      EXPECT_TRUE(AllDefault(result.weights)) << name;
      continue;
    }
    // Triangle 0 ends as (0, last, 2); the halves (3, 1, 2), (4, 3, 2), ... follow.
    const int32_t last = c.looseCount + 2;
    std::vector<int32_t> triangles = {0, last, 2, 3, 1, 2};
    for (int32_t v = 4; v <= last; ++v) triangles.insert(triangles.end(), {v, v - 1, 2});
    std::vector<Point2> vertices = job.vertices;
    if (c.withControlPoint) {
      const int32_t p = static_cast<int32_t>(vertices.size());
      vertices.push_back({0.2f, 0.2f});
      triangles.insert(triangles.end(), {0, last, p, last, 2, p, 2, 0, p});
    }
    ExpectWorkingMesh(result, static_cast<int32_t>(job.vertices.size()), vertices, triangles, name);
  }
}

// ---------------------------------------------------------------------------------------------
// Property test

// Small integers and halves (many coincident and collinear points), or any value in [-1, 5).
float Coordinate(Generator& random) {
  switch (random.Below(4)) {
    case 0:
    case 1: return static_cast<float>(random.Below(5));
    case 2: return static_cast<float>(random.Below(9)) * 0.5f;
    default: return static_cast<float>(random.Below(1 << 20)) * (6.0f / (1 << 20)) - 1.0f;
  }
}

JobInput RandomJob(Generator& random) {
  JobInput job;
  const int32_t vertexCount = 3 + random.Below(7);
  for (int32_t i = 0; i < vertexCount; ++i) {
    if (i > 0 && random.Chance(20))
      job.vertices.push_back(job.vertices[random.Below(i)]);  // a coincident vertex
    else
      job.vertices.push_back({Coordinate(random), Coordinate(random)});
  }
  const int32_t triangleCount = random.Below(7);
  for (int32_t i = 0; i < 3 * triangleCount; ++i) job.indices.push_back(random.Below(vertexCount));
  if (random.Chance(15)) {
    const int32_t leftover = 1 + random.Below(2);
    for (int32_t i = 0; i < leftover; ++i) job.indices.push_back(random.Below(vertexCount));
  }
  const int32_t controlPointCount = random.Below(5);
  for (int32_t i = 0; i < controlPointCount; ++i) {
    if (random.Chance(20))
      job.controlPoints.push_back(job.vertices[random.Below(vertexCount)]);  // on a vertex
    else
      job.controlPoints.push_back({Coordinate(random), Coordinate(random)});
  }
  if (controlPointCount > 0 && random.Chance(5))
    job.controlPoints[random.Below(controlPointCount)].x = std::numeric_limits<float>::quiet_NaN();
  if (controlPointCount > 0) {
    const int32_t boneCount = random.Below(4);
    for (int32_t i = 0; i < boneCount; ++i)
      job.bones.push_back({random.Below(controlPointCount), random.Below(controlPointCount)});
  }
  job.samplesPerBone = 1 + random.Below(3);
  return job;
}

// The bone samples as the sampling stage places them: bone-major, t = (j + 1) / (n + 1), the
// weighted sum of the end points, one rounding per operation.
std::vector<Point2> Samples(const JobInput& job) {
  std::vector<Point2> samples;
  const float d = static_cast<float>(job.samplesPerBone) + 1.0f;
  for (const BoneEdge& bone : job.bones) {
    const Point2 start = job.controlPoints[bone.start];
    const Point2 end = job.controlPoints[bone.end];
    for (int32_t j = 0; j < job.samplesPerBone; ++j) {
      const float t = (static_cast<float>(j) + 1.0f) / d;
      const float u = 1.0f - t;
      const float xEnd = end.x * t;
      const float xStart = start.x * u;
      const float yEnd = end.y * t;
      const float yStart = start.y * u;
      samples.push_back({xEnd + xStart, yEnd + yStart});
    }
  }
  return samples;
}

// The containment test: edge values E(P; U, V) = (P.x - V.x)(U.y - V.y) - (U.x - V.x)(P.y - V.y)
// for the three edges; contained when none is negative or none is positive.
float EdgeValue(Point2 p, Point2 u, Point2 v) {
  const float first = (p.x - v.x) * (u.y - v.y);
  const float second = (u.x - v.x) * (p.y - v.y);
  return first - second;
}

bool Contains(Point2 a, Point2 b, Point2 c, Point2 p) {
  const float e[3] = {EdgeValue(p, a, b), EdgeValue(p, b, c), EdgeValue(p, c, a)};
  bool negative = false;
  bool positive = false;
  for (float value : e) {
    negative |= value < 0.0f;
    positive |= value > 0.0f;
  }
  return !negative || !positive;
}

struct MeshCounts {
  int32_t keptIndices = 0;   // indices of the non-degenerate input triangles
  int32_t splitIndices = 0;  // indices before the first insertion
  int32_t inserted = 0;      // points inserted
};

// Checks one run's working mesh; returns false (after reporting) at the first violation.
bool CheckWorkingMesh(const JobInput& job, const host::SolverCall& call, const std::string& name,
                      MeshCounts& counts) {
  const int32_t vertexCount = static_cast<int32_t>(job.vertices.size());
  const int32_t workingVertexCount = call.arguments.workingVertexCount;
  const int32_t workingTriangleCount = call.arguments.workingTriangleCount;
  EXPECT_EQ(call.arguments.vertexCount, vertexCount) << name;
  EXPECT_EQ(static_cast<int32_t>(call.workingVertices.size()), workingVertexCount) << name;
  EXPECT_EQ(static_cast<int32_t>(call.workingTriangles.size()), workingTriangleCount) << name;
  EXPECT_EQ(workingTriangleCount % 3, 0) << name;
  EXPECT_GE(workingVertexCount, vertexCount) << name;
  if (::testing::Test::HasFailure()) return false;

  for (int32_t corner : call.workingTriangles) {
    if (corner < 0 || corner >= workingVertexCount) {
      ADD_FAILURE() << name << ": corner " << corner << " outside 0 to " << workingVertexCount - 1;
      return false;
    }
  }
  for (int32_t i = 0; i < vertexCount; ++i) {
    if (!SameBits(call.workingVertices[i], job.vertices[i])) {
      ADD_FAILURE() << name << ": working vertex " << i << " is not the mesh vertex";
      return false;
    }
  }

  // Before the insertions the triangles are the kept and split ones, over mesh vertices only;
  // without loose vertices they are exactly the non-degenerate input triangles, in order.
  const int32_t inserted = workingVertexCount - vertexCount;
  const int32_t splitCount = workingTriangleCount - 9 * inserted;
  std::vector<int32_t> kept;
  std::vector<bool> used(vertexCount, false);
  for (size_t t = 0; t + 2 < job.indices.size(); t += 3) {
    const int32_t* corners = &job.indices[t];
    if (RoundedOrientation(job.vertices[corners[0]], job.vertices[corners[1]],
                           job.vertices[corners[2]]) == 0.0f)
      continue;
    kept.insert(kept.end(), corners, corners + 3);
    for (int32_t k = 0; k < 3; ++k) used[corners[k]] = true;
  }
  bool anyLoose = false;
  for (bool isUsed : used) anyLoose |= !isUsed;
  if (splitCount < static_cast<int32_t>(kept.size()) || splitCount % 3 != 0 ||
      (!anyLoose && splitCount != static_cast<int32_t>(kept.size()))) {
    ADD_FAILURE() << name << ": " << splitCount << " indices before the insertions, "
                  << kept.size() << " kept";
    return false;
  }
  if (!anyLoose &&
      !std::equal(kept.begin(), kept.end(), call.workingTriangles.begin())) {
    ADD_FAILURE() << name << ": the kept triangles are not the first ones";
    return false;
  }
  for (int32_t i = 0; i < splitCount; ++i) {
    if (call.workingTriangles[i] >= vertexCount) {
      ADD_FAILURE() << name << ": a triangle before the insertions uses vertex "
                    << call.workingTriangles[i];
      return false;
    }
  }

  // The candidates in insertion order: the samples, then the control points. Each one that the
  // first containing triangle of those present at its turn takes becomes the next vertex, with
  // that triangle's fan appended; every other candidate lies in no present triangle.
  std::vector<Point2> candidates = Samples(job);
  candidates.insert(candidates.end(), job.controlPoints.begin(), job.controlPoints.end());
  int32_t present = splitCount;
  int32_t next = vertexCount;
  const std::vector<int32_t>& tri = call.workingTriangles;
  const std::vector<Point2>& pos = call.workingVertices;
  for (size_t k = 0; k < candidates.size(); ++k) {
    const Point2 p = candidates[k];
    int32_t containing = -1;
    for (int32_t t = 0; t < present / 3 && containing < 0; ++t) {
      if (Contains(pos[tri[3 * t]], pos[tri[3 * t + 1]], pos[tri[3 * t + 2]], p)) containing = t;
    }
    if (containing < 0) continue;
    const int32_t a = tri[3 * containing];
    const int32_t b = tri[3 * containing + 1];
    const int32_t c = tri[3 * containing + 2];
    const std::vector<int32_t> fan = {a, b, next, b, c, next, c, a, next};
    if (next >= workingVertexCount || present + 9 > workingTriangleCount ||
        !SameBits(pos[next], p) ||
        !std::equal(fan.begin(), fan.end(), tri.begin() + present)) {
      ADD_FAILURE() << name << ": candidate " << k << " " << Show(p)
                    << " should be vertex " << next << " in the fan of triangle " << containing;
      return false;
    }
    ++next;
    present += 9;
  }
  if (next != workingVertexCount || present != workingTriangleCount) {
    ADD_FAILURE() << name << ": " << workingVertexCount - next << " vertices and "
                  << workingTriangleCount - present << " indices more than the candidates explain";
    return false;
  }
  counts.keptIndices = static_cast<int32_t>(kept.size());
  counts.splitIndices = splitCount;
  counts.inserted = inserted;
  return true;
}

TEST(WorkingMesh, RandomMeshesGiveValidWorkingMeshes) {
  const auto host = BoundHost();
  Generator random{0x5DEECE66Du};
  const int32_t meshCount = 400;
  int32_t aborted = 0;
  int32_t withInsertions = 0;
  int32_t withSplits = 0;
  for (int32_t m = 0; m < meshCount; ++m) {
    const JobInput job = RandomJob(random);
    const std::string name = "mesh " + std::to_string(m);
    const RunResult result = host->Run(job);
    if (result.aborted) {
      // Only running out of room in workingTriangles may end such a job.
      EXPECT_EQ(result.exceptionType, "System.IndexOutOfRangeException") << name;
      EXPECT_TRUE(result.solverCalls.empty()) << name;
      ++aborted;
      continue;
    }
    ASSERT_EQ(result.solverCalls.size(), 1u) << name;
    const host::SolverCall& call = result.solverCalls[0];
    MeshCounts counts;
    ASSERT_TRUE(CheckWorkingMesh(job, call, name, counts));
    withInsertions += counts.inserted > 0;
    withSplits += counts.splitIndices > counts.keptIndices;
  }
  // The meshes must exercise the stages, not only pass through them.
  EXPECT_LT(aborted, meshCount / 10);
  EXPECT_GT(withInsertions, meshCount / 4);
  EXPECT_GT(withSplits, meshCount / 20);
  std::printf("%d meshes: %d with insertions, %d with splits, %d ended for lack of room\n",
              meshCount, withInsertions, withSplits, aborted);
}

}  // namespace
}  // namespace bbw::test
