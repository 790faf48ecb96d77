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
// The file is read within a byte limit and parsed strictly (tools/JsonInput.h: no NUL byte, no
// key twice, nothing after the object). The records are filled while the text is parsed, with
// no document in between, so a job takes about its own size in memory besides its text.
//
// The reader checks the form of the file only: index values are not compared with the array
// sizes, because refusing them is the module's job and its abort is what the user should see
// (the tool explains it afterwards, tools/ExplainAbort.h).
#pragma once

#include <cstdint>
#include <string>

#include "host/Host.h"

namespace bbw::tool {

// The samples per bone of a job file that sets none.
constexpr int32_t defaultSamplesPerBone = 10;

// The largest job file read unless the user allows more.
constexpr int64_t defaultJobByteLimit = int64_t{1} << 30;

// Reads the job file at `path` ("-": standard input) into `job`. Returns false, with `error`
// holding one line that names the file, the field and the position ("job.json: vertices[3][1]:
// expected a number, got a string", "job.json:4:7: invalid JSON: ..."), when the file cannot be
// read, is longer than `byteLimit` bytes, or is not a job.
bool ReadJobFile(const std::string& path, int64_t byteLimit, host::JobInput& job,
                 std::string& error);

// Parses the text of a job file; `name` stands for the file in messages.
bool ParseJobText(const std::string& text, const std::string& name, host::JobInput& job,
                  std::string& error);

}  // namespace bbw::tool
