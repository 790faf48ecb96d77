// Writing an output file so that no data is ever lost: the content goes to a new temporary file
// in the target's folder, is flushed to the disk, and only then replaces the target in one rename.
// A write that fails at any point leaves the old file as it was and no partial file behind.
#pragma once

#include <functional>
#include <ostream>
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

// A FileWriter's usual body: opens `path` for writing, lets `fill` write the content (returning
// false when it cannot produce it), and closes the file. Returns false with "PATH: cannot write:
// REASON" in `error` when the file cannot be opened, filled or closed.
bool WriteStreamFile(const std::string& path, const std::function<bool(std::ostream&)>& fill,
                     std::string& error);

}  // namespace bbw::tool
