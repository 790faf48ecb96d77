#include "python/HostLibraries.h"

#include <dlfcn.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "tools/SolverLibrary.h"

namespace bbw::python {

namespace {

namespace fs = std::filesystem;

const char* const moduleFileName = "libbbwjob.so";
const char* const solverFileName = "libvorlund.so";
const char* const buildModuleFolder = BBW_PYTHON_BUILD_MODULE_FOLDER;
const char* const buildSolverFolder = BBW_PYTHON_BUILD_SOLVER_FOLDER;
const char* const installedModuleFolder = BBW_PYTHON_INSTALLED_MODULE_FOLDER;
const char* const installedSolverFolder = BBW_PYTHON_INSTALLED_SOLVER_FOLDER;

// The folder of the shared library that holds this function: the loader's name for it.
fs::path OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || !info.dli_fname)
    throw std::runtime_error("bbwjob: cannot find the folder of the Python module's library");
  std::error_code code;
  const fs::path self = fs::canonical(info.dli_fname, code);
  if (code)
    throw std::runtime_error(std::string("bbwjob: ") + info.dli_fname + ": " + code.message());
  return self.parent_path();
}

// The build tree's file when it exists, else the installed tree's, absolute and symlink-free.
std::string FindFile(const fs::path& folder, const char* buildFolder, const char* installedFolder,
                     const char* fileName, const char* what) {
  std::error_code code;
  fs::path candidate = folder / buildFolder / fileName;
  if (!fs::exists(candidate, code)) candidate = folder / installedFolder / fileName;
  const fs::path found = fs::canonical(candidate, code);
  if (code)
    throw std::runtime_error(std::string("bbwjob: ") + what + " " + candidate.string() + ": " +
                             code.message());
  if (!fs::is_regular_file(found, code))
    throw std::runtime_error(std::string("bbwjob: ") + what + " " + found.string() +
                             ": not a regular file");
  return found.string();
}

struct Libraries {
  LoadedFiles files;
  tool::SolverLibrary solver;
  std::unique_ptr<host::Host> host;
};

std::mutex librariesMutex;
// Kept for the life of the process: the host may be running jobs on other threads until the end.
Libraries* libraries = nullptr;

Libraries* LoadLibraries() {
  const fs::path folder = OwnFolder();
  auto loaded = std::make_unique<Libraries>();
  loaded->files.module =
      FindFile(folder, buildModuleFolder, installedModuleFolder, moduleFileName, "module");
  loaded->files.solver =
      FindFile(folder, buildSolverFolder, installedSolverFolder, solverFileName, "solver");
  std::string error;
  if (!tool::LoadSolver(loaded->files.solver, loaded->solver, error))
    throw std::runtime_error(error);
  host::HostOptions options;
  options.modulePath = loaded->files.module;
  // The solver is installed by name, so the host searches no folder for it.
  options.overrides[tool::solverResolverName] = loaded->solver.tesk;
  try {
    loaded->host = std::make_unique<host::Host>(std::move(options));
  } catch (const std::runtime_error& failure) {
    throw std::runtime_error(std::string("bbwjob: ") + failure.what());
  }
  // A module bound without every name it asks for would run unbound: refuse it, as the tool does.
  const std::vector<std::string> missing = loaded->host->Bind();
  if (!missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    loaded->host.reset();
    throw std::runtime_error("bbwjob: the module " + loaded->files.module +
                             " asks for names the host does not provide: " + names);
  }
  return loaded.release();
}

}  // namespace

host::Host& SharedHost() {
  std::lock_guard<std::mutex> lock(librariesMutex);
  if (!libraries) libraries = LoadLibraries();
  return *libraries->host;
}

LoadedFiles SharedHostFiles() {
  std::lock_guard<std::mutex> lock(librariesMutex);
  return libraries ? libraries->files : LoadedFiles{};
}

}  // namespace bbw::python
