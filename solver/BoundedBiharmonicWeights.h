// BoundedBiharmonicWeights: the weight of every bone at every working vertex, and the output
// records of the leading vertices.
//
// For each bone, the weight function over the working mesh minimises the bilaplacian energy
// (BilaplacianSystem) subject to weight 1 on the bone's own vertices, 0 on the other bones'
// vertices and 0 <= weight <= 1 everywhere (BoundedQuadraticProgram). A bone's own vertices are
// found by position (BoneVertices); a vertex on several bones is left free; a bone that no
// vertex lies on is held at the vertices nearest to it within a reach (MissedBones). The energy, its
// factorisation and the fixed vertices are the same for every bone, so they are built once and
// the bones are then solved in parallel.
// Vertices outside the solved system still get weights:
// - a connected part of the mesh with no bone vertex gets weights from the distance to the bones
//   (DistanceWeights), since the energy says nothing there;
// - a vertex that no usable triangle reaches takes the weights of the nearest vertex that has
//   them (NearestVertices);
// - a vertex whose weights all vanish falls back to the distance weights.
//
// Inputs: the validated arguments (ValidateArguments) with at least one bone, and the settings.
// Output: `records` resized to `vertexCount` and filled (TopFourWeights), and a result code:
// ResultSuccess, ResultUnusableMesh (no usable triangle), ResultNoConstrainedBone (no vertex of a
// usable triangle lies on exactly one bone or near a missed one), ResultAlgebraFailure (the factorisation failed or
// produced non-finite values). `statistics`, when given, receives what the solve did.
#pragma once

#include <stdint.h>

#include <vector>

#include "module/Records.h"
#include "solver/BilaplacianSystem.h"
#include "solver/SolverTypes.h"
#include "solver/ValidateArguments.h"

namespace bbw::solver {

struct SolveStatistics {
  int32_t freeCount = 0;   // unknowns of each bone's problem
  int32_t fixedCount = 0;  // vertices on exactly one bone
  int32_t usableTriangleCount = 0;
  int32_t totalIterations = 0;  // bound-constraint iterations over all bones
  int32_t largestIterations = 0;
  int32_t unconvergedBones = 0;  // bones stopped by a limit
  int32_t threadCount = 0;
};

// The bones step in groups, one or a few on each thread (at most the cores the caller may run
// on); below this many unknowns times bones a call takes less time than lending it threads, and
// runs on the calling thread.
constexpr int64_t ThreadedWork = 1024;

// The iteration limit used when the caller's option is below 1.
constexpr int32_t DefaultIterationLimit = 100;

struct WeightSettings {
  int32_t iterationLimit = DefaultIterationLimit;  // >= 1
  int32_t threadLimit = 0;                         // 0: as many as the machine has
};

// What every bone's problem shares, built before any bone is solved: the positions and bones in
// the solver's frame, the connected parts and those that some bone constrains, each vertex's
// bone (BoneVertices, with the missed bones' vertices added), and the energy split into free and
// fixed vertices (BilaplacianSystem).
struct WeightProblem {
  std::vector<Vec2> positions;
  std::vector<Segment> bones;
  std::vector<int32_t> component;
  std::vector<char> constrainedPart;
  std::vector<int32_t> boneOf;
  BilaplacianSystem system;
};

// Builds the shared problem, its assembly on `threadCount` threads. Returns ResultSuccess,
// ResultUnusableMesh or ResultNoConstrainedBone, with the counts it found in `statistics`.
int32_t BuildWeightProblem(const SolverArguments& arguments, WeightProblem& problem,
                           SolveStatistics& statistics, int32_t threadCount = 1);

int32_t BoundedBiharmonicWeights(const SolverArguments& arguments, const WeightSettings& settings,
                                 std::vector<BoneWeightRecord>& records,
                                 SolveStatistics* statistics = nullptr);

}  // namespace bbw::solver
