// Running one job as a host would: the module file through the reference host, with the solver
// library installed under the resolver name the module asks for.
#pragma once

#include <string>

#include "host/Host.h"
#include "tools/ModuleFiles.h"

namespace bbw::tool {

// Loads the module and the solver named by `settings` (or the defaults), binds the module and
// runs `job`. Returns false with a one-line `error` when nothing could be run; a job that the
// module ended is a run (see `result.aborted`).
bool RunJob(const host::JobInput& job, const LibrarySettings& settings, host::RunResult& result,
            std::string& error);

}  // namespace bbw::tool
