// Paths that one written file uses to name another (a scene its texture, a skeleton its images
// folder), so that the two can move together.
#pragma once

#include <string>

namespace bbw::tool {

// `target` (as the user named it, relative to the current folder or absolute) as seen from the
// folder of `file`: relative when both are on the same tree, else absolute. Uses '/' always.
std::string PathFromFileFolder(const std::string& file, const std::string& target);

// The path that `file` names as `named`: `named` itself when absolute, else taken from the folder
// of `file`.
std::string ResolveFromFileFolder(const std::string& file, const std::string& named);

}  // namespace bbw::tool
