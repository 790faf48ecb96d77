// What the solver's result code means for a job, in this tool's terms.
//
// The module logs codes 1 and 2 with one fixed sentence, whose advice ("Re-generate the mesh with
// a different Outline Detail value") is about a setting of the editor that traced the mesh, not
// of this tool; it logs code 3 only when suppressInternalError is 0, and any other code not at
// all. So a run can fail with nothing said. From the host's record of the solver call (its
// result code and the working mesh) the tool says what failed and what in the job caused it:
//
//   code 1: no triangle left (the module dropped them all), or none the solver can use
//   code 2: no bone over the mesh (none of its points fell inside a triangle)
//   code 3: the solver's algebra failed, logged or suppressed
//   other:  a code the module does not know
//
// Inputs: the job as the tool read it, and the host's record of a run that was not aborted.
// Output: `failed` when the solver returned anything but 0, and the lines to show (without the
// file's name), in order.
#pragma once

#include <string>
#include <vector>

#include "host/Host.h"

namespace bbw::tool {

struct SolverVerdict {
  bool failed = false;
  std::vector<std::string> lines;
};

SolverVerdict ExplainSolverResult(const host::JobInput& job, const host::RunResult& result);

}  // namespace bbw::tool
