#include "weights/WeightGenerationDriver.h"

#include "module/AccessChecks.h"
#include "module/Aborts.h"
#include "module/HostSlots.h"
#include "report/FailureReports.h"
#include "weights/CollectLooseVertices.h"
#include "weights/CopyMeshVertices.h"
#include "weights/InsertPointsIntoTriangles.h"
#include "weights/RemoveDegenerateTriangles.h"
#include "weights/SampleBones.h"
#include "weights/SplitTrianglesAtLooseVertices.h"
#include "weights/WorkingContainer.h"

namespace bbw {

// All of a vertex's weight on bone 0.
static void WriteDefaultRecord(BoneWeightRecord& record) {
  record.weight[0] = 1.0f;
  record.weight[1] = 0.0f;
  record.weight[2] = 0.0f;
  record.weight[3] = 0.0f;
  for (int32_t i = 0; i < 4; ++i) record.boneIndex[i] = 0;
}

// Room for every kept input triangle plus the nine indices of every point that may be inserted,
// or the stated 8 x (controlPointCount + indexCount + boneCount) where that is larger. A negative
// stated size stays negative, so that the container's creation refuses it.
static int64_t WorkingTriangleCapacity(int32_t controlPointCount, int32_t indexCount,
                                       int32_t boneCount, int32_t boneSampleCount) {
  const int64_t stated =
      8 * (static_cast<int64_t>(controlPointCount) + indexCount + boneCount);
  if (stated < 0) return stated;
  const int64_t kept = indexCount >= 3 ? 3 * static_cast<int64_t>(indexCount / 3) : 0;
  const int64_t insertedPoints =
      static_cast<int64_t>(boneSampleCount) + (controlPointCount > 0 ? controlPointCount : 0);
  const int64_t needed = kept + 9 * insertedPoints;
  return stated > needed ? stated : needed;
}

static void DispatchResult(int32_t resultCode, int32_t suppressInternalError) {
  if (resultCode == 1 || resultCode == 2) {
    ReportMeshInputFailure(resultCode);
  } else if (resultCode == 3 && suppressInternalError == 0) {
    ReportInternalError();
  }
}

// A record whose weights sum to zero (either sign) is unusable; a NaN sum is left as it is.
static void RepairWeights(BoneWeightRecord* weights, int32_t weightCount) {
  for (int32_t r = 0; r < weightCount; ++r) {
    const float* w = weights[r].weight;
    const float sum = ((w[0] + w[1]) + w[2]) + w[3];
    if (sum == 0.0f) WriteDefaultRecord(weights[r]);
  }
}

void WeightGenerationDriver(const Point2* vertices, int32_t vertexCount, const int32_t* indices,
                            int32_t indexCount, const Point2* controlPoints,
                            int32_t controlPointCount, const BoneEdge* bones, int32_t boneCount,
                            const void* auxiliaryData, int32_t auxiliaryDataCount,
                            int32_t samplesPerBone, int32_t solverOption,
                            int32_t suppressInternalError, BoneWeightRecord* weights,
                            int32_t weightCount) {
  for (int32_t r = 0; r < weightCount; ++r) WriteDefaultRecord(weights[r]);
  if (vertexCount < 3) return;

  // Counts are computed exactly; a capacity outside the 32-bit signed range is refused when its
  // container is created, so no container is ever smaller than what the stages write.
  const WorkingContainer boneSamples =
      CreateWorkingContainer(static_cast<int64_t>(samplesPerBone) * boneCount, sizeof(Point2));
  const int32_t boneSampleCount = boneSamples.capacity;
  CheckWriteAccess(boneSamples.handle);
  if (samplesPerBone < 1) AbortAssertion();
  SampleBones(bones, boneCount, controlPoints, controlPointCount, samplesPerBone,
              PointStorage(boneSamples));

  int32_t workingTriangleCount = 0;
  const WorkingContainer workingTriangles = CreateWorkingContainer(
      WorkingTriangleCapacity(controlPointCount, indexCount, boneCount, boneSampleCount),
      sizeof(int32_t));
  RemoveDegenerateTriangles(indices, indexCount, vertices, vertexCount, workingTriangles,
                            workingTriangleCount);

  int32_t looseVertexCount = 0;
  const WorkingContainer looseVertices = CreateWorkingContainer(vertexCount, sizeof(int32_t));
  CollectLooseVertices(workingTriangles, workingTriangleCount, vertexCount, looseVertices,
                       looseVertexCount);

  CheckWriteAccess(looseVertices.handle);
  CheckWriteAccess(workingTriangles.handle);
  SplitTrianglesAtLooseVertices(IndexStorage(looseVertices), looseVertexCount, vertices,
                                IndexStorage(workingTriangles), workingTriangles.capacity,
                                workingTriangleCount);

  int32_t workingVertexCount = 0;
  const WorkingContainer workingVertices = CreateWorkingContainer(
      8 * (static_cast<int64_t>(vertexCount) + controlPointCount + boneSampleCount),
      sizeof(Point2));
  CopyMeshVertices(vertices, vertexCount, workingVertices, workingVertexCount);

  CheckWriteAccess(boneSamples.handle);
  CheckWriteAccess(workingVertices.handle);
  CheckWriteAccess(workingTriangles.handle);
  InsertPointsIntoTriangles(PointStorage(boneSamples), boneSampleCount,
                            PointStorage(workingVertices), workingVertices.capacity,
                            workingVertexCount, IndexStorage(workingTriangles),
                            workingTriangles.capacity, workingTriangleCount);

  CheckWriteAccess(workingVertices.handle);
  CheckWriteAccess(workingTriangles.handle);
  InsertPointsIntoTriangles(controlPoints, controlPointCount, PointStorage(workingVertices),
                            workingVertices.capacity, workingVertexCount,
                            IndexStorage(workingTriangles), workingTriangles.capacity,
                            workingTriangleCount);

  CheckWriteAccess(workingVertices.handle);
  CheckWriteAccess(workingTriangles.handle);
  // The solver writes one record per mesh vertex and is not told weightCount.
  if (weightCount < vertexCount) AbortIndexOutOfRange();
  const int32_t resultCode =
      hostSlots.tesk(solverOption, PointStorage(workingVertices), workingVertexCount, vertexCount,
                     IndexStorage(workingTriangles), workingTriangleCount, controlPoints,
                     controlPointCount, bones, boneCount, auxiliaryData, auxiliaryDataCount,
                     weights);

  DispatchResult(resultCode, suppressInternalError);
  RepairWeights(weights, weightCount);
}

}  // namespace bbw
