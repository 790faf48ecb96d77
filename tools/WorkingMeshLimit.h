// The size limit on a job, checked from the job alone before anything is run or allocated.
//
// The module's working mesh holds the mesh vertices, the bone samples (samplesPerBone for each
// bone) and the control points, the last two where they fall inside a triangle; the solver's
// time and memory grow with it. One setting can make it huge from a small file: samplesPerBone
// 1,000,000 on three bones asks for three million working vertices. So the tool refuses a job
// whose working mesh can have more than a limit of vertices, names the part that makes it large
// and the setting that changes it.
//
// The default limit is 3,000,000 working vertices: a plain 1,000,000-vertex grid with one bone
// took 38 s and 2.6 GB here (the tool end to end, with a PNG), and every container the module
// makes for a working mesh that size fits in the reference host's 1 GiB per request.
#pragma once

#include <cstdint>
#include <string>

#include "host/Host.h"

namespace bbw::tool {

constexpr int64_t defaultMaxWorkingVertices = 3'000'000;

// The most working vertices the job can make: each part, and their sum.
struct WorkingMeshBound {
  int64_t meshVertices = 0;
  int64_t boneSamples = 0;  // samplesPerBone x bones, 0 when samplesPerBone is below 1
  int64_t controlPoints = 0;
  int64_t vertices = 0;
};

WorkingMeshBound BoundWorkingMesh(const host::JobInput& job);

// Returns false with one line in `error` (starting with `name`, the job file's name) when the
// job's working mesh can have more than `limit` vertices.
bool CheckWorkingMeshLimit(const std::string& name, const host::JobInput& job, int64_t limit,
                           std::string& error);

}  // namespace bbw::tool
