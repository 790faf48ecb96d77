/*
 * Compares every requested output with the inputs and with the outputs before it, and stops at the
 * first clash. Each path is first reduced to a FileIdentity, and SameFile then decides from device
 * and inode or from the resolved path. Nothing is created or opened, so the check can run before
 * any work starts.
 */
#include "tools/OutputTargets.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>

namespace bbw::tool {

namespace {

namespace fs = std::filesystem;

// Where a path ends up: its existing part with links resolved, and the file's identity when it
// exists.
struct FileIdentity {
  fs::path resolved;
  // device and inode mean something only when this is true.
  bool exists = false;
  dev_t device = 0;
  ino_t inode = 0;
};

FileIdentity Identify(const std::string& path) {
  FileIdentity identity;
  std::error_code code;
  // Resolves links in the part that exists and keeps the rest, so an output not yet created still
  // gets a comparable path.
  identity.resolved = fs::weakly_canonical(fs::absolute(path, code), code);
  if (code) identity.resolved = fs::absolute(path, code).lexically_normal();
  struct stat status {};
  // stat follows links, so a link and its target get the same identity.
  if (stat(path.c_str(), &status) == 0) {
    identity.exists = true;
    identity.device = status.st_dev;
    identity.inode = status.st_ino;
  }
  return identity;
}

bool SameFile(const FileIdentity& a, const FileIdentity& b) {
  // Catches hard links, whose paths differ. If either file is absent there is no inode to compare,
  // and the paths decide.
  if (a.exists && b.exists) return a.device == b.device && a.inode == b.inode;
  return a.resolved == b.resolved;
}

}  // namespace

bool CheckOutputTargets(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                        std::string& error) {
  std::vector<FileIdentity> inputIdentities;
  // Skipped inputs still get an empty entry, which keeps this list's indices in step with inputs
  // for the messages below.
  for (const NamedFile& input : inputs)
    inputIdentities.push_back(input.path == "-" || input.path.empty() ? FileIdentity{}
                                                                       : Identify(input.path));
  std::vector<FileIdentity> outputIdentities;
  for (const NamedFile& output : outputs) {
    if (output.path.empty()) {
      error = "bbwjob: " + output.option + ": the path is empty; name a file";
      return false;
    }
    const FileIdentity identity = Identify(output.path);
    for (size_t i = 0; i < inputs.size(); ++i) {
      // An empty resolved path marks a skipped input.
      if (inputIdentities[i].resolved.empty() || !SameFile(identity, inputIdentities[i])) continue;
      error = "bbwjob: " + output.option + " " + output.path + ": is the " + inputs[i].option +
              " " + inputs[i].path + ", which would be replaced; write elsewhere";
      return false;
    }
    for (size_t i = 0; i < outputIdentities.size(); ++i) {
      if (!SameFile(identity, outputIdentities[i])) continue;
      error = "bbwjob: " + output.option + " " + output.path + ": the same file as " +
              outputs[i].option + " " + outputs[i].path + "; give each output its own file";
      return false;
    }
    // Added after its own checks, so an output is never compared with itself, and a clash is
    // reported on the later of the two.
    outputIdentities.push_back(identity);
  }
  return true;
}

}  // namespace bbw::tool
