/*
 * A call passes through validation, the case without bones, and then the solve, which fills a
 * local vector instead of the caller's array. Results are copied out only once the solve has
 * succeeded with the expected number of records, so a failed solve never leaves partial weights
 * behind. The thread limit is the one piece of state shared between calls, held in an atomic.
 */
#include "solver/Tesk.h"

#include <atomic>
#include <vector>

#include "solver/BoundedBiharmonicWeights.h"
#include "solver/SolverTypes.h"
#include "solver/TopFourWeights.h"
#include "solver/ValidateArguments.h"

using namespace bbw;
using namespace bbw::solver;

namespace {

// Set once by a host for all its calls; read at the start of each.
std::atomic<int32_t> threadLimit{0};

void WriteDefaultRecords(BoneWeightRecord* weights, int32_t count) {
  const BoneWeightRecord record = DefaultRecord();
  for (int32_t i = 0; i < count; ++i) weights[i] = record;
}

}  // namespace

extern "C" int32_t Tesk(int32_t solverOption, const Point2* workingVertices,
                        int32_t workingVertexCount, int32_t vertexCount,
                        const int32_t* workingTriangles, int32_t workingTriangleCount,
                        const Point2* controlPoints, int32_t controlPointCount,
                        const BoneEdge* bones, int32_t boneCount, const void* auxiliaryData,
                        int32_t auxiliaryDataCount, BoneWeightRecord* weights) {
  const SolverArguments arguments{solverOption,  workingVertices,   workingVertexCount,
                                  vertexCount,   workingTriangles,  workingTriangleCount,
                                  controlPoints, controlPointCount, bones,
                                  boneCount,     auxiliaryData,     auxiliaryDataCount,
                                  weights};
  // This check comes first because everything below relies on the arguments, including the writes
  // of default records.
  if (!ValidateArguments(arguments)) return ResultUnusableMesh;
  if (boneCount == 0) {
    WriteDefaultRecords(weights, vertexCount);
    return ResultSuccess;
  }
  int32_t result = ResultAlgebraFailure;
  std::vector<BoneWeightRecord> records;
  try {
    WeightSettings settings;
    // An option of 1 allows a single iteration, while 0 or -5 selects the default.
    settings.iterationLimit = solverOption >= 1 ? solverOption : DefaultIterationLimit;
    // Relaxed order is enough because the number stands alone and no other data is published with
    // it.
    settings.threadLimit = threadLimit.load(std::memory_order_relaxed);
    result = BoundedBiharmonicWeights(arguments, settings, records);
  } catch (...) {
    // Nothing may escape into the caller, which is not C++; allocation failures and any other
    // exception of the algebra count as an algebra failure.
    result = ResultAlgebraFailure;
  }
  // The size test protects the copy below from reading past the end of records; a mismatch after a
  // reported success is returned as an algebra failure.
  if (result != ResultSuccess || records.size() != static_cast<size_t>(vertexCount)) {
    WriteDefaultRecords(weights, vertexCount);
    return result != ResultSuccess ? result : ResultAlgebraFailure;
  }
  for (int32_t i = 0; i < vertexCount; ++i) weights[i] = records[i];
  return ResultSuccess;
}

extern "C" void TeskSetThreadLimit(int32_t limit) {
  // Negative limits are stored as 0, so -4 and 0 mean the same to the solve.
  threadLimit.store(limit > 0 ? limit : 0, std::memory_order_relaxed);
}
