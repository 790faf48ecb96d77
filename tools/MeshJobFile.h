// Writing the job file of a traced mesh: the job file form that `bbwjob run` reads (see
// tools/JobFile.h), with the mesh's texture coordinates added.
//
//   {
//     "vertices": [[x, y], ...],
//     "indices": [...],
//     "controlPoints": [[x, y], ...],
//     "bones": [[start, end], ...],
//     "samplesPerBone": 10,
//     "uvs": [[u, v], ...]      one per vertex: x / width, y / height of the image
//   }
//
// Numbers are written in the shortest form that reads back to the same single-precision value;
// the long arrays are wrapped, a few entries to a line.
#pragma once

#include <string>

#include "host/Host.h"
#include "tools/SkinnedSprite.h"

namespace bbw::tool {

// Writes `job` with the UVs of `mesh` (whose vertices the job's are) to `path`. Returns false
// with `error` naming the file when it cannot be written.
bool WriteMeshJobFile(const std::string& path, const host::JobInput& job, const SpriteMesh& mesh,
                      std::string& error);

}  // namespace bbw::tool
