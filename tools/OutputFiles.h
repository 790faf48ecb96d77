// Writing an output file so that no data is ever lost: the content goes to a new temporary file
// in the target's folder, is flushed to the disk, and only then replaces the target in one rename.
// A write that fails at any point leaves the old file as it was and no partial file behind.
#pragma once

#include <functional>
#include <string>

namespace bbw::tool {

// Writes the whole content into the file at `path` (a new, empty file). Returns false with
// `error` naming the file when it cannot.
using FileWriter = std::function<bool(const std::string& path, std::string& error)>;

// Writes `target` through `write`. A target that is a symbolic link is resolved first, so the
// file it points to is replaced and the link stays. The new file keeps the permissions of the
// file it replaces (a new one gets the default ones). Returns false with `error` naming the
// target when the temporary file cannot be made, written, flushed or renamed.
bool WriteOutputFile(const std::string& target, const FileWriter& write, std::string& error);

}  // namespace bbw::tool
