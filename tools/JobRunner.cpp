/*
 * Loads the solver, gives its resolver to a new host, binds the module and runs one job. A failure
 * before the run returns false and leaves `result` untouched.
 */
#include "tools/JobRunner.h"

#include <memory>
#include <stdexcept>

#include "solver/Tesk.h"

namespace bbw::tool {

bool RunJob(const host::JobInput& job, const LibraryFiles& files, Progress& progress,
            host::RunResult& result, std::string& error) {
  // Declared before `host`, so it is destroyed after the host that holds its resolver.
  SolverLibrary solver;
  if (!LoadSolver(files.solver, solver, error)) return false;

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
  const std::vector<std::string> missing = host->Bind();
  // Only the first missing name is reported, which keeps `error` to one line.
  if (!missing.empty()) {
    error = "bbwjob: the module " + files.module + " asks for " + missing.front() +
            ", which this host does not provide";
    return false;
  }
  using SetThreadLimit = void (*)(int32_t);
  const auto setThreadLimit = reinterpret_cast<SetThreadLimit>(solver.setThreadLimit);
  // Without this function, a `solverThreads` of 0 still runs, while 4 is refused rather than
  // ignored.
  if (setThreadLimit) {
    setThreadLimit(files.solverThreads);
  } else if (files.solverThreads > 0) {
    error = "bbwjob: --threads: the solver " + files.solver + " cannot limit its threads";
    return false;
  }
  // The solver reports on the thread that calls it, which is this one.
  using SetProgress = void (*)(TeskProgressFunction, void*);
  const auto setProgress = reinterpret_cast<SetProgress>(solver.setProgress);
  if (setProgress) setProgress(SolverProgress, &progress);
  ReportProgress(progress, "preparing");
  result = host->Run(job);
  // Clears the pointer to the caller's `progress`, which may not outlive this call.
  if (setProgress) setProgress(nullptr, nullptr);
  return true;
}

}  // namespace bbw::tool
