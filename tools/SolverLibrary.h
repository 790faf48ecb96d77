// Loading the solver library and finding its functions, for the tool and the Python module, which
// install its Tesk in the reference host by name.
#pragma once

#include <string>

namespace bbw::tool {

// The resolver name under which the solver is installed in the host.
extern const char* const solverResolverName;

// The solver library, open for as long as the host may call into it.
struct SolverLibrary {
  void* handle = nullptr;
  void* tesk = nullptr;
  void* setProgress = nullptr;     // TeskSetProgress, when the solver has it
  void* setThreadLimit = nullptr;  // TeskSetThreadLimit, when the solver has it
  SolverLibrary() = default;
  SolverLibrary(const SolverLibrary&) = delete;
  SolverLibrary& operator=(const SolverLibrary&) = delete;
  ~SolverLibrary();
};

// Loads `file` and finds its Tesk. Returns false with `error` when either fails.
bool LoadSolver(const std::string& file, SolverLibrary& library, std::string& error);

}  // namespace bbw::tool
