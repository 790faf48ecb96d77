/*
 * Converts between a path as the user gave it and the form one file stores to name another, by
 * path arithmetic alone.
 */
#include "tools/formats/FilePaths.h"

#include <filesystem>
#include <system_error>

namespace bbw::tool {

namespace fs = std::filesystem;

std::string PathFromFileFolder(const std::string& file, const std::string& target) {
  std::error_code code;
  const fs::path folder = fs::absolute(fs::path(file), code).parent_path();
  const fs::path absoluteTarget = fs::absolute(fs::path(target), code).lexically_normal();
  const fs::path relative = absoluteTarget.lexically_relative(folder.lexically_normal());
  // An empty result means no relative path exists, as between two drives. Otherwise out/a.gltf
  // naming img/b.png gives ../img/b.png.
  if (relative.empty()) return absoluteTarget.generic_string();
  return relative.generic_string();
}

std::string ResolveFromFileFolder(const std::string& file, const std::string& named) {
  const fs::path path(named);
  if (path.is_absolute()) return named;
  return (fs::path(file).parent_path() / path).lexically_normal().string();
}

}  // namespace bbw::tool
