// Reading a job file: JSON with the mesh, the control points, the bones and the three settings.
//
//   {
//     "vertices": [[x, y], ...],          finite numbers within single precision
//     "indices": [i0, i1, i2, ...],       32-bit signed integers, three per triangle
//     "controlPoints": [[x, y], ...],     as vertices
//     "bones": [[start, end], ...],       32-bit signed control point indices
//     "samplesPerBone": 10,               optional, a 32-bit signed integer
//     "solverOption": 0,                  optional, a 32-bit signed integer
//     "suppressInternalError": false      optional, true, false or a 32-bit signed integer
//     "uvs": [[u, v], ...]                optional, as vertices; checked, not used by the job
//   }
//
// The reader checks the form of the file only: index values are not compared with the array
// sizes, because refusing them is the module's job and its abort is what the user should see.
#pragma once

#include <string>

#include "host/Host.h"

namespace bbw::tool {

// The samples per bone of a job file that sets none.
constexpr int32_t defaultSamplesPerBone = 10;

// Reads the job file at `path` into `job`. Returns false, with `error` holding one line that
// names the file, the field and the position ("job.json: vertices[3][1]: expected a finite
// number", "job.json:4:7: invalid JSON: ..."), when the file cannot be read or is not a job.
bool ReadJobFile(const std::string& path, host::JobInput& job, std::string& error);

}  // namespace bbw::tool
