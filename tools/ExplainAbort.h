// Why the module ended a job, in the job's own terms.
//
// The module's abort texts are fixed strings of the host's exception vocabulary ("Index {0} is
// out of range of '{1}' Length.", "length", "destination", "Assert failed"): they name no field
// and no value. The tool knows the job, so it checks it the way the module's driver does, in the
// driver's order (sample the bones, keep the triangles, list the loose vertices and split at
// them, insert the points), and names the first check that fails the way the abort says:
//
//   indices[41] = 950, but the mesh has 850 vertices (0 to 849)
//   samplesPerBone must be at least 1 (it is -1)
//   the job needs more memory than the host allows (2147483648 bytes asked, limit 1073741824)
//
// Inputs: the job as the tool read it (so every array's length is its size and the indices are
// whole triangles) and the host's record of the run. Output: one line without the file's name,
// or an empty line when the abort is not one the job explains.
#pragma once

#include <string>

#include "host/Host.h"

namespace bbw::tool {

std::string ExplainAbort(const host::JobInput& job, const host::RunResult& result);

}  // namespace bbw::tool
