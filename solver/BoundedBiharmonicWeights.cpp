/*
 * Turns a mesh and its bones into per-vertex weight records in two stages. The first moves
 * everything into a common frame, sorts the vertices into fixed, free and excluded, and assembles
 * one energy system for all bones. The second factorises that system once, solves for the free
 * vertices and fills the remaining rows of a shared weight matrix. Its rows start as NaN, and a
 * flag per vertex tells which are filled. The order of the filling steps matters, because the
 * nearest-vertex copy draws on the rows filled before it.
 */
#include "solver/BoundedBiharmonicWeights.h"

#include <Eigen/Core>
#include <algorithm>
#include <cmath>
#include <limits>

#include "solver/BilaplacianSystem.h"
#include "solver/BlockedSolve.h"
#include "solver/BoneVertices.h"
#include "solver/BoundedQuadraticProgram.h"
#include "solver/ConnectedComponents.h"
#include "solver/CotangentLaplacian.h"
#include "solver/DistanceWeights.h"
#include "solver/FoldedTriangles.h"
#include "solver/MassMatrix.h"
#include "solver/MeshFrame.h"
#include "solver/MissedBones.h"
#include "solver/NearestVertices.h"
#include "solver/ParallelFor.h"
#include "solver/Progress.h"
#include "solver/TopFourWeights.h"
#include "solver/UsableTriangles.h"

namespace bbw::solver {

namespace {

// The module's collinearity test accepts three points whose doubled area is at most this, in
// the job's own units.
constexpr double ModuleCollinearDoubleArea = 0.5;

// The threads for `work` (unknowns times bones, or vertices): one below ThreadedWork, else the
// cores the caller may run on, at most `threadLimit` when that is positive.
int32_t ThreadsFor(int64_t work, int32_t threadLimit) {
  // The limit only lowers the count: 200 unknowns times 4 bones is 800, below 1024, and runs on
  // one thread even with a limit of 8.
  const int32_t threads = work < ThreadedWork ? 1 : HardwareThreadCount();
  return threadLimit > 0 ? std::min(threads, threadLimit) : threads;
}

}  // namespace

int32_t BuildWeightProblem(const SolverArguments& arguments, WeightProblem& problem,
                           SolveStatistics& stats, int32_t threadCount) {
  const int32_t n = arguments.workingVertexCount;
  const int32_t boneCount = arguments.boneCount;
  const MeshFrame frame = MakeMeshFrame(arguments.workingVertices, n, arguments.controlPoints,
                                        arguments.bones, boneCount);
  problem.positions = ToFrame(frame, arguments.workingVertices, n);
  const std::vector<Vec2>& positions = problem.positions;
  problem.bones.assign(static_cast<size_t>(boneCount), Segment{});
  for (int32_t b = 0; b < boneCount; ++b) {
    // A bone stores indices into controlPoints; they are not checked here, so the arguments must
    // have been validated.
    problem.bones[b] = Segment{ToFrame(frame, arguments.controlPoints[arguments.bones[b].start]),
                               ToFrame(frame, arguments.controlPoints[arguments.bones[b].end])};
  }

  const std::vector<Triangle> usable = UsableTriangles(
      positions, arguments.workingTriangles, arguments.workingTriangleCount, frame.resolution);
  // An area scales with the square of a length, hence the scale twice: at a scale of 0.01 the
  // threshold 0.5 becomes 0.00005.
  const std::vector<Triangle> triangles = UnfoldTriangles(
      positions, usable, arguments.vertexCount,
      ModuleCollinearDoubleArea * frame.scale * frame.scale);
  stats.usableTriangleCount = static_cast<int32_t>(triangles.size());
  if (triangles.empty()) return ResultUnusableMesh;

  const SparseMatrix stiffness = CotangentLaplacian(positions, n, triangles);
  const Eigen::VectorXd mass = MixedVoronoiMassMatrix(positions, n, triangles);
  int32_t componentCount = 0;
  problem.component = ConnectedComponents(n, triangles, componentCount);
  const std::vector<int32_t>& component = problem.component;
  problem.boneOf = BoneVertices(positions, problem.bones, BoneTolerance(frame.resolution));
  std::vector<int32_t>& boneOf = problem.boneOf;
  std::vector<char> constrainable(static_cast<size_t>(n), 0);
  for (int32_t v = 0; v < n; ++v) {
    // The same two conditions decide below whether a vertex can take a role, so a missed bone is
    // offered only vertices that can really be held.
    constrainable[v] = component[v] != NoComponent && mass[v] > 0.0;
  }
  // Must run before the parts are marked, since a vertex given a bone here can make its part a
  // constrained one.
  AddVerticesOfMissedBones(positions, problem.bones, constrainable, boneOf);

  // The parts that some bone constrains, and each reached vertex's role in the energy.
  problem.constrainedPart.assign(static_cast<size_t>(componentCount), 0);
  for (int32_t v = 0; v < n; ++v) {
    // Both NoBone and SeveralBones are negative, so a part whose only bone vertices are shared
    // joints counts as unconstrained.
    if (component[v] != NoComponent && boneOf[v] >= 0) problem.constrainedPart[component[v]] = 1;
  }
  std::vector<VertexRole> roles(static_cast<size_t>(n), VertexRole::Excluded);
  bool anyFixed = false;
  for (int32_t v = 0; v < n; ++v) {
    // Vertices without positive mass stay Excluded even in a constrained part; the negated test
    // also catches a NaN mass.
    if (component[v] == NoComponent || !problem.constrainedPart[component[v]] || !(mass[v] > 0.0))
      continue;
    roles[v] = boneOf[v] >= 0 ? VertexRole::Fixed : VertexRole::Free;
    anyFixed = anyFixed || boneOf[v] >= 0;
  }
  // A marked part is not enough: its bone vertices may all lack positive mass, which leaves
  // nothing fixed.
  if (!anyFixed) return ResultNoConstrainedBone;

  problem.system =
      AssembleBilaplacianSystem(stiffness, mass, roles, boneOf, boneCount, threadCount);
  stats.freeCount = static_cast<int32_t>(problem.system.freeVertices.size());
  stats.fixedCount = static_cast<int32_t>(problem.system.fixedVertices.size());
  return ResultSuccess;
}

int32_t BoundedBiharmonicWeights(const SolverArguments& arguments,
                                 const WeightSettings& weightSettings,
                                 std::vector<BoneWeightRecord>& records,
                                 SolveStatistics* statistics) {
  SolveStatistics localStatistics;
  SolveStatistics& stats = statistics ? *statistics : localStatistics;
  // Clears counts left by an earlier call; after a failure the caller sees those gathered up to
  // that point.
  stats = SolveStatistics{};
  ReportProgress("assembling", 0, 0);

  WeightProblem problem;
  const int32_t built = BuildWeightProblem(
      arguments, problem, stats,
      ThreadsFor(arguments.workingVertexCount, weightSettings.threadLimit));
  if (built != ResultSuccess) return built;
  const int32_t n = arguments.workingVertexCount;
  const int32_t boneCount = arguments.boneCount;
  const std::vector<Vec2>& positions = problem.positions;
  const std::vector<Segment>& bones = problem.bones;
  const std::vector<int32_t>& component = problem.component;
  const std::vector<char>& constrainedPart = problem.constrainedPart;
  const std::vector<int32_t>& boneOf = problem.boneOf;
  const BilaplacianSystem& system = problem.system;
  const int32_t freeCount = static_cast<int32_t>(system.freeVertices.size());

  // weights(v, b): bone b's weight at working vertex v; rows of vertices without weights yet
  // stay NaN until they are filled below.
  Eigen::MatrixXd weights =
      Eigen::MatrixXd::Constant(n, boneCount, std::numeric_limits<double>::quiet_NaN());
  std::vector<char> hasWeights(static_cast<size_t>(n), 0);
  for (int32_t f : system.fixedVertices) {
    weights.row(f).setZero();
    // With three bones, a vertex on bone 1 gets the row 0, 1, 0. The index is valid because only
    // vertices with boneOf >= 0 were given the Fixed role.
    weights(f, boneOf[f]) = 1.0;
    hasWeights[f] = 1;
  }

  // When every vertex in the system is fixed there is nothing to factorise, and the iteration and
  // thread counts stay 0.
  if (freeCount > 0) {
    ReportProgress("factorising", 0, 0);
    Factor factor;
    factor.compute(system.freeBlock);
    if (!FactorIsPositiveDefinite(factor)) return ResultAlgebraFailure;

    BoundedQuadraticProgramSettings settings;
    settings.iterationLimit = weightSettings.iterationLimit;
    // The product is formed in 64 bits: 100,000 unknowns times 30,000 bones would overflow 32.
    const int32_t threadCount =
        ThreadsFor(int64_t{freeCount} * boneCount, weightSettings.threadLimit);
    stats.threadCount = threadCount;
    Eigen::MatrixXd freeWeights;
    ReportProgress("solving", 0, 0);
    std::vector<BoundedQuadraticProgramReport> reports(static_cast<size_t>(boneCount));
    // Each bone is a separate column with its own bounds, so nothing here forces a vertex's
    // weights to sum to 1.
    if (!SolveBoundedQuadraticPrograms(factor, system.freeBlock, system.linear, 0.0, 1.0, settings,
                                       threadCount, freeWeights, reports.data())) {
      return ResultAlgebraFailure;
    }
    for (const BoundedQuadraticProgramReport& report : reports) {
      stats.totalIterations += report.iterations;
      stats.largestIterations = std::max(stats.largestIterations, report.iterations);
      // A bone stopped by a limit is counted but is no failure: its last iterate, clamped to 0..1,
      // is still used.
      if (!report.converged) ++stats.unconvergedBones;
    }
    for (int32_t k = 0; k < freeCount; ++k) {
      // Row k of the solution is numbered by unknown, not by vertex; freeVertices maps it back.
      const int32_t v = system.freeVertices[k];
      weights.row(v) = freeWeights.row(k);
      hasWeights[v] = 1;
    }
  }

  // Parts that no bone constrains: the distance to the bones decides.
  std::vector<double> scratch(static_cast<size_t>(boneCount));
  for (int32_t v = 0; v < n; ++v) {
    // NoComponent is tested first because it is no index into constrainedPart.
    if (component[v] == NoComponent || constrainedPart[component[v]]) continue;
    DistanceWeights(positions[v], bones, scratch.data());
    for (int32_t b = 0; b < boneCount; ++b) weights(v, b) = scratch[b];
    hasWeights[v] = 1;
  }

  // Vertices that no usable triangle reaches take the weights of the nearest vertex that has
  // them. Only the leading vertices get a record, so only they need it.
  const int32_t outputCount = arguments.vertexCount;
  std::vector<Vec2> sources, queries;
  std::vector<int32_t> sourceVertex, queryVertex;
  for (int32_t v = 0; v < n; ++v) {
    // Excluded vertices of a constrained part also arrive here without weights and become queries.
    // Vertices past outputCount can still serve as sources.
    if (hasWeights[v]) {
      sources.push_back(positions[v]);
      sourceVertex.push_back(v);
    } else if (v < outputCount) {
      queries.push_back(positions[v]);
      queryVertex.push_back(v);
    }
  }
  // There is at least one source, since a successful build guarantees a fixed vertex. The results
  // index `sources`, so sourceVertex translates them to mesh vertices.
  const std::vector<int32_t> nearest = NearestVertices(sources, queries);
  for (size_t q = 0; q < queries.size(); ++q) {
    weights.row(queryVertex[q]) = weights.row(sourceVertex[nearest[q]]);
  }

  // Earlier failures leave the caller's records untouched; a failure in the loop below leaves them
  // partly filled.
  records.assign(static_cast<size_t>(outputCount), DefaultRecord());
  Eigen::Matrix<double, 1, Eigen::Dynamic> row(boneCount);
  for (int32_t v = 0; v < outputCount; ++v) {
    // The matrix is stored by columns, so the row is copied to give TopFourWeights contiguous
    // values.
    row = weights.row(v);
    // Also catches a row that is still NaN because no step filled it.
    if (!row.allFinite()) return ResultAlgebraFailure;
    if (!TopFourWeights(row.data(), boneCount, records[v])) {
      // The scratch buffer is free for reuse here, as its earlier contents were already copied
      // into the matrix.
      DistanceWeights(positions[v], bones, scratch.data());
      if (!TopFourWeights(scratch.data(), boneCount, records[v])) return ResultAlgebraFailure;
    }
  }
  return ResultSuccess;
}

}  // namespace bbw::solver
