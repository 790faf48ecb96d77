// Benchmarks of the bounded-biharmonic-weights solver on working meshes like those the module
// hands it (WorkingMesh.h); 1 bone is the lowest spine bone, 4 bones the spine, 16 bones
// everything.
//
// BM_BoneHeavy times the shapes where many working vertices lie on bones: a coarse strip of 306
// vertices with 3 bones and tens of thousands of samples each, a 36-vertex square with one bone
// of 100,000 samples, the same square crossed by 1,000 short bones, and, for scale, a plain grid
// of about as many vertices as the largest of them. Its `peakMemoryMB` counter is the process's
// peak resident size, so it means one shape only when the benchmark is run alone with a filter.
//
// BM_EightJobs runs 8 solves of the 2,000-vertex, 16-bone mesh at once from 8 threads, and
// BM_EightJobsInARow the same 8 one after another: with one pool of workers for the process, at
// once should cost no more than in a row.
//
// BM_CallAgainstFloor sets the whole call beside what no method of this energy can avoid: one
// supernodal factorisation of the free block and one solve per bone (counter `floorMs`), on the
// 8,000- and 32,000-vertex meshes with 16 bones; `ratio` is the call's time over the floor's.
//
// BM_Tesk times the exported entry. Linked to the solver's objects rather than the library (whose
// other symbols are hidden), it also reports what the solve did (the unknowns per bone, the
// bound-constraint iterations over all bones and for the slowest bone, the threads used) and adds
// BM_SerialBones, the same solve on one thread, to show what spreading the solves over threads
// gains.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "bench/WorkingMesh.h"
#include "module/Records.h"
#include "solver/Tesk.h"
#include "solver/BlockedSolve.h"
#include "solver/BoundedBiharmonicWeights.h"
#include "solver/tests/TestMeshes.h"

namespace {

using bbw::BoneEdge;
using bbw::BoneWeightRecord;
using bbw::Point2;

using WorkingMesh = bbw::solver::testing::TestMesh;
using bbw::solver::testing::InsertBonePoints;
using bbw::bench::MakeWorkingMesh;

const WorkingMesh& CachedMesh(int32_t vertices, int32_t bones) {
  static std::vector<std::pair<std::pair<int32_t, int32_t>, WorkingMesh>> cache;
  for (const auto& entry : cache) {
    if (entry.first == std::make_pair(vertices, bones)) return entry.second;
  }
  cache.emplace_back(std::make_pair(vertices, bones), MakeWorkingMesh(vertices, bones));
  return cache.back().second;
}

bbw::solver::SolverArguments Arguments(const WorkingMesh& mesh, BoneWeightRecord* weights) {
  return bbw::solver::SolverArguments{0,
                                      mesh.vertices.data(),
                                      static_cast<int32_t>(mesh.vertices.size()),
                                      mesh.vertexCount,
                                      mesh.indices.data(),
                                      static_cast<int32_t>(mesh.indices.size()),
                                      mesh.controlPoints.data(),
                                      static_cast<int32_t>(mesh.controlPoints.size()),
                                      mesh.bones.data(),
                                      static_cast<int32_t>(mesh.bones.size()),
                                      nullptr,
                                      0,
                                      weights};
}

void ReportCounters(benchmark::State& state, const WorkingMesh& mesh, int32_t threadLimit) {
  std::vector<BoneWeightRecord> records;
  bbw::solver::SolveStatistics statistics;
  bbw::solver::WeightSettings settings;
  settings.threadLimit = threadLimit;
  const int32_t result = bbw::solver::BoundedBiharmonicWeights(Arguments(mesh, nullptr), settings,
                                                               records, &statistics);
  if (result != 0) state.SkipWithError("the solver failed");
  state.counters["unknowns"] = statistics.freeCount;
  state.counters["iterations"] = statistics.totalIterations;
  state.counters["slowestBone"] = statistics.largestIterations;
  state.counters["unconverged"] = statistics.unconvergedBones;
  state.counters["threads"] = statistics.threadCount;
}

void BM_Tesk(benchmark::State& state) {
  const WorkingMesh& mesh =
      CachedMesh(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  std::vector<BoneWeightRecord> weights(static_cast<size_t>(mesh.vertexCount));
  for (auto _ : state) {
    const int32_t result = Tesk(
        0, mesh.vertices.data(), static_cast<int32_t>(mesh.vertices.size()), mesh.vertexCount,
        mesh.indices.data(), static_cast<int32_t>(mesh.indices.size()), mesh.controlPoints.data(),
        static_cast<int32_t>(mesh.controlPoints.size()), mesh.bones.data(),
        static_cast<int32_t>(mesh.bones.size()), nullptr, 0, weights.data());
    if (result != 0) state.SkipWithError("the solver failed");
    benchmark::DoNotOptimize(weights.data());
  }
  state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
  ReportCounters(state, mesh, 0);
}

void BM_SerialBones(benchmark::State& state) {
  const WorkingMesh& mesh =
      CachedMesh(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  std::vector<BoneWeightRecord> records;
  bbw::solver::WeightSettings settings;
  settings.threadLimit = 1;
  for (auto _ : state) {
    const int32_t result =
        bbw::solver::BoundedBiharmonicWeights(Arguments(mesh, nullptr), settings, records);
    if (result != 0) state.SkipWithError("the solver failed");
    benchmark::DoNotOptimize(records.data());
  }
  ReportCounters(state, mesh, 1);
}

// A grid of columns x rows square cells, two triangles per cell.
WorkingMesh MakeGridMesh(int32_t columns, int32_t rows, float cell) {
  WorkingMesh mesh;
  for (int32_t j = 0; j <= rows; ++j) {
    for (int32_t i = 0; i <= columns; ++i) {
      mesh.vertices.push_back(Point2{cell * static_cast<float>(i), cell * static_cast<float>(j)});
    }
  }
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < columns; ++i) {
      const int32_t a = j * (columns + 1) + i, b = a + 1, c = a + columns + 2, d = a + columns + 1;
      mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
    }
  }
  mesh.vertexCount = static_cast<int32_t>(mesh.vertices.size());
  return mesh;
}

enum BoneHeavyShape : int64_t { CoarseStrip, SmallSquare, ManyBones, PlainGrid };

WorkingMesh MakeBoneHeavyMesh(int64_t shape, int32_t samplesPerBone) {
  WorkingMesh mesh;
  switch (shape) {
    case CoarseStrip:
      // The strip example: 50 x 5 cells of 6 px, three bones along its middle.
      mesh = MakeGridMesh(50, 5, 6.0f);
      mesh.controlPoints = {{15.0f, 15.0f}, {105.0f, 15.0f}, {195.0f, 15.0f}, {285.0f, 15.0f}};
      mesh.bones = {{0, 1}, {1, 2}, {2, 3}};
      break;
    case SmallSquare:
      mesh = MakeGridMesh(5, 5, 6.0f);
      mesh.controlPoints = {{3.0f, 14.0f}, {27.0f, 16.0f}};
      mesh.bones = {{0, 1}};
      break;
    case ManyBones: {
      // 1,000 bones chained along a spiral inside the square.
      mesh = MakeGridMesh(5, 5, 6.0f);
      for (int32_t k = 0; k <= 1000; ++k) {
        const float angle = 0.05f * static_cast<float>(k);
        const float radius = 2.0f + 11.0f * static_cast<float>(k) / 1000.0f;
        mesh.controlPoints.push_back(
            Point2{15.0f + radius * std::cos(angle), 15.0f + radius * std::sin(angle)});
        if (k > 0) mesh.bones.push_back(BoneEdge{k - 1, k});
      }
      break;
    }
    default:
      mesh = MakeGridMesh(316, 316, 1.0f);
      mesh.controlPoints = {{40.0f, 150.0f}, {270.0f, 170.0f}};
      mesh.bones = {{0, 1}};
      break;
  }
  InsertBonePoints(mesh, samplesPerBone);
  return mesh;
}

double PeakMemoryMegabytes() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void BM_BoneHeavy(benchmark::State& state) {
  const WorkingMesh mesh =
      MakeBoneHeavyMesh(state.range(0), static_cast<int32_t>(state.range(1)));
  std::vector<BoneWeightRecord> records;
  bbw::solver::WeightSettings settings;
  bbw::solver::SolveStatistics statistics;
  for (auto _ : state) {
    const int32_t result = bbw::solver::BoundedBiharmonicWeights(Arguments(mesh, nullptr),
                                                                 settings, records, &statistics);
    if (result != 0) state.SkipWithError("the solver failed");
    benchmark::DoNotOptimize(records.data());
  }
  state.counters["vertices"] = static_cast<double>(mesh.vertices.size());
  state.counters["unknowns"] = statistics.freeCount;
  state.counters["iterations"] = statistics.totalIterations;
  state.counters["peakMemoryMB"] = PeakMemoryMegabytes();
}

int32_t SolveThroughTesk(const WorkingMesh& mesh, std::vector<BoneWeightRecord>& weights) {
  weights.resize(static_cast<size_t>(mesh.vertexCount));
  return Tesk(0, mesh.vertices.data(), static_cast<int32_t>(mesh.vertices.size()),
              mesh.vertexCount, mesh.indices.data(), static_cast<int32_t>(mesh.indices.size()),
              mesh.controlPoints.data(), static_cast<int32_t>(mesh.controlPoints.size()),
              mesh.bones.data(), static_cast<int32_t>(mesh.bones.size()), nullptr, 0,
              weights.data());
}

constexpr int32_t JobCount = 8;

void BM_EightJobs(benchmark::State& state) {
  const WorkingMesh& mesh = CachedMesh(2000, 16);
  std::vector<std::vector<BoneWeightRecord>> weights(JobCount);
  for (auto _ : state) {
    std::vector<int32_t> results(JobCount, -1);
    std::vector<std::thread> threads;
    for (int32_t j = 0; j < JobCount; ++j) {
      threads.emplace_back([&, j] { results[j] = SolveThroughTesk(mesh, weights[j]); });
    }
    for (std::thread& thread : threads) thread.join();
    for (int32_t result : results) {
      if (result != 0) state.SkipWithError("the solver failed");
    }
  }
}

void BM_EightJobsInARow(benchmark::State& state) {
  const WorkingMesh& mesh = CachedMesh(2000, 16);
  std::vector<BoneWeightRecord> weights;
  for (auto _ : state) {
    for (int32_t j = 0; j < JobCount; ++j) {
      if (SolveThroughTesk(mesh, weights) != 0) state.SkipWithError("the solver failed");
    }
  }
}

void BM_CallAgainstFloor(benchmark::State& state) {
  const WorkingMesh& mesh =
      CachedMesh(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1)));
  std::vector<BoneWeightRecord> weights;
  bbw::solver::WeightProblem problem;
  bbw::solver::SolveStatistics statistics;
  if (bbw::solver::BuildWeightProblem(Arguments(mesh, nullptr), problem, statistics) != 0) {
    state.SkipWithError("no problem to solve");
    return;
  }
  using Clock = std::chrono::steady_clock;
  double callSeconds = 0, floorSeconds = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (SolveThroughTesk(mesh, weights) != 0) state.SkipWithError("the solver failed");
    const auto called = Clock::now();
    bbw::solver::Factor factor(problem.system.freeBlock);
    bbw::solver::Block solutions = -problem.system.linear;
    bbw::solver::SolveBlock(factor, solutions);
    benchmark::DoNotOptimize(solutions.data());
    const auto floored = Clock::now();
    callSeconds += std::chrono::duration<double>(called - start).count();
    floorSeconds += std::chrono::duration<double>(floored - called).count();
    state.SetIterationTime(std::chrono::duration<double>(called - start).count());
  }
  state.counters["floorMs"] =
      benchmark::Counter(1e3 * floorSeconds, benchmark::Counter::kAvgIterations);
  state.counters["ratio"] = floorSeconds > 0 ? callSeconds / floorSeconds : 0.0;
}

void SizesAndBones(benchmark::internal::Benchmark* benchmark) {
  for (int64_t vertices : {500, 2000, 8000}) {
    for (int64_t bones : {1, 4, 16}) benchmark->Args({vertices, bones});
  }
  benchmark->ArgNames({"vertices", "bones"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK(BM_BoneHeavy)
    ->ArgNames({"shape", "samplesPerBone"})
    ->Args({CoarseStrip, 3000})
    ->Args({CoarseStrip, 30000})
    ->Args({SmallSquare, 10000})
    ->Args({SmallSquare, 100000})
    ->Args({ManyBones, 10})
    ->Args({PlainGrid, 8})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_EightJobs)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_EightJobsInARow)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CallAgainstFloor)
    ->ArgNames({"vertices", "bones"})
    ->Args({8000, 16})
    ->Args({32000, 16})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();
BENCHMARK(BM_Tesk)->Apply(SizesAndBones);
BENCHMARK(BM_SerialBones)->Apply(SizesAndBones);

}  // namespace

BENCHMARK_MAIN();
