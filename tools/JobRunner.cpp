#include "tools/JobRunner.h"

#include <memory>
#include <stdexcept>

namespace bbw::tool {

bool RunJob(const host::JobInput& job, const LibrarySettings& settings, host::RunResult& result,
            std::string& error) {
  LibraryFiles files;
  SolverLibrary solver;
  if (!FindLibraryFiles(settings, files, error) || !LoadSolver(files.solver, solver, error))
    return false;

  host::HostOptions options;
  options.modulePath = files.module;
  // The solver is installed by name, so the host searches no folder for it.
  options.overrides[solverResolverName] = solver.tesk;
  std::unique_ptr<host::Host> host;
  try {
    host = std::make_unique<host::Host>(std::move(options));
  } catch (const std::runtime_error& failure) {
    error = std::string("bbwjob: ") + failure.what();
    return false;
  }
  host->Bind();
  result = host->Run(job);
  return true;
}

}  // namespace bbw::tool
