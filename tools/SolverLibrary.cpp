/*
 * Opens the solver with dlopen and looks up its functions by name; the SolverLibrary owns the
 * handle and closes it when destroyed.
 */
#include "tools/SolverLibrary.h"

#include <dlfcn.h>

namespace bbw::tool {

const char* const solverResolverName = "#dllimport:Vorlund|Tesk";

SolverLibrary::~SolverLibrary() {
  if (handle) dlclose(handle);
}

bool LoadSolver(const std::string& file, SolverLibrary& library, std::string& error) {
  // RTLD_NOW makes unresolved functions fail here instead of during a solve.
  library.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle) {
    const char* reason = dlerror();
    error = "bbwjob: cannot load the solver " + file + ": " + (reason ? reason : "unknown error");
    return false;
  }
  library.tesk = dlsym(library.handle, "Tesk");
  if (!library.tesk) {
    error = "bbwjob: the solver " + file + " has no function Tesk";
    return false;
  }
  // Optional: a missing function leaves a null pointer, and loading still succeeds.
  library.setProgress = dlsym(library.handle, "TeskSetProgress");
  library.setThreadLimit = dlsym(library.handle, "TeskSetThreadLimit");
  return true;
}

}  // namespace bbw::tool
