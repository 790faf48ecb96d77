// Benchmarks of the module's own work: the whole job through the job entry of the built module
// file, with a solver that returns at once, and each preparation stage on its own (the module
// sources linked into this binary, the host functions provided by a run of the reference host).
//
// Sizes are the approximate vertex counts of generated sprite-like meshes (SpriteMesh.h). Every
// benchmark reports its time per run, the counter `per_vertex` (time per mesh vertex) and
// `per_item` (time per unit of the stage's own work, named in the label); at the end a table gives
// each benchmark's time per size and its growth from the previous size.
//
// When the solver library (libvorlund.so) has been built next to the module, `JobWithSolver`
// runs the job once on the 10,000-vertex mesh with the real solver, and `JobWithSolverCoarse`
// on the 1,000-vertex mesh with 128 samples per bone, whose samples cut its triangles into
// slivers.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/SpriteMesh.h"
#include "host/Host.h"
#include "weights/CollectLooseVertices.h"
#include "weights/CopyMeshVertices.h"
#include "weights/InsertPointsIntoTriangles.h"
#include "weights/RemoveDegenerateTriangles.h"
#include "weights/SampleBones.h"
#include "weights/SplitTrianglesAtLooseVertices.h"
#include "weights/WorkingContainer.h"

namespace bbw::bench {
namespace {

const int64_t meshSizes[] = {100, 1000, 10000, 50000};

const SpriteMesh& MeshOfSize(int64_t size) {
  static std::map<int64_t, SpriteMesh> meshes;
  auto found = meshes.find(size);
  if (found == meshes.end())
    found = meshes.emplace(size, MakeSpriteMesh(static_cast<int32_t>(size))).first;
  return found->second;
}

host::JobInput JobOf(const SpriteMesh& mesh) {
  host::JobInput job;
  job.vertices = mesh.vertices;
  job.indices = mesh.indices;
  job.controlPoints = mesh.controlPoints;
  job.bones = mesh.bones;
  job.samplesPerBone = mesh.samplesPerBone;
  return job;
}

void ReportCounts(benchmark::State& state, int32_t vertexCount, int64_t items, const char* item) {
  using benchmark::Counter;
  state.counters["vertices"] = vertexCount;
  state.counters["per_vertex"] =
      Counter(vertexCount, Counter::kIsIterationInvariantRate | Counter::kInvert);
  if (items > 0) {
    state.counters["items"] = static_cast<double>(items);
    state.counters["per_item"] =
        Counter(static_cast<double>(items), Counter::kIsIterationInvariantRate | Counter::kInvert);
  }
  state.SetLabel(std::string("item=") + item);
}

// The whole job through the module file's entry; the solver returns 0 at once.
host::Host& ModuleFileHost() {
  static std::unique_ptr<host::Host> bound = [] {
    host::HostOptions options;
    options.modulePath = BBW_MODULE_PATH;
    options.solver = [](const host::SolverArguments&) { return 0; };
    auto made = std::make_unique<host::Host>(std::move(options));
    made->Bind();
    return made;
  }();
  return *bound;
}

void BM_Job(benchmark::State& state) {
  const SpriteMesh& mesh = MeshOfSize(state.range(0));
  const host::JobInput job = JobOf(mesh);
  host::RunOptions options;
  options.recordSolverCall = false;
  host::Host& host = ModuleFileHost();
  for (auto _ : state) {
    host::RunResult result = host.Run(job, options);
    if (result.aborted) {
      state.SkipWithError((result.exceptionType + ": " + result.message).c_str());
      break;
    }
    benchmark::DoNotOptimize(result.weights.data());
  }
  const int32_t vertexCount = static_cast<int32_t>(mesh.vertices.size());
  ReportCounts(state, vertexCount, vertexCount + static_cast<int64_t>(mesh.indices.size()),
               "vertex+index");
}

// The job with the built solver library, once per iteration.
void RunJobWithSolver(benchmark::State& state, const SpriteMesh& mesh, const host::JobInput& job) {
  host::HostOptions hostOptions;
  hostOptions.modulePath = BBW_MODULE_PATH;
  hostOptions.librarySearchPath = {BBW_LIBRARY_DIR};
  host::Host host(std::move(hostOptions));
  host.Bind();
  host::RunOptions options;
  options.recordSolverCall = false;
  size_t logged = 0, defaultRecords = 0;
  for (auto _ : state) {
    host::RunResult result = host.Run(job, options);
    if (result.aborted) {
      state.SkipWithError((result.exceptionType + ": " + result.message).c_str());
      break;
    }
    logged = result.logs.size();
    defaultRecords = 0;
    for (const BoneWeightRecord& record : result.weights)
      defaultRecords += host::IsDefaultRecord(record);
  }
  // A solver failure is logged, not raised: a run that logged, or left every record at the
  // default, measured a failed solve.
  state.counters["logged"] = static_cast<double>(logged);
  state.counters["default_records"] = static_cast<double>(defaultRecords);
  ReportCounts(state, static_cast<int32_t>(mesh.vertices.size()), 0, "none");
}

// The job once on the 10,000-vertex mesh with the built solver library.
void BM_JobWithSolver(benchmark::State& state) {
  const SpriteMesh& mesh = MeshOfSize(state.range(0));
  RunJobWithSolver(state, mesh, JobOf(mesh));
}

// Bone samples on a coarse mesh: the 1,000-vertex mesh with this many samples per bone, which
// cut its few triangles again and again into fans and slivers (the working mesh has three times
// the mesh's vertices).
constexpr int32_t CoarseSamplesPerBone = 128;

void BM_JobWithSolverCoarse(benchmark::State& state) {
  const SpriteMesh& mesh = MeshOfSize(state.range(0));
  host::JobInput job = JobOf(mesh);
  job.samplesPerBone = CoarseSamplesPerBone;
  RunJobWithSolver(state, mesh, job);
}

// ---------------------------------------------------------------------------------------------
// Single stages. A host on the module sources linked into this binary provides the host functions
// inside Host::RunFunction; the stages before the measured one run once, as the driver runs them,
// and each iteration restores what the measured stage changes (untimed) and times the stage alone.

enum class Stage {
  SampleBones,
  RemoveDegenerateTriangles,
  CollectLooseVertices,
  SplitTrianglesAtLooseVertices,
  CopyMeshVertices,
  InsertPointsIntoTriangles,
};

// The driver's containers and counters, with the mesh they belong to.
struct WorkingMesh {
  const SpriteMesh* mesh = nullptr;
  int32_t vertexCount = 0;
  int32_t boneSampleCount = 0;
  WorkingContainer boneSamples{};
  WorkingContainer workingTriangles{};
  WorkingContainer looseVertices{};
  WorkingContainer workingVertices{};
  int32_t workingTriangleCount = 0;
  int32_t looseVertexCount = 0;
  int32_t workingVertexCount = 0;
};

// The driver's size for workingTriangles: 8 x (controlPointCount + indexCount + boneCount), or
// room for every kept triangle and every inserted point where that is larger.
int64_t WorkingTriangleCapacity(const SpriteMesh& mesh, int32_t boneSampleCount) {
  const int64_t indexCount = static_cast<int64_t>(mesh.indices.size());
  const int64_t fromCounts =
      8 * (static_cast<int64_t>(mesh.controlPoints.size()) + indexCount + mesh.bones.size());
  const int64_t needed = 3 * (indexCount / 3) +
                         9 * (boneSampleCount + static_cast<int64_t>(mesh.controlPoints.size()));
  return fromCounts > needed ? fromCounts : needed;
}

void RunSampleBones(WorkingMesh& w) {
  SampleBones(w.mesh->bones.data(), static_cast<int32_t>(w.mesh->bones.size()),
              w.mesh->controlPoints.data(), static_cast<int32_t>(w.mesh->controlPoints.size()),
              w.mesh->samplesPerBone, PointStorage(w.boneSamples));
}

void RunRemoveDegenerateTriangles(WorkingMesh& w) {
  RemoveDegenerateTriangles(w.mesh->indices.data(), static_cast<int32_t>(w.mesh->indices.size()),
                            w.mesh->vertices.data(), w.vertexCount, w.workingTriangles,
                            w.workingTriangleCount);
}

void RunCollectLooseVertices(WorkingMesh& w) {
  CollectLooseVertices(w.workingTriangles, w.workingTriangleCount, w.vertexCount, w.looseVertices,
                       w.looseVertexCount);
}

void RunSplitTrianglesAtLooseVertices(WorkingMesh& w) {
  SplitTrianglesAtLooseVertices(IndexStorage(w.looseVertices), w.looseVertexCount,
                                w.mesh->vertices.data(), IndexStorage(w.workingTriangles),
                                w.workingTriangles.capacity, w.workingTriangleCount);
}

void RunCopyMeshVertices(WorkingMesh& w) {
  CopyMeshVertices(w.mesh->vertices.data(), w.vertexCount, w.workingVertices, w.workingVertexCount);
}

void RunInsertPointsIntoTriangles(WorkingMesh& w) {
  InsertPointsIntoTriangles(PointStorage(w.boneSamples), w.boneSampleCount,
                            PointStorage(w.workingVertices), w.workingVertices.capacity,
                            w.workingVertexCount, IndexStorage(w.workingTriangles),
                            w.workingTriangles.capacity, w.workingTriangleCount);
  InsertPointsIntoTriangles(
      w.mesh->controlPoints.data(), static_cast<int32_t>(w.mesh->controlPoints.size()),
      PointStorage(w.workingVertices), w.workingVertices.capacity, w.workingVertexCount,
      IndexStorage(w.workingTriangles), w.workingTriangles.capacity, w.workingTriangleCount);
}

// Creates the containers and runs every stage before `stage`, in the driver's order.
WorkingMesh PrepareBefore(const SpriteMesh& mesh, Stage stage) {
  WorkingMesh w;
  w.mesh = &mesh;
  w.vertexCount = static_cast<int32_t>(mesh.vertices.size());
  w.boneSamples = CreateWorkingContainer(
      static_cast<int64_t>(mesh.samplesPerBone) * mesh.bones.size(), sizeof(Point2));
  w.boneSampleCount = w.boneSamples.capacity;
  if (stage == Stage::SampleBones) return w;
  RunSampleBones(w);
  w.workingTriangles =
      CreateWorkingContainer(WorkingTriangleCapacity(mesh, w.boneSampleCount), sizeof(int32_t));
  if (stage == Stage::RemoveDegenerateTriangles) return w;
  RunRemoveDegenerateTriangles(w);
  w.looseVertices = CreateWorkingContainer(w.vertexCount, sizeof(int32_t));
  if (stage == Stage::CollectLooseVertices) return w;
  RunCollectLooseVertices(w);
  if (stage == Stage::SplitTrianglesAtLooseVertices) return w;
  RunSplitTrianglesAtLooseVertices(w);
  w.workingVertices = CreateWorkingContainer(
      8 * (static_cast<int64_t>(w.vertexCount) + mesh.controlPoints.size() + w.boneSampleCount),
      sizeof(Point2));
  if (stage == Stage::CopyMeshVertices) return w;
  RunCopyMeshVertices(w);
  return w;
}

// Times `run` on the prepared mesh; `restore` undoes the stage's changes before each iteration;
// `items` counts the stage's own units of work for the counters.
void BenchmarkStage(benchmark::State& state, Stage stage,
                    const std::function<void(WorkingMesh&)>& run,
                    const std::function<void(WorkingMesh&)>& restore,
                    const std::function<int64_t(const WorkingMesh&)>& items, const char* item) {
  const SpriteMesh& mesh = MeshOfSize(state.range(0));
  int64_t itemCount = 0;
  const host::RunResult result = host::LinkedHost().RunFunction([&] {
    WorkingMesh w = PrepareBefore(mesh, stage);
    const WorkingMesh before = w;
    itemCount = items(w);
    for (auto _ : state) {
      w = before;
      restore(w);
      const auto start = std::chrono::steady_clock::now();
      run(w);
      const auto stop = std::chrono::steady_clock::now();
      state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
  });
  if (result.aborted) {
    state.SkipWithError((result.exceptionType + ": " + result.message).c_str());
    return;
  }
  ReportCounts(state, static_cast<int32_t>(mesh.vertices.size()), itemCount, item);
}

void NothingToRestore(WorkingMesh&) {}

void ClearIndices(const WorkingContainer& container) {
  std::memset(container.storage, 0, static_cast<size_t>(container.capacity) * sizeof(int32_t));
}

void BM_SampleBones(benchmark::State& state) {
  BenchmarkStage(
      state, Stage::SampleBones, RunSampleBones, NothingToRestore,
      [](const WorkingMesh& w) { return w.boneSampleCount; }, "sample");
}

void BM_RemoveDegenerateTriangles(benchmark::State& state) {
  BenchmarkStage(
      state, Stage::RemoveDegenerateTriangles, RunRemoveDegenerateTriangles, NothingToRestore,
      [](const WorkingMesh& w) { return static_cast<int64_t>(w.mesh->indices.size() / 3); },
      "input triangle");
}

void BM_CollectLooseVertices(benchmark::State& state) {
  BenchmarkStage(
      state, Stage::CollectLooseVertices, RunCollectLooseVertices,
      [](WorkingMesh& w) { ClearIndices(w.looseVertices); },
      [](const WorkingMesh& w) {
        return static_cast<int64_t>(w.vertexCount) + w.workingTriangleCount;
      },
      "vertex+triangle index");
}

// The nested scan that the stage runs when a handle is stale, for comparison; its cost grows with
// vertexCount x workingTriangleCount, so it stops at 10,000 vertices (about a second per run).
void BM_CollectLooseVerticesByScan(benchmark::State& state) {
  BenchmarkStage(
      state, Stage::CollectLooseVertices,
      [](WorkingMesh& w) {
        CollectLooseVerticesByScan(w.workingTriangles, w.workingTriangleCount, w.vertexCount,
                                   w.looseVertices, w.looseVertexCount);
      },
      [](WorkingMesh& w) { ClearIndices(w.looseVertices); },
      [](const WorkingMesh& w) {
        return static_cast<int64_t>(w.vertexCount) * w.workingTriangleCount;
      },
      "vertex x triangle index");
}

// The examined triangles are restored from a copy of the first workingTriangleCount indices.
void BM_SplitTrianglesAtLooseVertices(benchmark::State& state) {
  std::vector<int32_t> saved;
  BenchmarkStage(
      state, Stage::SplitTrianglesAtLooseVertices, RunSplitTrianglesAtLooseVertices,
      [&saved](WorkingMesh& w) {
        int32_t* triangles = IndexStorage(w.workingTriangles);
        if (saved.empty()) saved.assign(triangles, triangles + w.workingTriangleCount);
        std::memcpy(triangles, saved.data(), saved.size() * sizeof(int32_t));
      },
      [](const WorkingMesh& w) {
        return static_cast<int64_t>(w.looseVertexCount) * (w.workingTriangleCount / 3);
      },
      "loose vertex x triangle");
}

void BM_CopyMeshVertices(benchmark::State& state) {
  BenchmarkStage(
      state, Stage::CopyMeshVertices, RunCopyMeshVertices, NothingToRestore,
      [](const WorkingMesh& w) { return static_cast<int64_t>(w.vertexCount); }, "vertex");
}

// Both calls, the bone samples then the control points. The stage only appends, so resetting the
// two counters restores it.
void BM_InsertPointsIntoTriangles(benchmark::State& state) {
  BenchmarkStage(
      state, Stage::InsertPointsIntoTriangles, RunInsertPointsIntoTriangles, NothingToRestore,
      [](const WorkingMesh& w) {
        return (static_cast<int64_t>(w.boneSampleCount) + w.mesh->controlPoints.size()) *
               (w.workingTriangleCount / 3);
      },
      "point x triangle");
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (int64_t size : meshSizes) benchmark->Arg(size);
  benchmark->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_Job)->Apply(Sizes);
BENCHMARK(BM_SampleBones)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_RemoveDegenerateTriangles)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_CollectLooseVertices)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_CollectLooseVerticesByScan)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(10000)
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK(BM_SplitTrianglesAtLooseVertices)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_CopyMeshVertices)->Apply(Sizes)->UseManualTime();
BENCHMARK(BM_InsertPointsIntoTriangles)->Apply(Sizes)->UseManualTime();

// The console output, then a table of every benchmark's time per size with the growth from the
// previous size, ready to paste into a document.
class GrowthReporter : public benchmark::ConsoleReporter {
 public:
  explicit GrowthReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration) continue;
      // With --benchmark_repetitions the fastest repetition stands for the size: on a shared
      // machine the others carry the interference of other work.
      const double time = ToMicroseconds(run.GetAdjustedRealTime(), run.time_unit);
      auto& bySize = times_[run.run_name.function_name];
      const int64_t size = std::stoll(run.run_name.args);
      const auto found = bySize.find(size);
      if (found == bySize.end() || time < found->second) bySize[size] = time;
      if (std::find(order_.begin(), order_.end(), run.run_name.function_name) == order_.end())
        order_.push_back(run.run_name.function_name);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (times_.empty()) return;
    std::ostream& out = GetOutputStream();
    out << "\nTime per run (growth from the previous size):\n\n| benchmark |";
    for (int64_t size : meshSizes) out << ' ' << size << " |";
    out << "\n|---|";
    for (size_t i = 0; i < sizeof(meshSizes) / sizeof(meshSizes[0]); ++i) out << "---:|";
    out << '\n';
    for (const std::string& name : order_) {
      const auto& bySize = times_[name];
      out << "| " << (name.rfind("BM_", 0) == 0 ? name.substr(3) : name) << " |";
      double previous = 0;
      for (int64_t size : meshSizes) {
        const auto found = bySize.find(size);
        if (found == bySize.end()) {
          out << " |";
          previous = 0;
          continue;
        }
        const double time = found->second;
        out << ' ' << FormatMicroseconds(time);
        if (previous > 0) {
          char growth[32];
          std::snprintf(growth, sizeof(growth), " (x%.1f)", time / previous);
          out << growth;
        }
        out << " |";
        previous = time;
      }
      out << '\n';
    }
  }

 private:
  static double ToMicroseconds(double time, benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond:
        return time / 1e3;
      case benchmark::kMicrosecond:
        return time;
      case benchmark::kMillisecond:
        return time * 1e3;
      case benchmark::kSecond:
        return time * 1e6;
    }
    return time;
  }

  static std::string FormatMicroseconds(double microseconds) {
    char text[32];
    if (microseconds >= 1e6) {
      std::snprintf(text, sizeof(text), "%.2f s", microseconds / 1e6);
    } else if (microseconds >= 1e3) {
      std::snprintf(text, sizeof(text), "%.2f ms", microseconds / 1e3);
    } else {
      std::snprintf(text, sizeof(text), "%.2f us", microseconds);
    }
    return text;
  }

  std::map<std::string, std::map<int64_t, double>> times_;  // microseconds
  std::vector<std::string> order_;
};

bool SolverLibraryBuilt() {
  struct stat info;
  return stat(BBW_LIBRARY_DIR "/libvorlund.so", &info) == 0;
}

}  // namespace
}  // namespace bbw::bench

int main(int argc, char** argv) {
  if (bbw::bench::SolverLibraryBuilt()) {
    benchmark::RegisterBenchmark("BM_JobWithSolver", bbw::bench::BM_JobWithSolver)
        ->Arg(10000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_JobWithSolverCoarse", bbw::bench::BM_JobWithSolverCoarse)
        ->Arg(1000)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bbw::bench::GrowthReporter reporter(isatty(STDOUT_FILENO)
                                          ? benchmark::ConsoleReporter::OO_ColorTabular
                                          : benchmark::ConsoleReporter::OO_Tabular);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
