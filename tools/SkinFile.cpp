/*
 * Turns a skinned sprite into the text of the result file and works out how that file names its
 * sprite. Each list becomes a vector of single-precision JSON values, which are then wrapped and
 * joined by hand into one top-level object. The caller gets the sprite path from SpritePathFrom
 * first and passes it to WriteSkinFile, which stores it as given.
 */
#include "tools/SkinFile.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tools/OutputFiles.h"
#include "tools/SingleJson.h"

namespace bbw::tool {

namespace fs = std::filesystem;

// Both paths are made absolute and canonical before they are compared; the weak form also accepts
// a result file that does not exist yet. With the sprite at /a/art/x.png and the result at
// /a/out/w.json the answer is ../art/x.png. If the sprite's path cannot be resolved it is returned
// as given.
std::string SpritePathFrom(const std::string& resultPath, const std::string& spritePath) {
  std::error_code code;
  const fs::path sprite = fs::weakly_canonical(fs::absolute(spritePath, code), code);
  if (code) return spritePath;
  const fs::path folder =
      fs::weakly_canonical(fs::absolute(resultPath, code), code).parent_path();
  if (code) return sprite.string();
  const fs::path relative = sprite.lexically_relative(folder);
  return relative.empty() ? sprite.string() : relative.generic_string();
}

bool WriteSkinFile(const std::string& path, const SkinnedSprite& sprite,
                   const std::string& spritePath, std::string& error) {
  const SpriteMesh& mesh = sprite.mesh;
  SingleJson header = SingleJson::object();
  header["path"] = spritePath;
  header["width"] = mesh.imageWidth;
  header["height"] = mesh.imageHeight;

  std::vector<SingleJson> vertices, indices, outlines, bones, weights;
  for (const Point2& p : mesh.vertices) vertices.push_back(PointJson(p));
  indices.assign(mesh.triangles.begin(), mesh.triangles.end());
  for (const OutlineLoop& loop : mesh.loops) {
    SingleJson entry = SingleJson::object();
    entry["first"] = loop.first;
    entry["count"] = loop.count;
    entry["part"] = loop.part;
    entry["hole"] = loop.hole;
    outlines.push_back(entry);
  }
  for (const SkinBone& bone : sprite.bones) {
    SingleJson entry = SingleJson::object();
    entry["name"] = bone.name;
    // A parent index outside the bone list, such as the -1 of a root, is written as null instead
    // of being used to index the list.
    entry["parent"] = bone.parent >= 0 && bone.parent < static_cast<int32_t>(sprite.bones.size())
                          ? SingleJson(sprite.bones[bone.parent].name)
                          : SingleJson(nullptr);
    entry["start"] = PointJson(bone.start);
    entry["end"] = PointJson(bone.end);
    bones.push_back(entry);
  }
  for (const BoneWeightRecord& record : sprite.weights) {
    SingleJson entry = SingleJson::object();
    entry["bones"] = {record.boneIndex[0], record.boneIndex[1], record.boneIndex[2],
                      record.boneIndex[3]};
    entry["weights"] = {record.weight[0], record.weight[1], record.weight[2], record.weight[3]};
    weights.push_back(entry);
  }

  return WriteStreamFile(path, [&](std::ostream& file) {
    // The top level is written by hand to keep this field order and the line wrapping; a JSON
    // object would sort its keys. 24 indices make eight triangles to a line.
    file << "{\n  \"sprite\": " << header.dump()
         << ",\n  \"vertices\": " << WrappedArray(vertices, 6)
         << ",\n  \"indices\": " << WrappedArray(indices, 24)
         << ",\n  \"outlines\": " << WrappedArray(outlines, 1)
         << ",\n  \"bones\": " << WrappedArray(bones, 1)
         << ",\n  \"weights\": " << WrappedArray(weights, 1) << "\n}\n";
    return true;
  }, error);
}

}  // namespace bbw::tool
