// WeightGenerationDriver: one job run, from the job's plain arrays to the weights the solver writes.
//
// Inputs: the mesh (vertices, indices), the control points and bones, the solver's own data and
// the three settings. Output: weights[weightCount], written in place.
//
// The run: every output record becomes the default record; a mesh of fewer than three vertices
// ends the run there. Otherwise the driver samples the bones, keeps the non-degenerate triangles,
// lists the loose vertices and splits the triangles at them, copies the mesh vertices and inserts
// the bone samples and control points into the triangles that contain them; it then calls the
// external solver on that working mesh, logs the solver's failure codes and resets every record
// whose weights sum to zero to the default record.
//
// The four working containers are temporary host memory; none is freed. Misuse ends the job
// through the host's abort before the solver runs, leaving every record at the default record.
#pragma once

#include "module/Records.h"

namespace bbw {

void WeightGenerationDriver(const Point2* vertices, int32_t vertexCount, const int32_t* indices,
                            int32_t indexCount, const Point2* controlPoints,
                            int32_t controlPointCount, const BoneEdge* bones, int32_t boneCount,
                            const void* auxiliaryData, int32_t auxiliaryDataCount,
                            int32_t samplesPerBone, int32_t solverOption,
                            int32_t suppressInternalError, BoneWeightRecord* weights,
                            int32_t weightCount);

}  // namespace bbw
