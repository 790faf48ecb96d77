// Where the tool finds the module and the solver (tools/SolverLibrary.h loads the solver).
//
// Defaults come from the folder of the tool's own executable, never from the current folder: the
// build tree keeps both libraries in ../lib, an installed tree keeps the module in ../lib/bbwjob
// and the solver in ../lib (with the default install folders). A path the user gives is made
// absolute and must name an existing regular file (or, for the solver, a folder holding
// libvorlund.so), so the loader opens exactly that file and never searches its own folders for a
// bare name.
#pragma once

#include <cstdint>
#include <string>

#include "tools/SolverLibrary.h"

namespace bbw::tool {

// What the user asked for: empty paths mean the defaults.
struct LibrarySettings {
  std::string modulePath;
  std::string solverPath;
  int32_t solverThreads = 0;  // the most threads the solver may use; 0: its own choice
};

// The absolute, symlink-free files to load.
struct LibraryFiles {
  std::string module;
  std::string solver;
  int32_t solverThreads = 0;  // as asked for in LibrarySettings
};

// Resolves both files. Returns false with a one-line `error` that names the file and what to do.
bool FindLibraryFiles(const LibrarySettings& settings, LibraryFiles& files, std::string& error);

}  // namespace bbw::tool
