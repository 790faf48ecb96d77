// The preparation of the working mesh written plainly, one triangle and one point at a time, as
// the fuzzer's reference for the module's stages: the same single-precision operations in the
// same order, run in the current rounding direction.
//
// Inputs: the job's arrays with the lengths of its record, samplesPerBone, the weight count and
// the capacities of workingTriangles and workingVertices, computed exactly (a value outside 0 to
// INT32_MAX is refused where that container is created). Precondition: boneSampleCount =
// samplesPerBone x boneCount is from 0 to INT32_MAX, samplesPerBone >= 1, vertexCount >= 3, and
// the arrays hold at least their lengths (negative lengths count as 0 where the stages say so).
// Output: where the module must end the job (the first stage that finds bad input or no room),
// or the working mesh that the solver must receive.
#pragma once

#include <cstdint>
#include <vector>

#include "module/Records.h"

namespace bbw::fuzz {

enum class PreparationEnd {
  Complete,                     // the solver is called with the mesh below
  BadBoneIndex,                 // while sampling the bones
  TrianglesCapacityOutOfRange,  // creating workingTriangles
  BadTriangleIndex,             // while copying the input triangles
  NoRoomForSplit,               // while splitting at loose vertices
  VerticesCapacityOutOfRange,   // creating workingVertices
  NoRoomForMeshVertices,        // copying the mesh vertices (a negative controlPointCount)
  NoRoomForInsertion,           // while inserting the bone samples or the control points
  NoRoomForOutput,              // weightCount below vertexCount, right before the solver
};

struct PreparationInput {
  const Point2* vertices;
  int32_t vertexCount;
  const int32_t* indices;
  int32_t indexCount;
  const Point2* controlPoints;
  int32_t controlPointCount;
  const BoneEdge* bones;
  int32_t boneCount;
  int32_t samplesPerBone;
  int32_t weightCount;
  int64_t workingTriangleCapacity;
  int64_t workingVertexCapacity;
};

struct PreparedMesh {
  PreparationEnd end = PreparationEnd::Complete;
  std::vector<Point2> workingVertices;
  std::vector<int32_t> workingTriangles;
};

PreparedMesh PrepareReferenceMesh(const PreparationInput& input);

}  // namespace bbw::fuzz
