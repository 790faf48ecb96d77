// CollectLooseVertices: the linear pass that runs while both handles are current gives the nested
// scan's result and host calls exactly; with a stale handle the scan runs with every guarded
// access.
#include <algorithm>
#include <chrono>
#include <random>

#include "tests/TestSupport.h"
#include "weights/CollectLooseVertices.h"

namespace bbw::test {
namespace {

using StageFunction = void (*)(const WorkingContainer&, int32_t, int32_t, const WorkingContainer&,
                               int32_t&);

struct LooseCase {
  std::vector<int32_t> entries;  // stored at the start of workingTriangles
  int32_t workingTriangleCount;
  int32_t vertexCount;
  int32_t triangleCapacity;  // at least entries.size()
  int32_t looseCapacity;
};

LooseCase CaseOf(std::vector<int32_t> entries, int32_t vertexCount) {
  const int32_t count = static_cast<int32_t>(entries.size());
  return {std::move(entries), count, vertexCount, count, vertexCount};
}

struct LooseOutcome {
  RunResult run;
  std::vector<int32_t> looseStorage;  // all of looseVertices, as the stage left it
  int32_t looseVertexCount = -1;      // -1 when the job ended inside the stage
  AtomicSafetyHandle trianglesHandle{};
  AtomicSafetyHandle looseHandle{};
};

// Creates the two containers as the driver does, stores the entries and runs `stage`.
LooseOutcome RunStage(StageFunction stage, const LooseCase& c, const RunOptions& options = {}) {
  LooseOutcome outcome;
  outcome.run = host::LinkedHost().RunFunction(
      [&] {
        const WorkingContainer triangles = CreateWorkingContainer(c.triangleCapacity, 4);
        const WorkingContainer loose = CreateWorkingContainer(c.looseCapacity, 4);
        outcome.trianglesHandle = triangles.handle;
        outcome.looseHandle = loose.handle;
        std::copy(c.entries.begin(), c.entries.end(), IndexStorage(triangles));
        // Taken however the stage ends, also when the job ends inside it.
        struct Keep {
          const WorkingContainer& loose;
          LooseOutcome& outcome;
          ~Keep() {
            outcome.looseStorage.assign(IndexStorage(loose), IndexStorage(loose) + loose.capacity);
          }
        } keep{loose, outcome};
        int32_t looseVertexCount = 0;
        stage(triangles, c.workingTriangleCount, c.vertexCount, loose, looseVertexCount);
        outcome.looseVertexCount = looseVertexCount;
      },
      options);
  return outcome;
}

// The loose vertices by definition, ascending.
std::vector<int32_t> ExpectedLoose(const LooseCase& c) {
  std::vector<bool> used(std::max(c.vertexCount, 0), false);
  for (int32_t i = 0; i < c.workingTriangleCount; ++i)
    if (c.entries[i] >= 0 && c.entries[i] < c.vertexCount) used[c.entries[i]] = true;
  std::vector<int32_t> loose;
  for (int32_t v = 0; v < c.vertexCount; ++v)
    if (!used[v]) loose.push_back(v);
  return loose;
}

bool SameHandle(const AtomicSafetyHandle& a, const AtomicSafetyHandle& b) {
  return a.versionNode == b.versionNode && a.version == b.version && a.thirdValue == b.thirdValue;
}

// Same results, same ending, and the same host calls in the same order with the same handles.
void ExpectSameOutcome(const LooseOutcome& fast, const LooseOutcome& scan) {
  EXPECT_EQ(fast.looseStorage, scan.looseStorage);
  EXPECT_EQ(fast.looseVertexCount, scan.looseVertexCount);
  EXPECT_EQ(fast.run.aborted, scan.run.aborted);
  EXPECT_EQ(fast.run.exceptionType, scan.run.exceptionType);
  EXPECT_EQ(fast.run.trace, scan.run.trace);
  ASSERT_EQ(fast.run.accessChecks.size(), scan.run.accessChecks.size());
  for (size_t i = 0; i < fast.run.accessChecks.size(); ++i) {
    EXPECT_EQ(fast.run.accessChecks[i].function, scan.run.accessChecks[i].function);
    // The two runs' temporary memory has a version word each, so across runs a handle is known
    // by its version and third value; within a run its node is compared too (below).
    EXPECT_EQ(fast.run.accessChecks[i].handle.version, scan.run.accessChecks[i].handle.version);
    EXPECT_EQ(fast.run.accessChecks[i].handle.thirdValue,
              scan.run.accessChecks[i].handle.thirdValue);
  }
}

// The loose vertices at the start of the storage, zeros behind them up to the capacity.
std::vector<int32_t> StorageOf(const std::vector<int32_t>& loose, int32_t capacity) {
  std::vector<int32_t> storage(capacity, 0);
  std::copy(loose.begin(), loose.end(), storage.begin());
  return storage;
}

// Every tenth case has hundreds of triangles, so that the linear pass streams entries in blocks.
LooseCase RandomCase(std::mt19937& random, bool manyTriangles) {
  const int32_t vertexCount = std::uniform_int_distribution<int32_t>(3, 80)(random);
  const int32_t triangleCount =
      std::uniform_int_distribution<int32_t>(manyTriangles ? 340 : 0, manyTriangles ? 1000 : 40)(random);
  // Entries drawn from a pool of part of the vertices, so that cases range from many loose
  // vertices to a few; about one in eight entries lies outside 0 to vertexCount - 1. A third of
  // the cases first use every vertex once, so that none is loose.
  const int32_t poolSize = std::uniform_int_distribution<int32_t>(1, vertexCount)(random);
  std::vector<int32_t> pool(vertexCount);
  for (int32_t v = 0; v < vertexCount; ++v) pool[v] = v;
  std::shuffle(pool.begin(), pool.end(), random);
  std::vector<int32_t> entries;
  if (random() % 3 == 0) entries = pool;
  pool.resize(poolSize);
  for (int32_t i = 0; i < 3 * triangleCount; ++i) {
    if (random() % 8 == 0) {
      entries.push_back(random() % 2 ? -1 - static_cast<int32_t>(random() % 5)
                                     : vertexCount + static_cast<int32_t>(random() % 5));
    } else {
      entries.push_back(pool[random() % pool.size()]);
    }
  }
  // Whole triangles, as the driver keeps them; the entries are shuffled so that the covering
  // ones are spread out.
  while (entries.size() % 3 != 0) entries.push_back(pool[random() % pool.size()]);
  std::shuffle(entries.begin(), entries.end(), random);
  return CaseOf(std::move(entries), vertexCount);
}

TEST(LooseVertices, LinearPassMatchesScanOnRandomMeshes) {
  std::mt19937 random(20261223);
  int32_t withLoose = 0, withoutLoose = 0;
  for (int trial = 0; trial < 300; ++trial) {
    const LooseCase c = RandomCase(random, trial % 10 == 0);
    SCOPED_TRACE("trial " + std::to_string(trial));
    const LooseOutcome fast = RunStage(&CollectLooseVertices, c);
    const LooseOutcome scan = RunStage(&CollectLooseVerticesByScan, c);
    const std::vector<int32_t> expected = ExpectedLoose(c);
    ASSERT_FALSE(fast.run.aborted) << fast.run.exceptionType;
    EXPECT_EQ(fast.looseStorage, StorageOf(expected, c.looseCapacity));
    EXPECT_EQ(fast.looseVertexCount, static_cast<int32_t>(expected.size()));
    // Current handles: the only host calls are the containers' creation.
    EXPECT_EQ(CountCalls(fast.run, HostFunction::CheckRead), 0);
    EXPECT_EQ(CountCalls(fast.run, HostFunction::CheckWrite), 0);
    ExpectSameOutcome(fast, scan);
    (expected.empty() ? withoutLoose : withLoose) += 1;
  }
  // The draw covers both outcomes.
  EXPECT_GT(withLoose, 50);
  EXPECT_GT(withoutLoose, 5);
}

TEST(LooseVertices, EdgeCasesMatchScan) {
  const struct {
    const char* name;
    LooseCase c;
  } cases[] = {
      {"no triangle: every vertex", CaseOf({}, 5)},
      {"every vertex used", CaseOf({0, 1, 2, 2, 3, 4}, 5)},
      {"only the last vertex loose", CaseOf({0, 1, 2, 1, 2, 3}, 5)},
      {"only vertex 0 loose", CaseOf({1, 2, 3, 4, 3, 2}, 5)},
      {"entries outside the vertices", CaseOf({-1, 5, 7, 0, 2, INT32_MIN, INT32_MAX, 4, 4}, 5)},
      {"repeated vertex", CaseOf({1, 1, 1, 1, 1, 1}, 4)},
      {"count not a multiple of 3", {{0, 1, 2, 3}, 4, 6, 4, 6}},
      {"count below the stored entries", {{0, 1, 2, 3, 4, 5}, 3, 6, 6, 6}},
      {"negative count reads nothing", {{0, 1, 2}, -3, 4, 3, 4}},
      {"room behind the vertices", {{0, 2, 4}, 3, 5, 12, 9}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const LooseOutcome fast = RunStage(&CollectLooseVertices, entry.c);
    const LooseOutcome scan = RunStage(&CollectLooseVerticesByScan, entry.c);
    ASSERT_FALSE(fast.run.aborted);
    EXPECT_EQ(fast.looseStorage, StorageOf(ExpectedLoose(entry.c), entry.c.looseCapacity));
    ExpectSameOutcome(fast, scan);
  }
}

// Positions outside a container end the job at the same point on both paths.
TEST(LooseVertices, BoundsFailuresEndTheJobAsTheScanDoes) {
  const struct {
    const char* name;
    LooseCase c;
    std::vector<int32_t> storage;  // looseVertices when the job ended
  } cases[] = {
      // Vertices 3, 5 and 6 are loose; the third append is at position 2 of a capacity of 2.
      {"looseVertices too small", {{0, 1, 2, 2, 1, 4}, 6, 7, 6, 2}, {3, 5}},
      // The first vertex's scan reads position 6 of a capacity of 6 before any append.
      {"count beyond workingTriangles", {{0, 1, 2, 2, 1, 4}, 9, 7, 6, 7}, {0, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& entry : cases) {
    SCOPED_TRACE(entry.name);
    const LooseOutcome fast = RunStage(&CollectLooseVertices, entry.c);
    const LooseOutcome scan = RunStage(&CollectLooseVerticesByScan, entry.c);
    EXPECT_TRUE(fast.run.aborted);
    EXPECT_EQ(fast.run.exceptionType, "System.IndexOutOfRangeException");
    EXPECT_EQ(fast.run.message, "Index {0} is out of range of '{1}' Length.");
    EXPECT_EQ(fast.looseStorage, entry.storage);
    EXPECT_EQ(fast.run.trace.back(), HostFunction::Abort);
    ExpectSameOutcome(fast, scan);
  }
}

// Vertices 0 to 6; entries use 0, 1, 2 and 4, and two match nothing; 3, 5 and 6 are loose.
LooseCase StaleHandleCase() { return CaseOf({0, 1, 2, 2, 1, 4, 9, -1, 2}, 7); }

// The temporary handles of a run share one version word: bit 0 fails only the read test, bit 1
// only the write test.
TEST(LooseVertices, StaleHandlesRunTheScanWithEveryCheck) {
  const LooseCase c = StaleHandleCase();
  const std::vector<int32_t> expected = {3, 5, 6, 0, 0, 0, 0};
  const struct {
    uint32_t wordXor;
    bool readsCalled;
    bool writesCalled;
  } cases[] = {{1u, true, false}, {2u, false, true}, {3u, true, true}};
  for (const auto& entry : cases) {
    SCOPED_TRACE("version word xor " + std::to_string(entry.wordXor));
    RunOptions options;
    options.tempVersionWordXor = entry.wordXor;
    const LooseOutcome outcome = RunStage(&CollectLooseVertices, c, options);
    ASSERT_FALSE(outcome.run.aborted);
    EXPECT_EQ(outcome.looseStorage, expected);
    EXPECT_EQ(outcome.looseVertexCount, 3);

    // The calls after the containers' creation, in the scan's order: for each vertex one read
    // check per entry, then one write check when it is loose.
    std::vector<HostFunction> expectedTrace;
    for (int32_t v = 0; v < c.vertexCount; ++v) {
      if (entry.readsCalled)
        expectedTrace.insert(expectedTrace.end(), c.workingTriangleCount, HostFunction::CheckRead);
      if (entry.writesCalled && std::count(expected.begin(), expected.begin() + 3, v))
        expectedTrace.push_back(HostFunction::CheckWrite);
    }
    const std::vector<HostFunction> trace(outcome.run.trace.begin() + 4, outcome.run.trace.end());
    EXPECT_EQ(trace, expectedTrace);
    EXPECT_EQ(CountCalls(outcome.run, HostFunction::CheckRead), entry.readsCalled ? 7 * 9 : 0);
    EXPECT_EQ(CountCalls(outcome.run, HostFunction::CheckWrite), entry.writesCalled ? 3 : 0);
    for (const host::AccessCheckCall& call : outcome.run.accessChecks) {
      EXPECT_TRUE(SameHandle(call.handle, call.function == HostFunction::CheckRead
                                              ? outcome.trianglesHandle
                                              : outcome.looseHandle));
    }
    ExpectSameOutcome(outcome, RunStage(&CollectLooseVerticesByScan, c, options));
  }
}

TEST(LooseVertices, StaleHandleWithoutTrianglesMakesOnlyWriteChecks) {
  const LooseCase c = CaseOf({}, 4);
  for (uint32_t wordXor : {1u, 2u}) {
    SCOPED_TRACE("version word xor " + std::to_string(wordXor));
    RunOptions options;
    options.tempVersionWordXor = wordXor;
    const LooseOutcome outcome = RunStage(&CollectLooseVertices, c, options);
    EXPECT_EQ(outcome.looseStorage, (std::vector<int32_t>{0, 1, 2, 3}));
    EXPECT_EQ(CountCalls(outcome.run, HostFunction::CheckRead), 0);
    EXPECT_EQ(CountCalls(outcome.run, HostFunction::CheckWrite), wordXor == 2u ? 4 : 0);
  }
}

// The host ends the job at the first read check of vertex 4: vertex 3 has been appended already.
TEST(LooseVertices, HostEndingTheJobInsideTheScanStopsIt) {
  RunOptions options;
  options.tempVersionWordXor = 1u;
  options.failAccessCheckCall = 4 * 9;
  const LooseOutcome outcome = RunStage(&CollectLooseVertices, StaleHandleCase(), options);
  EXPECT_TRUE(outcome.run.aborted);
  EXPECT_EQ(outcome.run.exceptionType, "System.InvalidOperationException");
  EXPECT_EQ(outcome.looseStorage, (std::vector<int32_t>{3, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(CountCalls(outcome.run, HostFunction::CheckRead), 4 * 9 + 1);
}

// With current handles the stage is linear: the scan of this mesh would make 20,000 x 60,000
// guarded reads, seconds of work, where the linear pass takes well under a millisecond.
TEST(LooseVertices, CurrentHandlesTakeTheLinearPass) {
  std::mt19937 random(8);
  std::vector<int32_t> entries(60000);
  for (int32_t& entry : entries) entry = static_cast<int32_t>(random() % 19900);
  const LooseCase c = CaseOf(std::move(entries), 20000);
  const auto start = std::chrono::steady_clock::now();
  const LooseOutcome outcome = RunStage(&CollectLooseVertices, c);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_FALSE(outcome.run.aborted);
  EXPECT_EQ(outcome.looseStorage, StorageOf(ExpectedLoose(c), c.looseCapacity));
  EXPECT_LT(seconds, 0.25);
}

// Through the module file: a stale read handle on the traced example turns on every read check
// of the scan (5 vertices x 6 kept indices), and the solver receives the same working mesh.
TEST(LooseVertices, WholeJobWithStaleReadHandleGivesTheSameWorkingMesh) {
  JobInput job = SquareJob();
  job.vertices.push_back({2, 2});
  job.controlPoints = {{1, 3}, {3, 1}};
  job.bones = {{0, 1}};
  auto host = BoundHost();
  const RunResult current = host->Run(job);
  RunOptions stale;
  stale.tempVersionWordXor = 1u;
  const RunResult scanned = host->Run(job, stale);
  ASSERT_FALSE(current.aborted);
  ASSERT_FALSE(scanned.aborted);
  EXPECT_EQ(CountCalls(current, HostFunction::CheckRead), 0);
  EXPECT_EQ(CountCalls(scanned, HostFunction::CheckRead), 5 * 6);
  EXPECT_EQ(CountCalls(scanned, HostFunction::CheckWrite), 0);
  ASSERT_EQ(current.solverCalls.size(), 1u);
  ASSERT_EQ(scanned.solverCalls.size(), 1u);
  EXPECT_EQ(current.solverCalls[0].workingTriangles, scanned.solverCalls[0].workingTriangles);
  const std::vector<Point2>& a = current.solverCalls[0].workingVertices;
  const std::vector<Point2>& b = scanned.solverCalls[0].workingVertices;
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) EXPECT_TRUE(SameBits(a[i], b[i])) << "vertex " << i;
  // Apart from the read checks, the two runs call the host alike.
  std::vector<HostFunction> withoutReads;
  for (HostFunction called : scanned.trace)
    if (called != HostFunction::CheckRead) withoutReads.push_back(called);
  EXPECT_EQ(withoutReads, current.trace);
}

}  // namespace
}  // namespace bbw::test
