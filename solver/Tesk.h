// The solver's one entry point, called by the module through its solver slot (`SolverFunction`).
//
// Inputs: the working mesh (vertices, the number `vertexCount` of leading vertices that get an
// output record, triangles as a flat list of 3 indices each, `workingTriangleCount` being the
// number of indices), the control points and the bones joining pairs of them. `solverOption` is
// the iteration limit of the bound-constraint loop (below 1: the default). `auxiliaryData` is
// reserved and never read.
// Output: `vertexCount` records in `weights`, each with the four largest bone weights of its
// vertex in descending order, normalised to sum 1; unused slots hold weight 0 and bone 0.
// Result: 0 success; 1 unusable mesh or arguments; 2 no bone constrains any vertex of the mesh;
// 3 algebra failure. With no bones every record is the default record (weight 1 to bone 0) and
// the result is 0.
// When the arguments themselves are invalid (result 1 from validation) nothing is written; in
// every other case all `vertexCount` records are written, default records on failure.
// Never throws.
#pragma once

#include <stdint.h>

#include "module/Records.h"

#define VORLUND_EXPORT __attribute__((visibility("default")))

extern "C" VORLUND_EXPORT int32_t Tesk(int32_t solverOption, const bbw::Point2* workingVertices,
                                       int32_t workingVertexCount, int32_t vertexCount,
                                       const int32_t* workingTriangles,
                                       int32_t workingTriangleCount,
                                       const bbw::Point2* controlPoints, int32_t controlPointCount,
                                       const bbw::BoneEdge* bones, int32_t boneCount,
                                       const void* auxiliaryData, int32_t auxiliaryDataCount,
                                       bbw::BoneWeightRecord* weights);

// Progress reports, for hosts that show where a long solve spends its time. Once installed on a
// thread, `function` is called on that thread during each later Tesk call made from it: at the
// start of each stage of the solve with `step` 0, and in the bound-constraint loop after every
// step. `stage` is one of "assembling", "factorising", "solving" and "active-set step"; `step`
// counts from 0 within the stage and `stepCount` is the most steps it may take (0 when it is not
// known). The function must return and must not call Tesk. A null function removes it; a thread
// that installs none gets no calls.
typedef void (*TeskProgressFunction)(void* context, const char* stage, int32_t step,
                                     int32_t stepCount);
extern "C" VORLUND_EXPORT void TeskSetProgress(TeskProgressFunction function, void* context);

// A limit on the threads of every later Tesk call, from any thread of the process: at most
// `threadLimit` each (0 or less: as many as the cores the calling thread may run on, fewer on
// small meshes). Every call's threads come from one pool that the process shares, so concurrent
// calls never use more threads between them than the cores; the records are the same whatever
// the limit.
extern "C" VORLUND_EXPORT void TeskSetThreadLimit(int32_t threadLimit);
