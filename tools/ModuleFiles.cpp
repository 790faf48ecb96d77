#include "tools/ModuleFiles.h"

#include <dlfcn.h>

#include <filesystem>
#include <initializer_list>
#include <system_error>

namespace bbw::tool {

namespace {

namespace fs = std::filesystem;

const char* const moduleFileName = "libbbwjob.so";
const char* const solverFileName = "libvorlund.so";
// The build tree keeps both libraries in ../lib from the tool; an installed tree keeps them where
// the install rules put them, relative to the installed tool (the build passes both folders).
const char* const buildLibraryFolder = "../lib";
const char* const installedModuleFolder = BBW_INSTALLED_MODULE_FOLDER;
const char* const installedSolverFolder = BBW_INSTALLED_SOLVER_FOLDER;

// The folder of the tool's executable; an empty path means it could not be found. The kernel's
// /proc/self/exe names the file whichever way the program was started. Without /proc (a bare
// chroot), the loader's name for the file that holds this function serves, but for the main
// program that is argv[0], which names the file only when the program was started by a path
// rather than found through PATH.
fs::path ExecutableFolder() {
  std::error_code code;
  fs::path self = fs::canonical("/proc/self/exe", code);
  if (code) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&ExecutableFolder), &info) == 0 || !info.dli_fname)
      return {};
    self = fs::canonical(info.dli_fname, code);
  }
  if (code || !self.is_absolute()) return {};
  return self.parent_path();
}

// The absolute, symlink-free path of an existing regular file.
bool ExistingFile(const fs::path& path, const char* what, std::string& resolved,
                  std::string& error) {
  std::error_code code;
  const fs::path canonical = fs::canonical(path, code);
  if (code) {
    error = std::string("bbwjob: ") + what + " " + path.string() + ": " + code.message();
    return false;
  }
  if (!fs::is_regular_file(canonical, code)) {
    error = std::string("bbwjob: ") + what + " " + path.string() + ": not a regular file";
    return false;
  }
  resolved = canonical.string();
  return true;
}

// The first of `candidates` that exists, or the first one (whose absence the caller reports).
fs::path FirstExisting(std::initializer_list<fs::path> candidates) {
  std::error_code code;
  for (const fs::path& candidate : candidates)
    if (fs::exists(candidate, code)) return candidate;
  return *candidates.begin();
}

}  // namespace

bool FindLibraryFiles(const LibrarySettings& settings, LibraryFiles& files, std::string& error) {
  fs::path folder;
  if (settings.modulePath.empty() || settings.solverPath.empty()) {
    folder = ExecutableFolder();
    if (folder.empty()) {
      error =
          "bbwjob: cannot find the folder of this program, so there are no default module and "
          "solver; name them with --module and --solver";
      return false;
    }
  }
  const fs::path modulePath =
      settings.modulePath.empty()
          ? FirstExisting({folder / buildLibraryFolder / moduleFileName,
                           folder / installedModuleFolder / moduleFileName})
          : fs::path(settings.modulePath);
  fs::path solverPath =
      settings.solverPath.empty()
          ? FirstExisting({folder / buildLibraryFolder / solverFileName,
                           folder / installedSolverFolder / solverFileName})
          : fs::path(settings.solverPath);
  std::error_code code;
  if (fs::is_directory(solverPath, code)) solverPath /= solverFileName;
  files.solverThreads = settings.solverThreads;
  return ExistingFile(modulePath, "module", files.module, error) &&
         ExistingFile(solverPath, "solver", files.solver, error);
}

}  // namespace bbw::tool
