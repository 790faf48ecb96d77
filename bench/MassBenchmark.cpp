// The solver's two lumped masses (MassMatrix.h) compared on the meshes the module hands it: the
// solver benchmark's working meshes (WorkingMesh.h: 2,000 and 8,000 vertices, 16 bones, cells cut
// by a diagonal or each holding a sliver), the job benchmark's 10,000-vertex sprite mesh and the
// example jobs, the last two run through the module sources linked into this binary with a host
// that records the working mesh and solves nothing, and the sprite mesh with the bone points
// inserted but none of the module's other changes.
//
// Each benchmark times the solve with one mass (operators, factorisation, bounded problems of all
// bones; the steps before and after, which do not depend on the mass, are left out) and reports
// counters on the weights of every bone at every solved vertex (positions in the solver's frame,
// whose diagonal is 1):
// - change, moved: the largest weight difference from the solve with the other mass, and the
//   vertices where it exceeds 0.05;
// - dirichlet: the Dirichlet energy of the weights, summed over the bones;
// - steepest: the largest weight difference across an edge divided by the edge's length;
// - outside, lowest, highest: the unknowns (over all bones) outside [0, 1] by more than 1e-6 in
//   the minimiser without the bounds, and its extreme values;
// - extrema: free vertices (on no bone) whose weight is above or below that of every neighbour
//   by more than 1e-7, over all bones; a smooth weight has none away from the bones;
// - iterations: the bound-constraint steps over all bones;
// - errorMax, errorRms (working meshes): the difference from the weights, with the same mass, on
//   a working mesh four times finer, interpolated at the vertex; referenceGap: how far the two
//   masses' weights on that finer mesh are apart, the uncertainty of either as exact weights;
// - moduleMax, moduleRms (jobs run through the module): the difference from the weights, with the
//   same mass, on the job's mesh without the module's changes.
#include <benchmark/benchmark.h>

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/SpriteMesh.h"
#include "bench/WorkingMesh.h"
#include "host/Host.h"
#include "solver/BilaplacianSystem.h"
#include "solver/BlockedSolve.h"
#include "solver/BoneVertices.h"
#include "solver/BoundedQuadraticProgram.h"
#include "solver/ConnectedComponents.h"
#include "solver/CotangentLaplacian.h"
#include "solver/MassMatrix.h"
#include "solver/MeshFrame.h"
#include "solver/MissedBones.h"
#include "solver/UsableTriangles.h"
#include "solver/tests/TestMeshes.h"

namespace bbw::bench {
namespace {

using solver::Triangle;
using solver::Vec2;
using WorkingMesh = solver::testing::TestMesh;
using MassFunction = Eigen::VectorXd (*)(const std::vector<Vec2>&, int32_t,
                                         const std::vector<Triangle>&);

const MassFunction masses[2] = {solver::MassMatrix, solver::MixedVoronoiMassMatrix};
const char* const massNames[2] = {"barycentric", "mixedVoronoi"};

// The working mesh the module hands the solver for `job`; throws when it calls no solver.
WorkingMesh ThroughModule(const host::JobInput& job) {
  host::HostOptions hostOptions;
  hostOptions.solver = [](const host::SolverArguments&) { return 0; };
  host::Host host(host::LinkedModuleExports(), std::move(hostOptions));
  host.Bind();
  const host::RunResult result = host.Run(job);
  if (result.aborted || result.solverCalls.size() != 1) {
    throw std::runtime_error("the module handed the solver no mesh: " + result.message);
  }
  const host::SolverCall& call = result.solverCalls[0];
  WorkingMesh mesh;
  mesh.vertices = call.workingVertices;
  mesh.vertexCount = call.arguments.vertexCount;
  mesh.indices = call.workingTriangles;
  mesh.controlPoints = job.controlPoints;
  mesh.bones = job.bones;
  return mesh;
}

// The job's own mesh without its zero-area triangles, with the bone samples and the control
// points inserted as the module inserts them, but none of the module's other changes: the
// triangles the module adds at loose vertices are not in it.
WorkingMesh WithoutModule(const host::JobInput& job) {
  WorkingMesh mesh;
  mesh.vertices = job.vertices;
  mesh.vertexCount = static_cast<int32_t>(job.vertices.size());
  for (int32_t index : job.indices) {
    if (index < 0 || static_cast<size_t>(index) >= job.vertices.size())
      throw std::runtime_error("an index outside the vertices: " + std::to_string(index));
  }
  for (size_t t = 0; t + 2 < job.indices.size(); t += 3) {
    const Point2 &a = job.vertices[job.indices[t]], &b = job.vertices[job.indices[t + 1]],
                 &c = job.vertices[job.indices[t + 2]];
    if ((double{b.x} - a.x) * (double{c.y} - a.y) - (double{c.x} - a.x) * (double{b.y} - a.y) == 0.0)
      continue;
    mesh.indices.insert(mesh.indices.end(), job.indices.begin() + t, job.indices.begin() + t + 3);
  }
  mesh.controlPoints = job.controlPoints;
  mesh.bones = job.bones;
  solver::testing::InsertBonePoints(mesh, job.samplesPerBone);
  return mesh;
}

host::JobInput ReadExample(const std::string& path) {
  std::ifstream file(path);
  if (!file) throw std::runtime_error(path + ": cannot be read");
  const nlohmann::json json = nlohmann::json::parse(file);
  host::JobInput job;
  for (const auto& p : json.at("vertices")) job.vertices.push_back({p.at(0), p.at(1)});
  job.indices = json.at("indices").get<std::vector<int32_t>>();
  for (const auto& p : json.at("controlPoints")) job.controlPoints.push_back({p.at(0), p.at(1)});
  for (const auto& b : json.at("bones")) job.bones.push_back({b.at(0), b.at(1)});
  job.samplesPerBone = json.value("samplesPerBone", 10);
  return job;
}

struct MeshCase {
  std::string name;
  std::function<WorkingMesh()> make;
  // The same job without the module's changes, for the jobs run through the module.
  std::function<WorkingMesh()> makeWithoutModule;
  // Whether the finer working mesh (ReferenceMesh) has the same shape and skeleton.
  bool finerReference = false;
};

host::JobInput SpriteJob() {
  const SpriteMesh sprite = MakeSpriteMesh(10000);
  host::JobInput job;
  job.vertices = sprite.vertices;
  job.indices = sprite.indices;
  job.controlPoints = sprite.controlPoints;
  job.bones = sprite.bones;
  job.samplesPerBone = sprite.samplesPerBone;
  return job;
}

host::JobInput ExampleJob(const char* example) {
  return ReadExample(std::string(BBW_EXAMPLES_DIR) + "/" + example + ".json");
}

std::vector<MeshCase> MeshCases() {
  std::vector<MeshCase> cases = {
      {"working2000", [] { return MakeWorkingMesh(2000, 16); }, nullptr, true},
      {"working8000", [] { return MakeWorkingMesh(8000, 16); }, nullptr, true},
      {"workingSliver2000",
       [] { return MakeWorkingMesh(2000, 16, CellShape::RaisedMidpoint); }, nullptr, true},
      {"workingSliver8000",
       [] { return MakeWorkingMesh(8000, 16, CellShape::RaisedMidpoint); }, nullptr, true},
      {"sprite10000", [] { return ThroughModule(SpriteJob()); },
       [] { return WithoutModule(SpriteJob()); }, false},
      {"sprite10000WithoutModule", [] { return WithoutModule(SpriteJob()); }, nullptr, false},
  };
  // mesh-failure.json shows a job the module refuses; it hands the solver nothing.
  for (const char* example : {"figure", "hole", "strip"}) {
    cases.push_back({example, [example] { return ThroughModule(ExampleJob(example)); },
                     [example] { return WithoutModule(ExampleJob(example)); }, false});
  }
  return cases;
}

// The solve of BoundedBiharmonicWeights up to the bounded problems, with the given mass.
struct Solve {
  std::vector<Vec2> positions;
  std::vector<Triangle> triangles;
  std::vector<solver::VertexRole> roles;
  std::vector<int32_t> freeVertices;
  Eigen::MatrixXd weights;      // n x bones; NaN where the solve gives no weight
  Eigen::MatrixXd unbounded;    // free x bones: the minimisers without the bounds
  int32_t iterations = 0;
};

Solve SolveWith(const WorkingMesh& mesh, MassFunction massOf, bool withUnbounded) {
  using namespace solver;
  Solve solve;
  const int32_t n = static_cast<int32_t>(mesh.vertices.size());
  const int32_t boneCount = static_cast<int32_t>(mesh.bones.size());
  const MeshFrame frame = MakeMeshFrame(mesh.vertices.data(), n, mesh.controlPoints.data(),
                                        mesh.bones.data(), boneCount);
  solve.positions = ToFrame(frame, mesh.vertices.data(), n);
  std::vector<Segment> bones(static_cast<size_t>(boneCount));
  for (int32_t b = 0; b < boneCount; ++b) {
    bones[b] = Segment{ToFrame(frame, mesh.controlPoints[mesh.bones[b].start]),
                       ToFrame(frame, mesh.controlPoints[mesh.bones[b].end])};
  }
  solve.triangles = UsableTriangles(solve.positions, mesh.indices.data(),
                                    static_cast<int32_t>(mesh.indices.size()), frame.resolution);
  const SparseMatrix stiffness = CotangentLaplacian(solve.positions, n, solve.triangles);
  const Eigen::VectorXd mass = massOf(solve.positions, n, solve.triangles);
  int32_t componentCount = 0;
  const std::vector<int32_t> component = ConnectedComponents(n, solve.triangles, componentCount);
  std::vector<int32_t> boneOf =
      BoneVertices(solve.positions, bones, BoneTolerance(frame.resolution));
  std::vector<char> constrainable(static_cast<size_t>(n), 0);
  for (int32_t v = 0; v < n; ++v) constrainable[v] = component[v] != NoComponent && mass[v] > 0.0;
  AddVerticesOfMissedBones(solve.positions, bones, constrainable, boneOf);
  std::vector<char> constrainedPart(static_cast<size_t>(componentCount), 0);
  for (int32_t v = 0; v < n; ++v) {
    if (component[v] != NoComponent && boneOf[v] >= 0) constrainedPart[component[v]] = 1;
  }
  solve.roles.assign(static_cast<size_t>(n), VertexRole::Excluded);
  for (int32_t v = 0; v < n; ++v) {
    if (component[v] == NoComponent || !constrainedPart[component[v]] || !(mass[v] > 0.0)) continue;
    solve.roles[v] = boneOf[v] >= 0 ? VertexRole::Fixed : VertexRole::Free;
  }
  const BilaplacianSystem system =
      AssembleBilaplacianSystem(stiffness, mass, solve.roles, boneOf, boneCount);
  solve.freeVertices = system.freeVertices;
  solve.weights = Eigen::MatrixXd::Constant(n, boneCount, std::nan(""));
  for (int32_t f : system.fixedVertices) {
    solve.weights.row(f).setZero();
    solve.weights(f, boneOf[f]) = 1.0;
  }
  Factor factor;
  factor.compute(system.freeBlock);
  if (!FactorIsPositiveDefinite(factor)) throw std::runtime_error("the factorisation failed");
  const int32_t freeCount = static_cast<int32_t>(system.freeVertices.size());
  BoundedQuadraticProgramSettings settings;
  std::vector<BoundedQuadraticProgramReport> reports(static_cast<size_t>(boneCount));
  Eigen::MatrixXd freeWeights;
  if (!SolveBoundedQuadraticPrograms(factor, system.freeBlock, system.linear, 0.0, 1.0, settings,
                                     std::clamp(freeCount / 512, 1, 4), freeWeights,
                                     reports.data())) {
    throw std::runtime_error("the bounded problems failed");
  }
  for (const BoundedQuadraticProgramReport& report : reports) solve.iterations += report.iterations;
  for (int32_t k = 0; k < freeCount; ++k) solve.weights.row(system.freeVertices[k]) = freeWeights.row(k);
  if (withUnbounded) {
    solve.unbounded.resize(freeCount, boneCount);
    for (int32_t b = 0; b < boneCount; ++b) {
      solve.unbounded.col(b) = -factor.solve(system.linear.col(b));
    }
  }
  return solve;
}

bool Solved(const Solve& solve, const Triangle& t) {
  for (int32_t c : t.corner) {
    if (solve.roles[c] == solver::VertexRole::Excluded) return false;
  }
  return true;
}

constexpr double movedThreshold = 0.05;

void ReportWeights(benchmark::State& state, const Solve& solve, const Solve& other) {
  const Eigen::Index n = solve.weights.rows(), boneCount = solve.weights.cols();
  double change = 0.0;
  int64_t moved = 0;
  for (Eigen::Index v = 0; v < n; ++v) {
    if (solve.roles[v] == solver::VertexRole::Excluded) continue;
    const double largest = (solve.weights.row(v) - other.weights.row(v)).cwiseAbs().maxCoeff();
    change = std::max(change, largest);
    moved += largest > movedThreshold;
  }
  // The energy per triangle, as CotangentLaplacian assembles it, and the neighbours of every
  // vertex in the triangles the energy is made of.
  double dirichlet = 0.0, steepest = 0.0;
  std::vector<std::vector<int32_t>> neighbours(static_cast<size_t>(n));
  for (const Triangle& t : solve.triangles) {
    if (!Solved(solve, t)) continue;
    const double doubleArea = solver::DoubleArea(solve.positions[t.corner[0]],
                                                 solve.positions[t.corner[1]],
                                                 solve.positions[t.corner[2]]);
    for (int k = 0; k < 3; ++k) {
      const Vec2& o = solve.positions[t.corner[k]];
      const int32_t p = t.corner[(k + 1) % 3], q = t.corner[(k + 2) % 3];
      const Vec2 &pp = solve.positions[p], &qp = solve.positions[q];
      const double halfCotangent =
          0.5 * ((pp.x - o.x) * (qp.x - o.x) + (pp.y - o.y) * (qp.y - o.y)) / doubleArea;
      const double length = std::hypot(pp.x - qp.x, pp.y - qp.y);
      for (Eigen::Index b = 0; b < boneCount; ++b) {
        const double difference = solve.weights(p, b) - solve.weights(q, b);
        dirichlet += 0.5 * halfCotangent * difference * difference;
        steepest = std::max(steepest, std::fabs(difference) / length);
      }
      neighbours[p].push_back(q);
      neighbours[q].push_back(p);
    }
  }
  constexpr double extremumMargin = 1e-7;
  int64_t extrema = 0;
  for (int32_t v : solve.freeVertices) {
    for (Eigen::Index b = 0; b < boneCount; ++b) {
      bool above = !neighbours[v].empty(), below = above;
      for (int32_t u : neighbours[v]) {
        above = above && solve.weights(v, b) > solve.weights(u, b) + extremumMargin;
        below = below && solve.weights(v, b) < solve.weights(u, b) - extremumMargin;
      }
      extrema += above || below;
    }
  }
  constexpr double outsideMargin = 1e-6;
  const Eigen::MatrixXd& x0 = solve.unbounded;
  state.counters["change"] = change;
  state.counters["moved"] = static_cast<double>(moved);
  state.counters["dirichlet"] = dirichlet;
  state.counters["steepest"] = steepest;
  state.counters["outside"] = static_cast<double>(
      (x0.array() < -outsideMargin || x0.array() > 1.0 + outsideMargin).count());
  state.counters["lowest"] = x0.size() ? x0.minCoeff() : 0.0;
  state.counters["highest"] = x0.size() ? x0.maxCoeff() : 0.0;
  state.counters["extrema"] = static_cast<double>(extrema);
  state.counters["iterations"] = solve.iterations;
  state.counters["free"] = static_cast<double>(solve.freeVertices.size());
}

// The largest and the root-mean-square difference, over the free vertices and the bones, between
// `solve` on `mesh` and `reference` on `fine`, a finer mesh of the same shape and skeleton,
// interpolated linearly in the smallest solved triangle of `fine` that contains the vertex. Both
// meshes are scaled to a half extent of 1 first.
void ReportError(benchmark::State& state, const WorkingMesh& mesh, const Solve& solve,
                 const WorkingMesh& fine, const Solve& reference) {
  auto halfExtent = [](const WorkingMesh& m) {
    double half = 0.0;
    for (const Point2& p : m.vertices) half = std::max({half, std::fabs(double{p.x}), std::fabs(double{p.y})});
    return half;
  };
  const double scale = halfExtent(fine) / halfExtent(mesh);
  // Buckets of a square grid over [-1, 1]^2 (in the fine mesh's units / its half extent).
  constexpr int32_t side = 128;
  const double fineHalf = halfExtent(fine);
  auto bucket = [&](double x, double y) {
    const int32_t i = std::clamp(static_cast<int32_t>((x / fineHalf + 1.0) * 0.5 * side), 0, side - 1);
    const int32_t j = std::clamp(static_cast<int32_t>((y / fineHalf + 1.0) * 0.5 * side), 0, side - 1);
    return j * side + i;
  };
  std::vector<std::vector<int32_t>> buckets(static_cast<size_t>(side) * side);
  for (size_t t = 0; t < reference.triangles.size(); ++t) {
    const Triangle& tri = reference.triangles[t];
    if (!Solved(reference, tri)) continue;
    double lowX = 1e300, lowY = 1e300, highX = -1e300, highY = -1e300;
    for (int32_t c : tri.corner) {
      lowX = std::min<double>(lowX, fine.vertices[c].x);
      highX = std::max<double>(highX, fine.vertices[c].x);
      lowY = std::min<double>(lowY, fine.vertices[c].y);
      highY = std::max<double>(highY, fine.vertices[c].y);
    }
    const int32_t b0 = bucket(lowX, lowY), b1 = bucket(highX, highY);
    for (int32_t j = b0 / side; j <= b1 / side; ++j) {
      for (int32_t i = b0 % side; i <= b1 % side; ++i) {
        buckets[static_cast<size_t>(j) * side + i].push_back(static_cast<int32_t>(t));
      }
    }
  }
  const Eigen::Index boneCount = solve.weights.cols();
  double largest = 0.0, squares = 0.0;
  int64_t count = 0, unlocated = 0;
  for (int32_t v : solve.freeVertices) {
    const double x = mesh.vertices[v].x * scale, y = mesh.vertices[v].y * scale;
    double smallest = 1e300, weight[3] = {0, 0, 0};
    const Triangle* found = nullptr;
    for (int32_t t : buckets[bucket(x, y)]) {
      const Triangle& tri = reference.triangles[t];
      const Point2 &a = fine.vertices[tri.corner[0]], &b = fine.vertices[tri.corner[1]],
                   &c = fine.vertices[tri.corner[2]];
      const double area = (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y);
      const double wa = ((b.x - x) * (c.y - y) - (c.x - x) * (b.y - y)) / area;
      const double wb = ((c.x - x) * (a.y - y) - (a.x - x) * (c.y - y)) / area;
      const double wc = 1.0 - wa - wb;
      constexpr double inside = -1e-9;
      if (wa < inside || wb < inside || wc < inside || std::fabs(area) >= smallest) continue;
      smallest = std::fabs(area);
      weight[0] = wa, weight[1] = wb, weight[2] = wc;
      found = &tri;
    }
    if (!found) {
      ++unlocated;
      continue;
    }
    for (Eigen::Index b = 0; b < boneCount; ++b) {
      double interpolated = 0.0;
      for (int k = 0; k < 3; ++k) interpolated += weight[k] * reference.weights(found->corner[k], b);
      const double difference = solve.weights(v, b) - interpolated;
      largest = std::max(largest, std::fabs(difference));
      squares += difference * difference;
      ++count;
    }
  }
  state.counters["errorMax"] = largest;
  state.counters["errorRms"] = count ? std::sqrt(squares / static_cast<double>(count)) : 0.0;
  state.counters["unlocated"] = static_cast<double>(unlocated);
}

// The largest and the root-mean-square difference, over the job's own vertices that both solves
// give weights and over the bones, between the solves with and without the module's changes.
void ReportModuleChange(benchmark::State& state, const WorkingMesh& mesh, const Solve& solve,
                        const Solve& withoutModule) {
  double largest = 0.0, squares = 0.0;
  int64_t count = 0;
  for (int32_t v = 0; v < mesh.vertexCount; ++v) {
    if (solve.roles[v] == solver::VertexRole::Excluded ||
        withoutModule.roles[v] == solver::VertexRole::Excluded)
      continue;
    for (Eigen::Index b = 0; b < solve.weights.cols(); ++b) {
      const double difference = solve.weights(v, b) - withoutModule.weights(v, b);
      largest = std::max(largest, std::fabs(difference));
      squares += difference * difference;
      ++count;
    }
  }
  state.counters["moduleMax"] = largest;
  state.counters["moduleRms"] = count ? std::sqrt(squares / static_cast<double>(count)) : 0.0;
}

// The working meshes' shape and skeleton do not depend on their size: this one, four times
// finer than the finer of the two, stands in for the exact weights.
constexpr int32_t referenceVertexCount = 32000;

const WorkingMesh& ReferenceMesh() {
  static const WorkingMesh mesh = MakeWorkingMesh(referenceVertexCount, 16);
  return mesh;
}

const Solve& ReferenceSolve(int massIndex) {
  static std::map<int, Solve> solves;
  auto found = solves.find(massIndex);
  if (found == solves.end()) {
    found = solves.emplace(massIndex, SolveWith(ReferenceMesh(), masses[massIndex], false)).first;
  }
  return found->second;
}

const WorkingMesh& CachedMesh(size_t index) {
  static std::map<size_t, WorkingMesh> meshes;
  auto found = meshes.find(index);
  if (found == meshes.end()) found = meshes.emplace(index, MeshCases()[index].make()).first;
  return found->second;
}

void BM_Mass(benchmark::State& state, size_t meshIndex, int massIndex) {
  const WorkingMesh& mesh = CachedMesh(meshIndex);
  try {
    for (auto _ : state) {
      Solve solve = SolveWith(mesh, masses[massIndex], false);
      benchmark::DoNotOptimize(solve.weights.data());
    }
    const Solve solve = SolveWith(mesh, masses[massIndex], true);
    ReportWeights(state, solve, SolveWith(mesh, masses[1 - massIndex], false));
    const MeshCase meshCase = MeshCases()[meshIndex];
    if (meshCase.makeWithoutModule) {
      ReportModuleChange(state, mesh, solve,
                         SolveWith(meshCase.makeWithoutModule(), masses[massIndex], false));
    }
    if (meshCase.finerReference) {
      ReportError(state, mesh, solve, ReferenceMesh(), ReferenceSolve(massIndex));
      // How far apart the two references are: the uncertainty of either as the exact weights.
      const Solve &reference = ReferenceSolve(massIndex), &other = ReferenceSolve(1 - massIndex);
      double gap = 0.0;
      for (Eigen::Index v = 0; v < reference.weights.rows(); ++v) {
        if (reference.roles[v] == solver::VertexRole::Excluded) continue;
        gap = std::max(gap, (reference.weights.row(v) - other.weights.row(v)).cwiseAbs().maxCoeff());
      }
      state.counters["referenceGap"] = gap;
    }
  } catch (const std::exception& error) {
    state.SkipWithError(error.what());
  }
}

const bool registered = [] {
  const std::vector<MeshCase> cases = MeshCases();
  for (size_t m = 0; m < cases.size(); ++m) {
    for (int k = 0; k < 2; ++k) {
      benchmark::RegisterBenchmark(("BM_Mass/" + cases[m].name + "/" + massNames[k]).c_str(),
                                   BM_Mass, m, k)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  return true;
}();

}  // namespace
}  // namespace bbw::bench

BENCHMARK_MAIN();
