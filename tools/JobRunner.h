// Running one job as a host would: the module file through the reference host, with the solver
// library installed under the resolver name the module asks for.
#pragma once

#include <string>

#include "host/Host.h"
#include "tools/ModuleFiles.h"
#include "tools/Progress.h"

namespace bbw::tool {

// Loads the module and the solver `files`, binds the module and runs `job`, the solver
// reporting its stages to `progress` when it can. Returns false with a one-line `error` when
// nothing could be run (a library that does not load, a host function the module cannot
// resolve); a job that the module ended is a run (see `result.aborted`).
bool RunJob(const host::JobInput& job, const LibraryFiles& files, Progress& progress,
            host::RunResult& result, std::string& error);

}  // namespace bbw::tool
