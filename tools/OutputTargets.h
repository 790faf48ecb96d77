// Checking the outputs asked for before anything runs, so that no output can replace an input.
//
// Each output is compared with the job file, the module, the solver and the other outputs, as
// the files they end up on: symbolic links resolved (of the path's existing part), and for files
// that exist, the same device and inode (a hard link is the same file too). An output given with
// an empty path is refused as well: writing to "" would otherwise be skipped without a word.
#pragma once

#include <string>
#include <vector>

namespace bbw::tool {

// An option that names a file, as the user gave it.
struct NamedFile {
  std::string option;  // "--out", "JOB", "module", ...
  std::string path;
};

// Returns false with one line in `error` naming both options when an output is empty, is one of
// `inputs`, or is the same file as an earlier output. Inputs named "-" (standard input) are
// skipped.
bool CheckOutputTargets(const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs,
                        std::string& error);

}  // namespace bbw::tool
