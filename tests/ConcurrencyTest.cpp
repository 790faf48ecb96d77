// Runs on different job records may proceed on different threads at once: a few hundred varied
// jobs (meshes of every size, bad indices, stale handles, failing allocations and access checks,
// every rounding direction and solver result) run on eight threads through one bound module, and
// each outcome must equal that of a serial run of the same job, byte for byte. The same test runs
// under ThreadSanitizer (scripts/checks/30-tsan.sh).
#include <atomic>
#include <cfenv>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

using host::JobArray;

constexpr int jobCount = 320;
constexpr int threadCount = 8;

// Weights computed from the whole working mesh in the run's rounding direction: a run that saw
// another run's mesh, or another thread's rounding direction, writes different bytes. Every fifth
// record sums to zero, so the repair has work too.
int32_t MeshSolver(int32_t code, const host::SolverArguments& a) {
  float mix = 0.0f;
  for (int32_t i = 0; i < a.workingVertexCount; ++i)
    mix = mix + a.workingVertices[i].x * 0.1f + a.workingVertices[i].y / 3.0f;
  for (int32_t i = 0; i < a.workingTriangleCount; ++i)
    mix = mix + static_cast<float>(a.workingTriangles[i]) / 7.0f;
  for (int32_t r = 0; r < a.vertexCount; ++r) {
    const Point2 p = a.workingVertices[r];
    const float w0 = (p.x + mix) / 7.0f;
    const float w1 = r % 5 == 0 ? -w0 : p.y / 3.0f;
    a.weights[r] = {{w0, w1, 0.0f, 0.0f},
                    {r % 4, a.workingTriangleCount % 5, a.workingVertexCount, 0}};
  }
  return code;
}

struct ConcurrentJob {
  JobInput job;
  RunOptions options;
};

// A mesh on a jittered grid with some triangles left out, loose vertices (some on edge lines),
// control points, bones, and now and then a bad value or a fault of the host.
ConcurrentJob MakeJob(std::mt19937& random, int number) {
  auto chance = [&random](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  auto pick = [&random](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  auto coordinate = [&random](float low, float high) {
    return std::uniform_real_distribution<float>(low, high)(random);
  };

  ConcurrentJob c;
  JobInput& job = c.job;
  RunOptions& options = c.options;
  const int columns = pick(2, 6);
  const int rows = pick(2, 5);
  const float spacing = static_cast<float>(pick(1, 4));
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const float jitter = chance(50) ? coordinate(-0.3f, 0.3f) : 0.0f;
      job.vertices.push_back({x * spacing + jitter, y * spacing});
    }
  }
  for (int y = 0; y + 1 < rows; ++y) {
    for (int x = 0; x + 1 < columns; ++x) {
      const int v = y * columns + x;
      if (!chance(85)) continue;
      job.indices.insert(job.indices.end(), {v, v + 1, v + columns + 1});
      if (chance(85)) job.indices.insert(job.indices.end(), {v, v + columns + 1, v + columns});
    }
  }
  for (int i = pick(0, 3); i > 0; --i) {
    // On the horizontal grid line y = 0 (an edge line), or anywhere.
    const float x = coordinate(0.0f, spacing * (columns - 1));
    job.vertices.push_back({x, chance(50) ? 0.0f : coordinate(0.0f, spacing * (rows - 1))});
  }
  const float width = spacing * (columns - 1), height = spacing * (rows - 1);
  for (int i = pick(0, 4); i > 0; --i)
    job.controlPoints.push_back(
        {coordinate(-1.0f, width + 1.0f), coordinate(-1.0f, height + 1.0f)});
  if (chance(5) && !job.controlPoints.empty())
    job.controlPoints[0].y = std::numeric_limits<float>::quiet_NaN();
  const int controlPointCount = static_cast<int>(job.controlPoints.size());
  if (controlPointCount > 0) {
    for (int i = pick(0, 3); i > 0; --i)
      job.bones.push_back({pick(0, controlPointCount - 1), pick(0, controlPointCount - 1)});
  }
  job.samplesPerBone = chance(4) ? pick(-1, 0) : pick(1, 4);
  job.solverOption = number;
  job.auxiliaryData.assign(pick(0, 5), static_cast<uint8_t>(number));
  job.suppressInternalError = pick(0, 1);

  // Bad input now and then.
  if (chance(4) && !job.indices.empty())
    job.indices[pick(0, static_cast<int>(job.indices.size()) - 1)] =
        chance(50) ? -1 : static_cast<int32_t>(job.vertices.size());
  if (chance(4) && !job.bones.empty()) job.bones[0].end = controlPointCount;
  if (chance(5)) job.weightCount = static_cast<int32_t>(job.vertices.size()) - 1;
  if (chance(5)) job.weightCount = static_cast<int32_t>(job.vertices.size()) + 2;
  if (chance(3)) job.lengthOverride[static_cast<int>(JobArray::Vertices)] = 2;

  // The host's side.
  const int roundingModes[4] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  options.roundingMode = roundingModes[pick(0, 3)];
  const uint32_t staleBits[4] = {1, 2, 4, 0x100};
  if (chance(10)) options.versionWordXor[pick(0, host::jobArrayCount - 1)] = staleBits[pick(0, 3)];
  if (chance(10)) options.tempVersionWordXor = staleBits[pick(0, 3)];
  if (chance(30)) options.failAccessCheckCall = pick(0, 6);
  if (chance(5)) options.failMallocCall = pick(0, 3);
  options.nullForEmptyMalloc = chance(50);
  options.mallocFill = static_cast<uint8_t>(pick(0, 255));
  const int32_t codes[8] = {0, 0, 0, 1, 2, 3, 4, -1};
  const int32_t code = codes[pick(0, 7)];
  options.solver = [code](const host::SolverArguments& a) { return MeshSolver(code, a); };
  return c;
}

// The first way in which two outcomes differ, or "" when they are the same. Addresses that belong
// to one run (version words, handle copies, blocks) are compared only for being null or not.
std::string Difference(const RunResult& a, const RunResult& b) {
  std::ostringstream out;
  if (a.aborted != b.aborted || a.exceptionType != b.exceptionType || a.message != b.message)
    out << "ending: " << a.exceptionType << " / " << b.exceptionType;
  else if (a.weights.size() != b.weights.size() ||
           std::memcmp(a.weights.data(), b.weights.data(),
                       a.weights.size() * sizeof(BoneWeightRecord)) != 0)
    out << "weights";
  else if (a.trace != b.trace)
    out << "trace";
  else if (a.floatingPointStatePreserved != b.floatingPointStatePreserved)
    out << "floating-point state";
  if (!out.str().empty()) return out.str();

  for (size_t i = 0; i < a.accessChecks.size() && i < b.accessChecks.size(); ++i) {
    const host::AccessCheckCall& x = a.accessChecks[i];
    const host::AccessCheckCall& y = b.accessChecks[i];
    if (x.function != y.function || x.handle.version != y.handle.version ||
        x.handle.thirdValue != y.handle.thirdValue)
      return "access check " + std::to_string(i);
  }
  if (a.accessChecks.size() != b.accessChecks.size()) return "access check count";
  if (a.mallocs.size() != b.mallocs.size()) return "Malloc count";
  for (size_t i = 0; i < a.mallocs.size(); ++i) {
    const host::MallocCall& x = a.mallocs[i];
    const host::MallocCall& y = b.mallocs[i];
    if (x.size != y.size || x.alignment != y.alignment || x.allocatorLabel != y.allocatorLabel ||
        (x.result == nullptr) != (y.result == nullptr))
      return "Malloc " + std::to_string(i);
  }
  if (a.tempHandles.size() != b.tempHandles.size()) return "temp handle count";
  for (size_t i = 0; i < a.tempHandles.size(); ++i) {
    const host::TempHandleCall& x = a.tempHandles[i];
    const host::TempHandleCall& y = b.tempHandles[i];
    if (x.passedZeroed != y.passedZeroed || x.filled.version != y.filled.version ||
        x.filled.thirdValue != y.filled.thirdValue)
      return "temp handle " + std::to_string(i);
  }
  if (a.logs.size() != b.logs.size()) return "log count";
  for (size_t i = 0; i < a.logs.size(); ++i) {
    const host::LogCall& x = a.logs[i];
    const host::LogCall& y = b.logs[i];
    if (x.context != y.context || x.severity != y.severity || x.text != y.text ||
        x.zero != y.zero || x.zeroInt != y.zeroInt || x.lengthField != y.lengthField)
      return "log " + std::to_string(i);
  }
  if (a.solverCalls.size() != b.solverCalls.size()) return "solver call count";
  for (size_t i = 0; i < a.solverCalls.size(); ++i) {
    const host::SolverCall& x = a.solverCalls[i];
    const host::SolverCall& y = b.solverCalls[i];
    const host::SolverArguments& p = x.arguments;
    const host::SolverArguments& q = y.arguments;
    if (p.solverOption != q.solverOption || p.workingVertexCount != q.workingVertexCount ||
        p.vertexCount != q.vertexCount || p.workingTriangleCount != q.workingTriangleCount ||
        p.controlPointCount != q.controlPointCount || p.boneCount != q.boneCount ||
        p.auxiliaryDataCount != q.auxiliaryDataCount)
      return "solver arguments";
    if (x.workingVertices.size() != y.workingVertices.size() ||
        std::memcmp(x.workingVertices.data(), y.workingVertices.data(),
                    x.workingVertices.size() * sizeof(Point2)) != 0)
      return "working vertices";
    if (x.workingTriangles != y.workingTriangles) return "working triangles";
  }
  return "";
}

TEST(Concurrency, JobsOnEightThreadsMatchTheirSerialRuns) {
  std::mt19937 random(20240607u);
  std::vector<ConcurrentJob> jobs;
  for (int i = 0; i < jobCount; ++i) jobs.push_back(MakeJob(random, i));

  const std::unique_ptr<host::Host> host = BoundHost();
  std::vector<RunResult> serial;
  for (const ConcurrentJob& c : jobs) serial.push_back(host->Run(c.job, c.options));

  // The jobs must cover what the threads could get wrong: aborts of every kind, solved runs,
  // messages, host checks.
  int aborted = 0, solved = 0, logged = 0, checked = 0;
  std::set<std::string> endings;
  for (const RunResult& r : serial) {
    aborted += r.aborted;
    solved += !r.solverCalls.empty();
    logged += !r.logs.empty();
    checked += !r.accessChecks.empty();
    endings.insert(r.exceptionType);
  }
  EXPECT_GE(aborted, 30);
  EXPECT_GE(solved, 150);
  EXPECT_GE(logged, 40);
  EXPECT_GE(checked, 30);
  EXPECT_GE(endings.size(), 5u) << "no ending, and at least four kinds of abort";

  // Two parallel passes, the second taking the jobs in reverse order, so that different jobs meet.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<RunResult> parallel(jobs.size());
    std::atomic<int> next{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t) {
      threads.emplace_back([&] {
        for (int n = next++; n < jobCount; n = next++) {
          const int i = pass == 0 ? n : jobCount - 1 - n;
          parallel[i] = host->Run(jobs[i].job, jobs[i].options);
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    for (int i = 0; i < jobCount; ++i)
      EXPECT_EQ(Difference(serial[i], parallel[i]), "") << "job " << i << ", pass " << pass;
  }
  EXPECT_EQ(std::fegetround(), FE_TONEAREST) << "the main thread's rounding direction";
}

}  // namespace
}  // namespace bbw::test
