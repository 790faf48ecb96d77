// Records that cross the module's boundary: the job record the host lays out, the host's array
// view and access token, the geometric records, and the signatures of every outside function the
// module calls through its slot table.
//
// This header is shared by the freestanding module and by hosted code (the reference host, the
// solver, the tools and the tests), so it includes nothing but the freestanding <stdint.h> and
// <stddef.h>. Every layout is fixed by the host's ABI and checked at compile time below.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace bbw {

// A 2D position: x, then y.
struct Point2 {
  float x;
  float y;
};

// One bone: indices of its start and end control points.
struct BoneEdge {
  int32_t start;
  int32_t end;
};

// One output record: four weights, then the four bone indices they belong to.
struct BoneWeightRecord {
  float weight[4];
  int32_t boneIndex[4];
};

// The host's access token for one array. The access tests compare `version` with the word at
// `versionNode`; `thirdValue` is opaque and travels with every copy.
struct AtomicSafetyHandle {
  const volatile uint32_t* versionNode;
  uint32_t version;
  uint32_t thirdValue;
};

// The host's view of one array. Only the data pointer, the length and the handle are read.
struct HostArray {
  void* data;
  int32_t length;
  uint8_t reserved0[12];
  AtomicSafetyHandle safety;
  uint8_t reserved1[16];
};

// The job record, laid out and owned by the host.
struct WeightGenerationJob {
  int32_t solverOption;
  int32_t samplesPerBone;
  int32_t suppressInternalError;
  int32_t reserved;
  HostArray weights;
  HostArray vertices;
  HostArray indices;
  HostArray reservedArray;
  HostArray controlPoints;
  HostArray bones;
  HostArray auxiliaryData;
};

static_assert(sizeof(Point2) == 8 && offsetof(Point2, y) == 4, "Point2 layout");
static_assert(sizeof(BoneEdge) == 8 && offsetof(BoneEdge, end) == 4, "BoneEdge layout");
static_assert(sizeof(BoneWeightRecord) == 32 && offsetof(BoneWeightRecord, boneIndex) == 16,
              "BoneWeightRecord layout");
static_assert(sizeof(AtomicSafetyHandle) == 16, "AtomicSafetyHandle size");
static_assert(offsetof(AtomicSafetyHandle, versionNode) == 0, "AtomicSafetyHandle node pointer");
static_assert(offsetof(AtomicSafetyHandle, version) == 8, "AtomicSafetyHandle version");
static_assert(offsetof(AtomicSafetyHandle, thirdValue) == 12, "AtomicSafetyHandle third value");
static_assert(sizeof(HostArray) == 56, "HostArray size");
static_assert(offsetof(HostArray, data) == 0, "HostArray data");
static_assert(offsetof(HostArray, length) == 8, "HostArray length");
static_assert(offsetof(HostArray, reserved0) == 12, "HostArray first reserved");
static_assert(offsetof(HostArray, safety) == 24, "HostArray safety handle");
static_assert(offsetof(HostArray, reserved1) == 40, "HostArray second reserved");
static_assert(sizeof(WeightGenerationJob) == 408, "WeightGenerationJob size");
static_assert(offsetof(WeightGenerationJob, solverOption) == 0, "solverOption");
static_assert(offsetof(WeightGenerationJob, samplesPerBone) == 4, "samplesPerBone");
static_assert(offsetof(WeightGenerationJob, suppressInternalError) == 8, "suppressInternalError");
static_assert(offsetof(WeightGenerationJob, reserved) == 12, "reserved");
static_assert(offsetof(WeightGenerationJob, weights) == 16, "weights");
static_assert(offsetof(WeightGenerationJob, vertices) == 72, "vertices");
static_assert(offsetof(WeightGenerationJob, indices) == 128, "indices");
static_assert(offsetof(WeightGenerationJob, reservedArray) == 184, "reservedArray");
static_assert(offsetof(WeightGenerationJob, controlPoints) == 240, "controlPoints");
static_assert(offsetof(WeightGenerationJob, bones) == 296, "bones");
static_assert(offsetof(WeightGenerationJob, auxiliaryData) == 352, "auxiliaryData");

// Outside functions, in the platform's standard C calling convention. On Windows x64 that is the
// Microsoft convention, which the compiler applies to these pointer types by default.
extern "C" {
// Takes the address of a NUL-terminated name; returns the function's address or null.
typedef void* (*ResolverFunction)(const char* name);
// Ends the job; never returns.
typedef void (*AbortFunction)(const char* exceptionType, const char* message);
// Returns only when the access is allowed; the argument is the address of a 16-byte copy.
typedef void (*AccessCheckFunction)(AtomicSafetyHandle* handleCopy);
typedef void* (*MallocFunction)(int64_t size, int32_t alignment, int32_t allocatorLabel);
// Fills the zeroed handle at the given address with a handle for temporary memory.
typedef void (*TempMemoryHandleFunction)(AtomicSafetyHandle* handle);
typedef void (*LogFunction)(const void* context, int32_t severity, const char* text, int64_t zero,
                            int32_t zeroInt);
// The external bounded-biharmonic-weights solver.
typedef int32_t (*SolverFunction)(int32_t solverOption, const Point2* workingVertices,
                                  int32_t workingVertexCount, int32_t vertexCount,
                                  const int32_t* workingTriangles, int32_t workingTriangleCount,
                                  const Point2* controlPoints, int32_t controlPointCount,
                                  const BoneEdge* bones, int32_t boneCount,
                                  const void* auxiliaryData, int32_t auxiliaryDataCount,
                                  BoneWeightRecord* weights);
}

// The solver's thirteen arguments as one record, for code that passes a call around whole (the
// host's recording, the solver's own checks). The module itself passes them one by one.
struct SolverArguments {
  int32_t solverOption;
  const Point2* workingVertices;
  int32_t workingVertexCount;
  int32_t vertexCount;
  const int32_t* workingTriangles;
  int32_t workingTriangleCount;
  const Point2* controlPoints;
  int32_t controlPointCount;
  const BoneEdge* bones;
  int32_t boneCount;
  const void* auxiliaryData;
  int32_t auxiliaryDataCount;
  BoneWeightRecord* weights;
};

}  // namespace bbw
