// The preparation stages called directly, on the worked examples as fixtures.
//
// SampleBones, SplitTrianglesAtLooseVertices and InsertPointsIntoTriangles work on plain arrays;
// they run inside Host::RunFunction (on the module sources linked into this binary) so that a
// test sees every host call they make (none, unless the job ends) and can pick the rounding
// direction. RemoveDegenerateTriangles, CollectLooseVertices and CopyMeshVertices work on working
// containers created inside the run, so the guards of every element access show in the host's
// record: their number, their order and the bounds test that comes before them.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "weights/CollectLooseVertices.h"
#include "weights/CopyMeshVertices.h"
#include "weights/InsertPointsIntoTriangles.h"
#include "weights/RemoveDegenerateTriangles.h"
#include "weights/SampleBones.h"
#include "weights/SplitTrianglesAtLooseVertices.h"
#include "weights/WorkingContainer.h"

namespace bbw::test {
namespace {

const float nan = std::numeric_limits<float>::quiet_NaN();

void ExpectIndexOutOfRange(const RunResult& run) {
  EXPECT_TRUE(run.aborted);
  EXPECT_EQ(run.exceptionType, "System.IndexOutOfRangeException");
  EXPECT_EQ(run.message, "Index {0} is out of range of '{1}' Length.");
}

std::string Show(const Point2& p) {
  char text[96];
  std::snprintf(text, sizeof(text), "(%a, %a)", static_cast<double>(p.x), static_cast<double>(p.y));
  return text;
}

// The first `count` entries of `entries`.
template <typename T>
std::vector<T> Head(const std::vector<T>& entries, int32_t count) {
  return std::vector<T>(entries.begin(), entries.begin() + count);
}

// The access-check calls of a run, one letter per call (W: write, R: read) followed by the
// creation number of the container whose handle was passed (0 for the first container).
std::string CheckSequence(const RunResult& run) {
  std::string sequence;
  for (const host::AccessCheckCall& call : run.accessChecks) {
    sequence += call.function == HostFunction::CheckWrite ? 'W' : 'R';
    sequence += std::to_string(call.handle.thirdValue - 0x7E000000u);
  }
  return sequence;
}

std::string Repeat(const std::string& unit, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += unit;
  return text;
}

// Elements placed at the very end of a readable page that is followed by an inaccessible page:
// any read past the last element faults at once.
template <typename T>
struct PageEndArray {
  explicit PageEndArray(const std::vector<T>& values) {
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    const size_t bytes = values.size() * sizeof(T);
    const size_t dataPages = bytes == 0 ? 1 : (bytes + page - 1) / page;
    mappedSize = (dataPages + 1) * page;
    void* mapped = mmap(nullptr, mappedSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                        -1, 0);
    if (mapped == MAP_FAILED) throw std::runtime_error("mmap failed");
    base = static_cast<uint8_t*>(mapped);
    if (mprotect(base + dataPages * page, page, PROT_NONE) != 0)
      throw std::runtime_error("mprotect failed");
    data = reinterpret_cast<T*>(base + dataPages * page - bytes);
    if (bytes) std::memcpy(data, values.data(), bytes);
  }
  ~PageEndArray() { munmap(base, mappedSize); }
  PageEndArray(const PageEndArray&) = delete;
  PageEndArray& operator=(const PageEndArray&) = delete;

  uint8_t* base = nullptr;
  size_t mappedSize = 0;
  T* data = nullptr;
};

// Copies a working container's entries out when the body ends, also when the job ends inside it:
// the host reclaims the storage when the run is over.
template <typename T>
struct KeepEntries {
  const WorkingContainer* container;
  std::vector<T>* entries;
  ~KeepEntries() {
    const T* storage = static_cast<const T*>(container->storage);
    if (storage) entries->assign(storage, storage + container->capacity);
  }
};

// ---------------------------------------------------------------------------------------------
// SampleBones

struct BoneCase {
  const char* name;
  std::vector<Point2> controlPoints;
  std::vector<BoneEdge> bones;
  int32_t samplesPerBone;
  std::vector<Point2> expected;
};

TEST(SampleBones, WorkedExamples) {
  const float tenth = 0.1f;
  const BoneCase cases[] = {
      // t = 0.25, 0.5, 0.75 exactly.
      {"three samples", {{0, 0}, {4, 8}}, {{0, 1}}, 3, {{1, 2}, {2, 4}, {3, 6}}},
      {"four samples", {{0, 0}, {10, 0}}, {{0, 1}}, 4, {{2, 0}, {4, 0}, {6, 0}, {8, 0}}},
      {"one sample is the midpoint", {{1, 3}, {3, 1}}, {{0, 1}}, 1, {{2, 2}}},
      // Bone-major: bone 0 at positions 0 and 1, bone 1 at 2 and 3. 3 x t rounds to 1 and 2.
      {"two bones", {{0, 0}, {3, 0}, {0, -3}}, {{0, 1}, {0, 2}}, 2,
       {{1, 0}, {2, 0}, {0, -1}, {0, -2}}},
      // Swapped indices: the samples run from (3, 0) and reverse, but 3 x (1 - t) rounds to the
      // floats just below 2 and 1.
      {"swapped indices", {{0, 0}, {3, 0}}, {{1, 0}}, 2,
       {{FromBits(0x3FFFFFFFu), 0}, {FromBits(0x3F7FFFFFu), 0}}},
      // Both end points at 0.1f: the weighted sum 0.1f x t + 0.1f x (1 - t) lands one unit in the
      // last place below 0.1f for t nearest 1/3, and on 0.1f for t nearest 2/3. (The form
      // start + (end - start) x t would give 0.1f both times.)
      {"zero-length bone near 0.1", {{tenth, tenth}, {tenth, tenth}}, {{0, 1}}, 2,
       {{std::nextafterf(tenth, 0.0f), std::nextafterf(tenth, 0.0f)}, {tenth, tenth}}},
      {"bone with equal indices", {{tenth, tenth}}, {{0, 0}}, 2,
       {{std::nextafterf(tenth, 0.0f), std::nextafterf(tenth, 0.0f)}, {tenth, tenth}}},
  };
  for (const BoneCase& c : cases) {
    const Point2 unwritten{-99, -99};
    // One entry more than the samples: nothing may be written behind them.
    std::vector<Point2> samples(c.expected.size() + 1, unwritten);
    const RunResult run = host::LinkedHost().RunFunction([&] {
      SampleBones(c.bones.data(), static_cast<int32_t>(c.bones.size()), c.controlPoints.data(),
                  static_cast<int32_t>(c.controlPoints.size()), c.samplesPerBone, samples.data());
    });
    EXPECT_FALSE(run.aborted) << c.name;
    EXPECT_TRUE(run.trace.empty()) << c.name << ": the stage calls no host function";
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_TRUE(SameBits(samples[i], c.expected[i]))
          << c.name << ", sample " << i << ": " << Show(samples[i]) << ", expected "
          << Show(c.expected[i]);
    }
    EXPECT_TRUE(SameBits(samples.back(), unwritten)) << c.name;
  }
}

// Each t is computed afresh from j: with 100 samples, adding 1 / 101 up sample by sample would
// give another t for 93 of them. On the bone from (0, 0) to (1, 0) every sample is (t, 0).
TEST(SampleBones, EveryParameterIsComputedAfresh) {
  const Point2 controlPoints[] = {{0, 0}, {1, 0}};
  const BoneEdge bone{0, 1};
  std::vector<Point2> samples(100);
  SampleBones(&bone, 1, controlPoints, 2, 100, samples.data());
  for (int32_t j = 0; j < 100; ++j) {
    const float t = (static_cast<float>(j) + 1.0f) / 101.0f;
    EXPECT_TRUE(SameBits(samples[j], Point2{t, 0})) << j << ": " << Show(samples[j]);
  }
}

TEST(SampleBones, NoBonesWriteNothing) {
  for (int32_t boneCount : {0, -1, INT32_MIN}) {
    Point2 sample{-99, -99};
    // Neither the bones nor the control points are read.
    SampleBones(nullptr, boneCount, nullptr, 0, 1, &sample);
    EXPECT_TRUE(SameBits(sample, Point2{-99, -99})) << boneCount;
  }
}

// Each bone's start and then end index is tested against the control points before they are
// read; the first index outside ends the job. Earlier bones keep their samples. The control points
// end right before an inaccessible page, so a read past them would fault instead of aborting.
TEST(SampleBones, BoneIndicesOutsideTheControlPointsEndTheJob) {
  struct IndexCase {
    const char* name;
    int32_t controlPointCount;
    std::vector<BoneEdge> bones;
    bool aborts;
    int32_t bonesSampled;  // bones whose samples are written
  };
  const IndexCase cases[] = {
      {"last control point", 2, {{1, 0}, {0, 1}}, false, 2},
      {"end equals the count", 2, {{0, 2}}, true, 0},
      {"start equals the count", 2, {{2, 0}}, true, 0},
      {"negative start", 2, {{-1, 0}}, true, 0},
      {"most negative end", 2, {{0, INT32_MIN}}, true, 0},
      {"largest start", 2, {{INT32_MAX, 0}}, true, 0},
      {"second bone bad", 2, {{0, 1}, {1, 3}, {0, 1}}, true, 1},
      {"no control points", 0, {{0, 0}}, true, 0},
  };
  const std::vector<Point2> allPoints = {{0, 0}, {4, 8}};
  for (const IndexCase& c : cases) {
    const std::vector<Point2> points(allPoints.begin(), allPoints.begin() + c.controlPointCount);
    PageEndArray<Point2> controlPoints(points);
    const Point2 unwritten{-99, -99};
    const int32_t samplesPerBone = 3;
    std::vector<Point2> samples(c.bones.size() * samplesPerBone, unwritten);
    const RunResult run = host::LinkedHost().RunFunction([&] {
      SampleBones(c.bones.data(), static_cast<int32_t>(c.bones.size()), controlPoints.data,
                  c.controlPointCount, samplesPerBone, samples.data());
    });
    if (c.aborts) {
      ExpectIndexOutOfRange(run);
    } else {
      EXPECT_FALSE(run.aborted) << c.name;
    }
    for (size_t i = 0; i < samples.size(); ++i) {
      const bool written = static_cast<int32_t>(i) < c.bonesSampled * samplesPerBone;
      EXPECT_EQ(!SameBits(samples[i], unwritten), written) << c.name << ", sample " << i;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// RemoveDegenerateTriangles

struct RemovalOutcome {
  RunResult run;
  std::vector<int32_t> triangles;  // the whole container after the run
  int32_t count = 0;
};

RemovalOutcome RunRemoval(const Point2* vertices, int32_t vertexCount, const int32_t* indices,
                          int32_t indexCount, int64_t capacity, const RunOptions& options = {}) {
  RemovalOutcome outcome;
  outcome.run = host::LinkedHost().RunFunction(
      [&] {
        const WorkingContainer triangles = CreateWorkingContainer(capacity, sizeof(int32_t));
        KeepEntries<int32_t> keep{&triangles, &outcome.triangles};
        RemoveDegenerateTriangles(indices, indexCount, vertices, vertexCount, triangles,
                                  outcome.count);
      },
      options);
  return outcome;
}

struct RemovalCase {
  const char* name;
  std::vector<Point2> vertices;
  std::vector<int32_t> indices;
  int32_t indexCount;  // as passed; may differ from the list's size
  std::vector<int32_t> kept;
};

TEST(RemoveDegenerateTriangles, KeepsExactlyTheNonDegenerateTriangles) {
  const std::vector<Point2> square = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const float big = 33554432.0f;  // 2^25
  const RemovalCase cases[] = {
      {"no indices", square, {}, 0, {}},
      {"one index", square, {0}, 1, {}},
      {"two indices", square, {0, 1}, 2, {}},
      {"negative count", square, {0, 1, 2}, -3, {}},
      {"most negative count", square, {0, 1, 2}, INT32_MIN, {}},
      // The seventh index is neither read as a corner nor tested.
      {"seven indices", square, {0, 1, 2, 0, 2, 3, 99}, 7, {0, 1, 2, 0, 2, 3}},
      {"eight indices", square, {0, 1, 2, 0, 2, 3, -5, 99}, 8, {0, 1, 2, 0, 2, 3}},
      // det -0.5 rounds to -0: dropped. det -1 and -0.6 round to -1: kept.
      {"half-unit area", {{0, 0}, {1, 0}, {0, 0.5f}}, {0, 1, 2}, 3, {}},
      {"unit area", {{0, 0}, {1, 0}, {0, 1}}, {0, 1, 2}, 3, {0, 1, 2}},
      {"det -0.6", {{0, 0}, {1, 0}, {0, 0.6f}}, {0, 1, 2}, 3, {0, 1, 2}},
      // Not scale-invariant: the unit triangle at half size has det 0.25.
      {"unit triangle scaled down", {{0, 0}, {0.5f, 0}, {0, 0.5f}}, {0, 1, 2}, 3, {}},
      {"two equal indices", square, {0, 0, 1, 0, 1, 1, 2, 1, 2}, 9, {}},
      {"duplicates are both kept", square, {0, 1, 2, 0, 1, 2}, 6, {0, 1, 2, 0, 1, 2}},
      {"order and winding are kept", square, {2, 1, 0, 1, 1, 3, 0, 3, 2, 3, 2, 1}, 12,
       {2, 1, 0, 0, 3, 2, 3, 2, 1}},
      {"NaN first product", {{0, nan}, {1, 1}, {0, 0}}, {0, 1, 2}, 3, {0, 1, 2}},
      {"non-zero first product, NaN second", {{nan, 1}, {1, 1}, {0, 0}}, {0, 1, 2}, 3, {}},
      {"both products +inf", {{1e20f, 1e20f}, {1e20f, 1e20f}, {0, 0}}, {0, 1, 2}, 3, {}},
      {"both products -inf", {{1e20f, -1e20f}, {1e20f, -1e20f}, {0, 0}}, {0, 1, 2}, 3, {}},
      {"one product infinite", {{1, 1e20f}, {1e20f, 1}, {0, 0}}, {0, 1, 2}, 3, {0, 1, 2}},
      {"sum of the products overflows", {{2e19f, 3e19f}, {1e19f, 1e19f}, {0, 0}}, {0, 1, 2}, 3,
       {}},
      // The third vertex is the pivot: with vertex 0 as the pivot its offsets lose the 0.75
      // that separates vertices 1 and 2, and the triangle counts as degenerate.
      {"third vertex is the pivot", {{big, 0}, {0, 1}, {0.75f, 1}}, {0, 1, 2, 1, 2, 0, 2, 0, 1},
       9, {0, 1, 2, 2, 0, 1}},
  };
  for (const RemovalCase& c : cases) {
    const RemovalOutcome outcome =
        RunRemoval(c.vertices.data(), static_cast<int32_t>(c.vertices.size()), c.indices.data(),
                   c.indexCount, 64);
    EXPECT_FALSE(outcome.run.aborted) << c.name;
    EXPECT_EQ(outcome.count, static_cast<int32_t>(c.kept.size())) << c.name;
    EXPECT_EQ(Triples(Head(outcome.triangles, outcome.count)), Triples(c.kept)) << c.name;
    // Behind the kept triangles the container keeps the zeros of its creation.
    for (size_t i = c.kept.size(); i < outcome.triangles.size(); ++i)
      ASSERT_EQ(outcome.triangles[i], 0) << c.name << ", entry " << i;
  }
}

// Under every rounding direction, as the thread's direction rounds det: det = +h for the triangle
// (0, 0), (-1, 0), (0, h) and -h for (0, 0), (1, 0), (0, h).
TEST(RemoveDegenerateTriangles, ToleranceFollowsTheRoundingDirection) {
  struct ToleranceCase {
    float det;
    bool kept[4];  // to nearest, upward, downward, toward zero
  };
  const ToleranceCase cases[] = {
      {0.3f, {false, true, false, false}},  {-0.3f, {false, false, true, false}},
      {0.5f, {false, true, false, false}},  {-0.5f, {false, false, true, false}},
      {0.7f, {true, true, false, false}},   {-0.7f, {true, false, true, false}},
      {1.0f, {true, true, true, true}},     {-1.0f, {true, true, true, true}},
  };
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  const int32_t indices[] = {0, 1, 2};
  for (const ToleranceCase& c : cases) {
    const float h = std::fabs(c.det);
    const Point2 vertices[] = {{0, 0}, {c.det > 0 ? -1.0f : 1.0f, 0}, {0, h}};
    for (int m = 0; m < 4; ++m) {
      RunOptions options;
      options.roundingMode = modes[m];
      const RemovalOutcome outcome = RunRemoval(vertices, 3, indices, 3, 3, options);
      EXPECT_FALSE(outcome.run.aborted);
      EXPECT_EQ(outcome.count, c.kept[m] ? 3 : 0) << "det " << c.det << ", mode " << m;
    }
  }
  // The undecided collinear triple (both products 2) rounds upward to 1 and is kept.
  const Point2 diagonal[] = {{0, 0}, {1, 1}, {2, 2}};
  for (int m = 0; m < 4; ++m) {
    RunOptions options;
    options.roundingMode = modes[m];
    EXPECT_EQ(RunRemoval(diagonal, 3, indices, 3, 3, options).count, m == 1 ? 3 : 0) << m;
  }
}

// Each examined triangle's indices are tested, in order, before any of its vertices is read; the
// first outside 0 to vertexCount - 1 ends the job. The vertices end right before an inaccessible
// page, so reading past them would fault instead.
TEST(RemoveDegenerateTriangles, IndicesOutsideTheVerticesEndTheJob) {
  struct IndexCase {
    const char* name;
    std::vector<int32_t> indices;
    bool aborts;
    std::vector<int32_t> kept;  // what the container holds when the stage ends
  };
  const IndexCase cases[] = {
      {"last vertex", {2, 1, 0}, false, {2, 1, 0}},
      {"index equals the vertex count", {0, 1, 3}, true, {}},
      {"negative index", {0, -1, 2}, true, {}},
      {"largest index", {INT32_MAX, 1, 2}, true, {}},
      {"most negative index", {0, 1, INT32_MIN}, true, {}},
      {"earlier triangles stay copied", {0, 1, 2, 2, 1, 0, 1, 2, 3}, true, {0, 1, 2, 2, 1, 0}},
      // A triangle that would be dropped as degenerate is tested all the same.
      {"degenerate triangle with a bad index", {0, 1, 2, 0, 0, 3}, true, {0, 1, 2}},
      {"bad index after a dropped triangle", {1, 1, 2, 5, 0, 1}, true, {}},
      // A leftover index is not a corner of an examined triangle.
      {"bad leftover index", {0, 1, 2, 7}, false, {0, 1, 2}},
  };
  PageEndArray<Point2> vertices({{0, 0}, {4, 0}, {4, 4}});
  for (const IndexCase& c : cases) {
    const RemovalOutcome outcome = RunRemoval(vertices.data, 3, c.indices.data(),
                                              static_cast<int32_t>(c.indices.size()), 64);
    if (c.aborts) {
      ExpectIndexOutOfRange(outcome.run);
    } else {
      EXPECT_FALSE(outcome.run.aborted) << c.name;
    }
    EXPECT_EQ(Triples(Head(outcome.triangles, static_cast<int32_t>(c.kept.size()))),
              Triples(c.kept))
        << c.name;
    for (size_t i = c.kept.size(); i < outcome.triangles.size(); ++i)
      ASSERT_EQ(outcome.triangles[i], 0) << c.name << ", entry " << i;
  }
}

// The one or two leftover indices are not read at all: here they lie on an inaccessible page.
TEST(RemoveDegenerateTriangles, LeftoverIndicesAreNotRead) {
  PageEndArray<int32_t> indices({0, 1, 2, 0, 2, 3});
  const Point2 square[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  for (int32_t indexCount : {7, 8}) {
    const RemovalOutcome outcome = RunRemoval(square, 4, indices.data, indexCount, 64);
    EXPECT_FALSE(outcome.run.aborted);
    EXPECT_EQ(outcome.count, 6);
  }
}

// Every append is guarded on its own: a bounds test of the position against the capacity, then
// the write-access check. The temporary handles are stale for writes only (bit 1 of the version
// word), so each append calls the host's write check and no read check is made.
TEST(RemoveDegenerateTriangles, EveryAppendIsGuarded) {
  const Point2 square[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  const int32_t indices[] = {0, 1, 2, 0, 0, 1, 0, 2, 3};  // the middle triangle is dropped
  RunOptions staleWrites;
  staleWrites.tempVersionWordXor = 0x2;
  const RemovalOutcome stale = RunRemoval(square, 4, indices, 9, 72, staleWrites);
  EXPECT_FALSE(stale.run.aborted);
  EXPECT_EQ(stale.count, 6);
  EXPECT_EQ(CheckSequence(stale.run), Repeat("W0", 6));
  for (const host::AccessCheckCall& call : stale.run.accessChecks) {
    EXPECT_EQ(call.handle.version, 0x00007000u);
    EXPECT_EQ(call.handle.thirdValue, 0x7E000000u);
  }

  RunOptions staleReads;  // bit 0: the write test ignores it, the read test fails on it
  staleReads.tempVersionWordXor = 0x1;
  EXPECT_EQ(CheckSequence(RunRemoval(square, 4, indices, 9, 72, staleReads).run), "");
  EXPECT_EQ(CheckSequence(RunRemoval(square, 4, indices, 9, 72).run), "");

  // Capacity 5: the sixth append fails its bounds test before its access check.
  const RemovalOutcome tooSmall = RunRemoval(square, 4, indices, 9, 5, staleWrites);
  ExpectIndexOutOfRange(tooSmall.run);
  EXPECT_EQ(CheckSequence(tooSmall.run), Repeat("W0", 5));
  EXPECT_EQ(tooSmall.triangles, (std::vector<int32_t>{0, 1, 2, 0, 2}));

  const RemovalOutcome empty = RunRemoval(square, 4, indices, 9, 0, staleWrites);
  ExpectIndexOutOfRange(empty.run);
  EXPECT_EQ(CheckSequence(empty.run), "");

  const RemovalOutcome exact = RunRemoval(square, 4, indices, 9, 6, staleWrites);
  EXPECT_FALSE(exact.run.aborted);
  EXPECT_EQ(exact.triangles, (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
}

// ---------------------------------------------------------------------------------------------
// CollectLooseVertices

struct CollectOutcome {
  RunResult run;
  std::vector<int32_t> loose;  // the whole container after the run
  int32_t looseCount = -1;
};

// Creates workingTriangles (container 0) holding `triangles`, then looseVertices (container 1),
// and runs the stage with the given triangle count.
CollectOutcome RunCollect(const std::vector<int32_t>& triangles, int32_t triangleCount,
                          int64_t triangleCapacity, int32_t vertexCount, int64_t looseCapacity,
                          const RunOptions& options = {}) {
  CollectOutcome outcome;
  outcome.run = host::LinkedHost().RunFunction(
      [&] {
        const WorkingContainer working = CreateWorkingContainer(triangleCapacity, sizeof(int32_t));
        for (size_t i = 0; i < triangles.size() && static_cast<int64_t>(i) < triangleCapacity; ++i)
          IndexStorage(working)[i] = triangles[i];
        const WorkingContainer loose = CreateWorkingContainer(looseCapacity, sizeof(int32_t));
        KeepEntries<int32_t> keep{&loose, &outcome.loose};
        CollectLooseVertices(working, triangleCount, vertexCount, loose, outcome.looseCount);
      },
      options);
  return outcome;
}

TEST(CollectLooseVertices, ListsTheUnusedVerticesInAscendingOrder) {
  struct CollectCase {
    const char* name;
    int32_t vertexCount;
    std::vector<int32_t> triangles;
    std::vector<int32_t> loose;
  };
  const CollectCase cases[] = {
      {"no triangles: every vertex", 4, {}, {0, 1, 2, 3}},
      {"square with a centre vertex", 5, {0, 1, 2, 0, 2, 3}, {4}},
      {"every vertex used", 4, {0, 1, 2, 0, 2, 3}, {}},
      {"several gaps", 7, {5, 1, 3, 3, 1, 5}, {0, 2, 4, 6}},
      {"a vertex used many times", 4, {0, 1, 2, 0, 1, 2, 0, 2, 1}, {3}},
      // Entries outside 0 to vertexCount - 1 match no vertex.
      {"entries outside the vertices", 4, {0, 1, 7, -1, 2, 1, INT32_MIN, 4, INT32_MAX}, {3}},
      {"negative entries do not use vertex 0", 3, {1, 2, -1, 2, 1, INT32_MIN}, {0}},
      {"the count itself does not use the last vertex", 3, {0, 1, 3, 1, 0, 3}, {2}},
  };
  for (const CollectCase& c : cases) {
    const CollectOutcome outcome =
        RunCollect(c.triangles, static_cast<int32_t>(c.triangles.size()), 64, c.vertexCount,
                   c.vertexCount);
    EXPECT_FALSE(outcome.run.aborted) << c.name;
    EXPECT_EQ(outcome.looseCount, static_cast<int32_t>(c.loose.size())) << c.name;
    std::vector<int32_t> expected = c.loose;
    expected.resize(c.vertexCount, 0);  // the zeros of creation behind the count
    EXPECT_EQ(outcome.loose, expected) << c.name;
  }
}

// Only the first workingTriangleCount entries are scanned.
TEST(CollectLooseVertices, ScansOnlyTheCountedEntries) {
  const CollectOutcome outcome = RunCollect({0, 1, 2, 3, 4, 5}, 3, 64, 6, 6);
  EXPECT_EQ(outcome.looseCount, 3);
  EXPECT_EQ(outcome.loose, (std::vector<int32_t>{3, 4, 5, 0, 0, 0}));
}

// With stale handles every guarded access calls the host: for each vertex in order, one read
// check per counted entry of workingTriangles (container 0), then the write check on
// looseVertices (container 1) when the vertex is loose.
TEST(CollectLooseVertices, EveryAccessIsGuardedInOrder) {
  // Vertex 1 and vertex 4 are loose.
  const std::vector<int32_t> triangles = {0, 2, 3, 2, 3, 0};
  const std::string scan = Repeat("R0", 6);
  const std::string expected = scan + scan + "W1" + scan + scan + scan + "W1";
  RunOptions stale;
  stale.tempVersionWordXor = 0x8;  // fails both tests
  const CollectOutcome both = RunCollect(triangles, 6, 6, 5, 5, stale);
  EXPECT_FALSE(both.run.aborted);
  EXPECT_EQ(both.looseCount, 2);
  EXPECT_EQ(CheckSequence(both.run), expected);

  RunOptions staleReads;
  staleReads.tempVersionWordXor = 0x1;
  EXPECT_EQ(CheckSequence(RunCollect(triangles, 6, 6, 5, 5, staleReads).run), Repeat(scan, 5));
  RunOptions staleWrites;
  staleWrites.tempVersionWordXor = 0x2;
  EXPECT_EQ(CheckSequence(RunCollect(triangles, 6, 6, 5, 5, staleWrites).run), "W1W1");

  // Without triangles every vertex is written and workingTriangles is not read at all.
  const CollectOutcome none = RunCollect({}, 0, 0, 4, 4, stale);
  EXPECT_EQ(none.looseCount, 4);
  EXPECT_EQ(none.loose, (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(CheckSequence(none.run), Repeat("W1", 4));
}

// A position outside a container fails its bounds test before any access check, with current
// handles as with stale ones.
TEST(CollectLooseVertices, PositionsOutsideTheContainersEndTheJob) {
  struct BoundsCase {
    const char* name;
    std::vector<int32_t> triangles;
    int32_t triangleCount;
    int64_t triangleCapacity;
    int32_t vertexCount;
    int64_t looseCapacity;
    std::string staleChecks;  // with both tests failing
  };
  const BoundsCase cases[] = {
      // workingTriangleCount beyond the capacity: the read of entry 3 fails at vertex 0.
      {"triangle count beyond the capacity", {0, 1, 2}, 6, 3, 4, 4, Repeat("R0", 3)},
      // Every vertex loose, room for two.
      {"no triangles, looseVertices too small", {}, 0, 0, 4, 2, "W1W1"},
      // Vertex 3 is the first loose one, and looseVertices has no room at all.
      {"first loose vertex without room", {0, 1, 2}, 3, 3, 4, 0, Repeat("R0", 12)},
  };
  for (const BoundsCase& c : cases) {
    RunOptions stale;
    stale.tempVersionWordXor = 0x8;
    const CollectOutcome staleRun = RunCollect(c.triangles, c.triangleCount, c.triangleCapacity,
                                               c.vertexCount, c.looseCapacity, stale);
    ExpectIndexOutOfRange(staleRun.run);
    EXPECT_EQ(CheckSequence(staleRun.run), c.staleChecks) << c.name;

    const CollectOutcome current = RunCollect(c.triangles, c.triangleCount, c.triangleCapacity,
                                              c.vertexCount, c.looseCapacity);
    ExpectIndexOutOfRange(current.run);
    EXPECT_EQ(CheckSequence(current.run), "") << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// CopyMeshVertices

struct CopyOutcome {
  RunResult run;
  std::vector<Point2> working;  // the whole container after the run
  int32_t count = 0;
};

CopyOutcome RunCopy(const std::vector<Point2>& vertices, int64_t capacity, int32_t startCount,
                    const RunOptions& options = {}) {
  CopyOutcome outcome;
  outcome.count = startCount;
  outcome.run = host::LinkedHost().RunFunction(
      [&] {
        const WorkingContainer working = CreateWorkingContainer(capacity, sizeof(Point2));
        KeepEntries<Point2> keep{&working, &outcome.working};
        CopyMeshVertices(vertices.data(), static_cast<int32_t>(vertices.size()), working,
                         outcome.count);
      },
      options);
  return outcome;
}

TEST(CopyMeshVertices, CopiesEveryVertexBitForBit) {
  const std::vector<Point2> vertices = {
      {0.1f, -0.0f},
      {FromBits(0x7FC12345u), FromBits(0xFFA00001u)},  // NaNs with payloads, one signalling
      {std::numeric_limits<float>::infinity(), std::numeric_limits<float>::denorm_min()},
      {-3, 4}};
  RunOptions staleWrites;
  staleWrites.tempVersionWordXor = 0x2;
  const CopyOutcome outcome = RunCopy(vertices, 8, 0, staleWrites);
  EXPECT_FALSE(outcome.run.aborted);
  EXPECT_EQ(outcome.count, 4);
  for (size_t i = 0; i < vertices.size(); ++i)
    EXPECT_TRUE(SameBits(outcome.working[i], vertices[i])) << i << ": " << Show(outcome.working[i]);
  for (size_t i = vertices.size(); i < outcome.working.size(); ++i)
    EXPECT_TRUE(SameBits(outcome.working[i], Point2{0, 0})) << i;
  EXPECT_EQ(CheckSequence(outcome.run), Repeat("W0", 4));

  // The copy appends at workingVertexCount.
  const CopyOutcome appended = RunCopy(vertices, 8, 2);
  EXPECT_EQ(appended.count, 6);
  EXPECT_TRUE(SameBits(appended.working[1], Point2{0, 0}));
  for (size_t i = 0; i < vertices.size(); ++i)
    EXPECT_TRUE(SameBits(appended.working[2 + i], vertices[i])) << i;

  RunOptions staleReads;
  staleReads.tempVersionWordXor = 0x1;
  EXPECT_EQ(CheckSequence(RunCopy(vertices, 8, 0, staleReads).run), "");
}

TEST(CopyMeshVertices, APositionOutsideTheContainerEndsTheJob) {
  const std::vector<Point2> vertices = {{1, 2}, {3, 4}, {5, 6}};
  RunOptions staleWrites;
  staleWrites.tempVersionWordXor = 0x2;
  const CopyOutcome tooSmall = RunCopy(vertices, 2, 0, staleWrites);
  ExpectIndexOutOfRange(tooSmall.run);
  EXPECT_EQ(CheckSequence(tooSmall.run), "W0W0");
  ASSERT_EQ(tooSmall.working.size(), 2u);
  EXPECT_TRUE(SameBits(tooSmall.working[1], vertices[1]));

  ExpectIndexOutOfRange(RunCopy(vertices, 3, 1).run);
  EXPECT_FALSE(RunCopy(vertices, 3, 0).run.aborted);
}

// ---------------------------------------------------------------------------------------------
// SplitTrianglesAtLooseVertices

constexpr int32_t untouched = -7;

struct SplitOutcome {
  RunResult run;
  std::vector<int32_t> triangles;  // capacity + 3 entries; those behind the count stay untouched
  int32_t count = 0;
};

SplitOutcome RunSplit(const Point2* positions, const std::vector<int32_t>& triangles,
                      const std::vector<int32_t>& loose, int32_t capacity,
                      int roundingMode = FE_TONEAREST) {
  SplitOutcome outcome;
  outcome.triangles.assign(capacity + 3, untouched);
  std::copy(triangles.begin(), triangles.end(), outcome.triangles.begin());
  outcome.count = static_cast<int32_t>(triangles.size());
  RunOptions options;
  options.roundingMode = roundingMode;
  outcome.run = host::LinkedHost().RunFunction(
      [&] {
        SplitTrianglesAtLooseVertices(loose.data(), static_cast<int32_t>(loose.size()), positions,
                                      outcome.triangles.data(), capacity, outcome.count);
      },
      options);
  return outcome;
}

struct SplitCase {
  const char* name;
  std::vector<Point2> positions;
  std::vector<int32_t> triangles;
  std::vector<int32_t> loose;
  std::vector<int32_t> expected;
  int roundingMode;
};

// The same case with three far-away triangles behind the examined ones, on whose edge lines no
// loose vertex of the cases lies: the examined range then holds four triangles or more, so the
// stage's grouped tests see every case, and the appended halves come behind the far triangles.
SplitCase Padded(const SplitCase& c) {
  SplitCase padded = c;
  const int32_t n = static_cast<int32_t>(c.positions.size());
  padded.positions.insert(padded.positions.end(), {{1000, 1000}, {1001, 1000}, {1000, 1001}});
  const std::vector<int32_t> far = {n, n + 1, n + 2, n + 1, n + 2, n, n + 2, n, n + 1};
  padded.triangles.insert(padded.triangles.end(), far.begin(), far.end());
  padded.expected.insert(padded.expected.begin() + c.triangles.size(), far.begin(), far.end());
  return padded;
}

TEST(SplitTrianglesAtLooseVertices, WorkedExamples) {
  const std::vector<Point2> squareWithCentre = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}};
  const SplitCase cases[] = {
      // Triangle (0, 1, 2) splits at its third edge, (0, 2, 3) at its first.
      {"square along its diagonal", squareWithCentre, {0, 1, 2, 0, 2, 3}, {4},
       {2, 4, 1, 0, 4, 3, 4, 0, 1, 4, 2, 3}, FE_TONEAREST},
      // On the line of edge 0-1 beyond corner 1: the appended half has the opposite winding.
      {"loose vertex outside the triangle", {{0, 0}, {1, 0}, {0, 1}, {5, 0}}, {0, 1, 2}, {3},
       {0, 3, 2, 3, 1, 2}, FE_TONEAREST},
      // The in-place triangle (0, 3, 2) is examined again by vertex 4; (3, 1, 2) is not.
      {"two loose vertices on one edge, far one first", {{0, 0}, {4, 0}, {0, 4}, {3, 0}, {1, 0}},
       {0, 1, 2}, {3, 4}, {0, 4, 2, 3, 1, 2, 4, 3, 2}, FE_TONEAREST},
      // Vertex 4 lies in the appended (3, 1, 2), which is not examined; the line of edge 0-3 of
      // the in-place triangle still passes through it.
      {"two loose vertices on one edge, near one first", {{0, 0}, {4, 0}, {0, 4}, {1, 0}, {3, 0}},
       {0, 1, 2}, {3, 4}, {0, 4, 2, 3, 1, 2, 4, 3, 2}, FE_TONEAREST},
      // Twice the area against edge 0-1 (length 100): 0.4 splits, 0.6 does not.
      {"within 0.005 of a long edge", {{0, 0}, {100, 0}, {50, 50}, {50, 0.004f}}, {0, 1, 2}, {3},
       {0, 3, 2, 3, 1, 2}, FE_TONEAREST},
      {"beyond 0.005 of a long edge", {{0, 0}, {100, 0}, {50, 50}, {50, 0.006f}}, {0, 1, 2}, {3},
       {0, 1, 2}, FE_TONEAREST},
      // Twice the area is exactly 0.5: the tie goes to zero, and upward -0.5 rounds to -0 too;
      // downward it rounds to -1 and nothing splits.
      {"tie at 0.5", {{0, 0}, {1, 0}, {0.5f, 5}, {0.5f, 0.5f}}, {0, 1, 2}, {3},
       {0, 3, 2, 3, 1, 2}, FE_TONEAREST},
      {"tie at 0.5, upward", {{0, 0}, {1, 0}, {0.5f, 5}, {0.5f, 0.5f}}, {0, 1, 2}, {3},
       {0, 3, 2, 3, 1, 2}, FE_UPWARD},
      {"tie at 0.5, downward", {{0, 0}, {1, 0}, {0.5f, 5}, {0.5f, 0.5f}}, {0, 1, 2}, {3},
       {0, 1, 2}, FE_DOWNWARD},
      // Exactly on the diagonal with both products -4: the filter's undecided value rounds
      // upward to 1, so neither triangle splits.
      {"square along its diagonal, upward", squareWithCentre, {0, 1, 2, 0, 2, 3}, {4},
       {0, 1, 2, 0, 2, 3}, FE_UPWARD},
      {"square along its diagonal, downward", squareWithCentre, {0, 1, 2, 0, 2, 3}, {4},
       {2, 4, 1, 0, 4, 3, 4, 0, 1, 4, 2, 3}, FE_DOWNWARD},
      // Triangle (0, 0), (1, 0), (0, 1): the edge tests run a-b, b-c, c-a, and the first that
      // holds decides. (0.3, 0.3) is within the tolerance of all three edge lines.
      {"all three edges hold", {{0, 0}, {1, 0}, {0, 1}, {0.3f, 0.3f}}, {0, 1, 2}, {3},
       {0, 3, 2, 3, 1, 2}, FE_TONEAREST},
      {"second and third edges hold", {{0, 0}, {1, 0}, {0, 1}, {0.3f, 0.6f}}, {0, 1, 2}, {3},
       {1, 3, 0, 3, 2, 0}, FE_TONEAREST},
      {"only the third edge holds", {{0, 0}, {1, 0}, {0, 1}, {0.1f, 2}}, {0, 1, 2}, {3},
       {2, 3, 1, 3, 0, 1}, FE_TONEAREST},
      // At a corner's position the first test involving that corner holds; one half has zero
      // area.
      {"at corner b", {{0, 0}, {4, 0}, {0, 4}, {4, 0}}, {0, 1, 2}, {3}, {0, 3, 2, 3, 1, 2},
       FE_TONEAREST},
      {"at corner c", {{0, 0}, {4, 0}, {0, 4}, {0, 4}}, {0, 1, 2}, {3}, {1, 3, 0, 3, 2, 0},
       FE_TONEAREST},
      // Every examined triangle whose edge line passes through the vertex splits, wherever it is;
      // the appended halves follow each other in the order of the splits.
      {"far triangles on one line", {{0, 0}, {1, 0}, {0, 1}, {10, 0}, {11, 0}, {10, 1}, {5, 0}},
       {0, 1, 2, 3, 4, 5}, {6}, {0, 6, 2, 3, 6, 5, 6, 1, 2, 6, 4, 5}, FE_TONEAREST},
      {"loose vertex on no edge line", {{0, 0}, {4, 0}, {0, 4}, {1, 1}}, {0, 1, 2}, {3},
       {0, 1, 2}, FE_TONEAREST},
      // Offsets (2e19, 3e19) and (1e19, 1e19) from the loose vertex: products 3e38 and 2e38,
      // whose sum overflows; the filter declares the edge test undecided, so it holds.
      {"products whose sum overflows", {{2e19f, 3e19f}, {1e19f, 1e19f}, {-1e19f, 1e19f}, {0, 0}},
       {0, 1, 2}, {3}, {0, 3, 2, 3, 1, 2}, FE_TONEAREST},
      // A strip of five triangles (i, i + 1, i + 6) over the bottom row 0 to 5 at y = 0 and the
      // top row 6 to 11 at y = 1. Vertex 12 at (10, 0) lies on the bottom line: every triangle
      // splits at its first edge. Vertex 13 at (3, 5) lies on the line x = 3 of the third edge
      // of the rewritten triangle (3, 12, 9) only.
      {"a strip split twice",
       {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1},
        {5, 1}, {10, 0}, {3, 5}},
       {0, 1, 6, 1, 2, 7, 2, 3, 8, 3, 4, 9, 4, 5, 10}, {12, 13},
       {0, 12, 6, 1, 12, 7, 2, 12, 8, 9, 13, 12, 4, 12, 10, 12, 1, 6, 12, 2, 7, 12, 3, 8, 12, 4,
        9, 12, 5, 10, 13, 3, 12},
       FE_TONEAREST},
  };
  for (const SplitCase& original : cases) {
    for (bool padded : {false, true}) {
      const SplitCase c = padded ? Padded(original) : original;
      const std::string name = std::string(c.name) + (padded ? ", padded" : "");
      const SplitOutcome outcome =
          RunSplit(c.positions.data(), c.triangles, c.loose, 64, c.roundingMode);
      EXPECT_FALSE(outcome.run.aborted) << name;
      EXPECT_TRUE(outcome.run.trace.empty()) << name << ": the stage calls no host function";
      EXPECT_EQ(Triples(Head(outcome.triangles, outcome.count)), Triples(c.expected)) << name;
      EXPECT_EQ(outcome.count, static_cast<int32_t>(c.expected.size())) << name;
      for (size_t i = c.expected.size(); i < outcome.triangles.size(); ++i)
        ASSERT_EQ(outcome.triangles[i], untouched) << name << ", entry " << i;
    }
  }
}

// Without loose vertices, or with fewer than three triangle indices, nothing is read or changed:
// the positions here are not even there.
TEST(SplitTrianglesAtLooseVertices, NothingToDo) {
  const std::vector<int32_t> loose = {0, 1, 2};
  const std::vector<int32_t> square = {0, 1, 2, 0, 2, 3};
  for (int32_t looseCount : {0, -1, INT32_MIN}) {
    std::vector<int32_t> triangles = square;
    int32_t count = 6;
    SplitTrianglesAtLooseVertices(nullptr, looseCount, nullptr, triangles.data(), 6, count);
    EXPECT_EQ(count, 6);
    EXPECT_EQ(triangles, square);
  }
  for (int32_t triangleCount : {0, 2}) {
    std::vector<int32_t> triangles = {0, 1, untouched, untouched};
    int32_t count = triangleCount;
    SplitTrianglesAtLooseVertices(loose.data(), 3, nullptr, triangles.data(), 4, count);
    EXPECT_EQ(count, triangleCount);
    EXPECT_EQ(triangles, (std::vector<int32_t>{0, 1, untouched, untouched}));
  }
}

// A split whose appended triangle would not fit in the capacity ends the job before anything of
// it is written: the triangle in place keeps its corners and the count stays.
TEST(SplitTrianglesAtLooseVertices, ASplitThatDoesNotFitEndsTheJobUnwritten) {
  const Point2 positions[] = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}};
  const std::vector<int32_t> square = {0, 1, 2, 0, 2, 3};

  const SplitOutcome exact = RunSplit(positions, square, {4}, 12);
  EXPECT_FALSE(exact.run.aborted);
  EXPECT_EQ(exact.count, 12);

  const SplitOutcome second = RunSplit(positions, square, {4}, 11);
  ExpectIndexOutOfRange(second.run);
  EXPECT_EQ(second.count, 9);
  EXPECT_EQ(Triples(Head(second.triangles, 9)), Triples({2, 4, 1, 0, 2, 3, 4, 0, 1}));
  for (size_t i = 9; i < second.triangles.size(); ++i)
    EXPECT_EQ(second.triangles[i], untouched) << i;

  const SplitOutcome first = RunSplit(positions, square, {4}, 6);
  ExpectIndexOutOfRange(first.run);
  EXPECT_EQ(first.count, 6);
  EXPECT_EQ(Head(first.triangles, 6), square);
  for (size_t i = 6; i < first.triangles.size(); ++i) EXPECT_EQ(first.triangles[i], untouched);
}

// ---------------------------------------------------------------------------------------------
// InsertPointsIntoTriangles

const Point2 unwrittenPoint{-99, -99};

struct InsertOutcome {
  RunResult run;
  std::vector<Point2> positions;   // positionCapacity + 1 entries
  int32_t positionCount = 0;
  std::vector<int32_t> triangles;  // triangleCapacity + 3 entries
  int32_t triangleCount = 0;
};

// Runs the stage on a copy of the positions and triangles, with the given capacities; the arrays
// reach one entry (three indices) beyond the capacities to show that nothing is written there.
InsertOutcome RunInsert(const std::vector<Point2>& positions, int32_t positionCapacity,
                        const std::vector<int32_t>& triangles, int32_t triangleCapacity,
                        const std::vector<Point2>& points) {
  InsertOutcome outcome;
  outcome.positions.assign(positionCapacity + 1, unwrittenPoint);
  std::copy(positions.begin(), positions.end(), outcome.positions.begin());
  outcome.positionCount = static_cast<int32_t>(positions.size());
  outcome.triangles.assign(triangleCapacity + 3, untouched);
  std::copy(triangles.begin(), triangles.end(), outcome.triangles.begin());
  outcome.triangleCount = static_cast<int32_t>(triangles.size());
  outcome.run = host::LinkedHost().RunFunction([&] {
    InsertPointsIntoTriangles(points.data(), static_cast<int32_t>(points.size()),
                              outcome.positions.data(), positionCapacity, outcome.positionCount,
                              outcome.triangles.data(), triangleCapacity, outcome.triangleCount);
  });
  return outcome;
}

void ExpectUntouchedBehind(const InsertOutcome& outcome, const char* name) {
  for (size_t i = outcome.positionCount; i < outcome.positions.size(); ++i)
    EXPECT_TRUE(SameBits(outcome.positions[i], unwrittenPoint)) << name << ", position " << i;
  for (size_t i = outcome.triangleCount; i < outcome.triangles.size(); ++i)
    EXPECT_EQ(outcome.triangles[i], untouched) << name << ", index " << i;
}

const std::vector<Point2> squarePositions = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
const std::vector<int32_t> squareTriangles = {0, 1, 2, 0, 2, 3};

struct InsertCase {
  const char* name;
  std::vector<Point2> positions;
  std::vector<int32_t> triangles;
  std::vector<Point2> points;
  std::vector<Point2> inserted;    // the new positions, in order
  std::vector<int32_t> appended;   // the indices behind the original triangles
};

TEST(InsertPointsIntoTriangles, WorkedExamples) {
  const std::vector<int32_t> fourPointFans = {
      0, 1, 4, 1, 2, 4, 2, 0, 4,   // (3, 1) in (0, 1, 2)
      0, 2, 5, 2, 3, 5, 3, 0, 5,   // (1, 3) in (0, 2, 3)
      0, 1, 6, 1, 2, 6, 2, 0, 6,   // (2, 2) on the diagonal: (0, 1, 2) comes first
      2, 0, 7, 0, 6, 7, 6, 2, 7};  // (5, 5) only in the zero-area (2, 0, 6)
  const InsertCase cases[] = {
      {"four points", squarePositions, squareTriangles, {{3, 1}, {1, 3}, {2, 2}, {5, 5}},
       {{3, 1}, {1, 3}, {2, 2}, {5, 5}}, fourPointFans},
      {"four points and (5, 1)", squarePositions, squareTriangles,
       {{3, 1}, {1, 3}, {2, 2}, {5, 5}, {5, 1}}, {{3, 1}, {1, 3}, {2, 2}, {5, 5}}, fourPointFans},
      {"outside the square", squarePositions, squareTriangles, {{5, 1}}, {}, {}},
      // The second point goes into (0, 1, 2) again, not into a triangle of the first fan.
      {"two points in one triangle", {{0, 0}, {4, 0}, {0, 4}}, {0, 1, 2}, {{1, 1}, {0.5f, 0.5f}},
       {{1, 1}, {0.5f, 0.5f}}, {0, 1, 3, 1, 2, 3, 2, 0, 3, 0, 1, 4, 1, 2, 4, 2, 0, 4}},
      // Edge values -4, -8, -4: none positive.
      {"clockwise triangle", {{0, 0}, {0, 4}, {4, 0}}, {0, 1, 2}, {{1, 1}}, {{1, 1}},
       {0, 1, 3, 1, 2, 3, 2, 0, 3}},
      // Edge values 0, 0, 16: a new vertex at the corner's position, (0, 1, 4) and (1, 2, 4)
      // of zero area.
      {"at a corner", squarePositions, squareTriangles, {{4, 0}}, {{4, 0}},
       {0, 1, 4, 1, 2, 4, 2, 0, 4}},
      // NaN edge values are neither negative nor positive: triangle 0 takes the point, here the
      // second triangle of the square, far from anything.
      {"NaN point", squarePositions, {0, 2, 3, 0, 1, 2}, {{FromBits(0x7FC12345u), 1}},
       {{FromBits(0x7FC12345u), 1}}, {0, 2, 4, 2, 3, 4, 3, 0, 4}},
      // The edge values are the seven operations as stated, in single precision: in exact
      // arithmetic (3.21, 1.21) lies just outside the edge from (3.9, 1) to (1.6, 1.7), but its
      // computed edge value is exactly 0, and the other two are positive.
      {"edge values as computed", {{3.9f, 1}, {1.6f, 1.7f}, {2.2f, 1.1f}}, {0, 1, 2},
       {{3.21f, 1.21f}}, {{3.21f, 1.21f}}, {0, 1, 3, 1, 2, 3, 2, 0, 3}},
      // Triangles 2, 3 and 4 all contain (1, 3); the first of them in list order takes it.
      {"first containing triangle in list order", squarePositions,
       {0, 1, 2, 1, 2, 0, 2, 3, 0, 0, 2, 3, 3, 0, 2}, {{1, 3}}, {{1, 3}},
       {2, 3, 4, 3, 0, 4, 0, 2, 4}},
      // A zero-area triangle contains every point on its line, even outside the mesh.
      {"zero-area triangle", {{0, 0}, {1, 1}, {2, 2}}, {0, 1, 2}, {{5, 5}, {5, 6}}, {{5, 5}},
       {0, 1, 3, 1, 2, 3, 2, 0, 3}},
  };
  for (const InsertCase& c : cases) {
    // Each case also with its triangle list four times over: every search then covers groups of
    // four triangles, and since each point's first containing triangle lies in the first copy
    // (or among the fans, which no copy contains either), the fans are the same.
    for (int32_t copies : {1, 4}) {
      std::vector<int32_t> triangles;
      for (int32_t i = 0; i < copies; ++i)
        triangles.insert(triangles.end(), c.triangles.begin(), c.triangles.end());
      const std::string name = std::string(c.name) + (copies > 1 ? ", four copies" : "");
      const InsertOutcome outcome = RunInsert(c.positions, 16, triangles, 128, c.points);
      EXPECT_FALSE(outcome.run.aborted) << name;
      EXPECT_TRUE(outcome.run.trace.empty()) << name << ": the stage calls no host function";
      const int32_t positionCount = static_cast<int32_t>(c.positions.size() + c.inserted.size());
      ASSERT_EQ(outcome.positionCount, positionCount) << name;
      for (size_t i = 0; i < c.positions.size(); ++i)
        EXPECT_TRUE(SameBits(outcome.positions[i], c.positions[i])) << name << ", position " << i;
      for (size_t i = 0; i < c.inserted.size(); ++i) {
        const Point2& actual = outcome.positions[c.positions.size() + i];
        EXPECT_TRUE(SameBits(actual, c.inserted[i]))
            << name << ", inserted " << i << ": " << Show(actual);
      }
      std::vector<int32_t> expected = triangles;  // the containing triangles stay unchanged
      expected.insert(expected.end(), c.appended.begin(), c.appended.end());
      EXPECT_EQ(outcome.triangleCount, static_cast<int32_t>(expected.size())) << name;
      EXPECT_EQ(Triples(Head(outcome.triangles, outcome.triangleCount)), Triples(expected))
          << name;
      ExpectUntouchedBehind(outcome, name.c_str());
    }
  }
}

// The counts after each point of the four-point list: 5 and 15, 6 and 24, 7 and 33, 8 and 42.
TEST(InsertPointsIntoTriangles, CountsGrowPointByPoint) {
  const std::vector<Point2> points = {{3, 1}, {1, 3}, {2, 2}, {5, 5}};
  const int32_t positionCounts[] = {4, 5, 6, 7, 8};
  const int32_t triangleCounts[] = {6, 15, 24, 33, 42};
  for (size_t k = 0; k <= points.size(); ++k) {
    const std::vector<Point2> prefix(points.begin(), points.begin() + k);
    const InsertOutcome outcome = RunInsert(squarePositions, 16, squareTriangles, 64, prefix);
    EXPECT_EQ(outcome.positionCount, positionCounts[k]) << k << " points";
    EXPECT_EQ(outcome.triangleCount, triangleCounts[k]) << k << " points";
  }
}

// The driver's second call searches the triangles the first call appended, whose corners include
// the first call's new vertices.
TEST(InsertPointsIntoTriangles, ASecondCallSearchesTheFirstCallsTriangles) {
  std::vector<Point2> positions(16, unwrittenPoint);
  std::copy(squarePositions.begin(), squarePositions.end(), positions.begin());
  std::vector<int32_t> triangles(64, untouched);
  std::copy(squareTriangles.begin(), squareTriangles.end(), triangles.begin());
  int32_t positionCount = 4;
  int32_t triangleCount = 6;
  const Point2 samples[] = {{2, 2}};
  const Point2 controlPoints[] = {{5, 5}};
  InsertPointsIntoTriangles(samples, 1, positions.data(), 16, positionCount, triangles.data(), 64,
                            triangleCount);
  InsertPointsIntoTriangles(controlPoints, 1, positions.data(), 16, positionCount,
                            triangles.data(), 64, triangleCount);
  EXPECT_EQ(positionCount, 6);
  EXPECT_TRUE(SameBits(positions[5], Point2{5, 5}));
  EXPECT_EQ(Triples(Head(triangles, triangleCount)),
            Triples({0, 1, 2, 0, 2, 3, 0, 1, 4, 1, 2, 4, 2, 0, 4, 2, 0, 5, 0, 4, 5, 4, 2, 5}));
}

// No points, or fewer than three triangle indices: nothing is added and the positions are not
// read (they are not even there).
TEST(InsertPointsIntoTriangles, NothingToDo) {
  for (int32_t pointCount : {0, -1, INT32_MIN}) {
    std::vector<int32_t> triangles = squareTriangles;
    int32_t positionCount = 4;
    int32_t triangleCount = 6;
    InsertPointsIntoTriangles(nullptr, pointCount, nullptr, 16, positionCount, triangles.data(),
                              6, triangleCount);
    EXPECT_EQ(positionCount, 4);
    EXPECT_EQ(triangleCount, 6);
    EXPECT_EQ(triangles, squareTriangles);
  }
  const Point2 points[] = {{nan, nan}, {1, 1}};
  for (int32_t triangleCount : {0, 2}) {
    std::vector<int32_t> triangles = {0, 1, untouched};
    int32_t positionCount = 3;
    int32_t count = triangleCount;
    InsertPointsIntoTriangles(points, 2, nullptr, 16, positionCount, triangles.data(), 3, count);
    EXPECT_EQ(positionCount, 3);
    EXPECT_EQ(count, triangleCount);
    EXPECT_EQ(triangles, (std::vector<int32_t>{0, 1, untouched}));
  }
}

// An insertion whose new position or nine indices would not fit ends the job before anything of
// it is written; earlier insertions stay.
TEST(InsertPointsIntoTriangles, AnInsertionThatDoesNotFitEndsTheJobUnwritten) {
  struct RoomCase {
    const char* name;
    int32_t positionCapacity;
    int32_t triangleCapacity;
    bool aborts;
    int32_t insertedBefore;  // points inserted when the stage ends
  };
  const RoomCase cases[] = {
      {"exactly enough room", 6, 24, false, 2},
      {"no room for the second position", 5, 24, true, 1},
      {"no room for the first position", 4, 24, true, 0},
      {"one index short for the second fan", 6, 23, true, 1},
      {"one index short for the first fan", 6, 14, true, 0},
  };
  const std::vector<Point2> points = {{3, 1}, {1, 3}};
  const int32_t fans[] = {0, 1, 4, 1, 2, 4, 2, 0, 4, 0, 2, 5, 2, 3, 5, 3, 0, 5};
  for (const RoomCase& c : cases) {
    const InsertOutcome outcome =
        RunInsert(squarePositions, c.positionCapacity, squareTriangles, c.triangleCapacity, points);
    if (c.aborts) {
      ExpectIndexOutOfRange(outcome.run);
    } else {
      EXPECT_FALSE(outcome.run.aborted) << c.name;
    }
    EXPECT_EQ(outcome.positionCount, 4 + c.insertedBefore) << c.name;
    EXPECT_EQ(outcome.triangleCount, 6 + 9 * c.insertedBefore) << c.name;
    for (int32_t i = 0; i < c.insertedBefore; ++i) {
      EXPECT_TRUE(SameBits(outcome.positions[4 + i], points[i])) << c.name;
      for (int32_t j = 0; j < 9; ++j)
        EXPECT_EQ(outcome.triangles[6 + 9 * i + j], fans[9 * i + j]) << c.name;
    }
    EXPECT_EQ(Head(outcome.triangles, 6), squareTriangles) << c.name;
    ExpectUntouchedBehind(outcome, c.name);
  }
}

}  // namespace
}  // namespace bbw::test
