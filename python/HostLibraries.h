// The module and the solver behind the Python module, found and loaded once per process.
//
// The files are looked for relative to the Python module's own shared library, never the current
// folder: the build tree keeps both libraries in the build's lib/, an installed tree keeps them
// where the install rules put them (the build passes both folders, relative to the package's).
// They are then loaded as the command-line tool loads them: the solver's Tesk is installed in the
// reference host under the resolver name the module asks for, and the module is bound once. One
// host serves every call, from any thread: each run keeps its state to itself.
#pragma once

#include <string>

#include "host/Host.h"

namespace bbw::python {

// The process's host, bound to the module. Throws std::runtime_error naming the file that could
// not be found or loaded; the next call tries again.
host::Host& SharedHost();

// The two files SharedHost loaded (absolute and symlink-free), once it has.
struct LoadedFiles {
  std::string module;
  std::string solver;
};
LoadedFiles SharedHostFiles();

}  // namespace bbw::python
