/*
 * Loads a skinned sprite of any supported format into one record, picking the reader by extension
 * and, for other names, by the keys of the JSON. Formats with coordinates of their own depend on
 * an order: the texture's size and the texture coordinates must be in the record before
 * PlaceInSpritePixels, which derives pixel positions from them. Skin results are in pixels already
 * and skip that fit.
 */
#include "tools/formats/PosableSprite.h"

#include <algorithm>
#include <filesystem>

#include "tools/formats/AffineFit.h"
#include "tools/formats/FilePaths.h"
#include "tools/formats/GltfReader.h"
#include "tools/formats/GodotSceneReader.h"
#include "tools/formats/JsonFile.h"
#include "tools/formats/PngSize.h"
#include "tools/formats/SkinFileReader.h"
#include "tools/formats/SpineMeshReader.h"

namespace bbw::tool {

namespace {

bool ReadSkinResult(const std::string& path, const PosableOptions& options, PosableSprite& posable,
                    std::string& error) {
  if (!ReadSkinFile(path, posable.sprite, error)) return false;
  SpriteMesh& mesh = posable.sprite.mesh;
  // Copied because LoadPosableTexture overwrites the mesh's size with the texture's; the copies
  // are put back afterwards. The texture coordinates use the file's size too: x 64 in a sprite 256
  // wide gives 0.25, even with a texture 512 wide.
  const int32_t width = mesh.imageWidth, height = mesh.imageHeight;
  for (const Point2& vertex : mesh.vertices)
    posable.uvs.push_back({static_cast<float>(vertex.x / static_cast<double>(width)),
                           static_cast<float>(vertex.y / static_cast<double>(height))});
  const std::string texture = options.texturePath.empty()
                                  ? ResolveFromFileFolder(path, mesh.imagePath)
                                  : options.texturePath;
  if (!LoadPosableTexture(texture, posable, error)) return false;
  // The file's pixels are the sprite's, whatever size the texture has.
  mesh.imageWidth = width;
  mesh.imageHeight = height;
  posable.format = "skin result";
  return true;
}

}  // namespace

bool ReadPosableSprite(const std::string& path, const PosableOptions& options,
                       PosableSprite& posable, std::string& error) {
  const std::string extension = std::filesystem::path(path).extension().string();
  // Readers fill this local record, so a failure halfway leaves the caller's posable untouched.
  PosableSprite read;
  bool ok = false;
  if (extension == ".gltf" || extension == ".glb") {
    ok = ReadGltfSkin(path, options, read, error);
  } else if (extension == ".tscn") {
    ok = ReadGodotScene(path, options, read, error);
  } else {
    std::string text;
    OrderedJson root;
    if (!ReadTextFile(path, text, error) || !ParseJsonText(text, path, root, error)) return false;
    // The parse here only tells the format; the chosen reader gets the path and not `root`. This
    // test comes first, so a file that also has "bones" still counts as a skin result.
    if (root.is_object() && root.contains("sprite") && root.contains("vertices")) {
      ok = ReadSkinResult(path, options, read, error);
    } else if (root.is_object() && root.contains("bones")) {
      ok = ReadSpineMesh(path, options, read, error);
    } else {
      error = path +
              ": neither a skin result file (with \"sprite\" and \"vertices\") nor a Spine "
              "skeleton (with \"bones\"); pose reads those, .gltf, .glb and .tscn files";
      return false;
    }
  }
  if (!ok) return false;
  posable = std::move(read);
  return true;
}

bool LoadPosableTexture(const std::string& path, PosableSprite& posable, std::string& error) {
  std::string bytes;
  if (!ReadTextFile(path, bytes, error)) return false;
  // PngSize writes the size only on success, and the path and bytes are set after it, so a file
  // that is refused changes nothing in posable.
  if (!PngSize(bytes, path, posable.sprite.mesh.imageWidth, posable.sprite.mesh.imageHeight, error))
    return false;
  posable.sprite.mesh.imagePath = path;
  posable.texture = std::move(bytes);
  return true;
}

bool PlaceInSpritePixels(const std::vector<Vec2>& positions, const std::vector<FileBone>& bones,
                         const std::string& name, PosableSprite& posable, std::string& error) {
  SkinnedSprite& sprite = posable.sprite;
  std::vector<Vec2> pixels;
  // positions[i] and uvs[i] must describe the same vertex, since the fit pairs them. A u of 0.5 in
  // an image 200 wide becomes x 100.
  for (const Point2& uv : posable.uvs)
    pixels.push_back({uv.x * static_cast<double>(sprite.mesh.imageWidth),
                      uv.y * static_cast<double>(sprite.mesh.imageHeight)});
  Affine2 toPixels;
  // An affine map in the plane needs three points that are not on one line; otherwise many maps
  // fit equally well.
  if (!FitAffine(positions, pixels, toPixels)) {
    error = name + ": the mesh's rest positions or texture coordinates lie on one line, so they "
                   "do not place the sprite";
    return false;
  }
  auto pixel = [&](Vec2 p) {
    const Vec2 q = Apply(toPixels, p);
    return Point2{static_cast<float>(q.x), static_cast<float>(q.y)};
  };
  sprite.mesh.vertices.clear();
  // Vertices are the mapped rest positions and not the texture's pixels, so a rest pose that
  // differs from the texture's layout keeps its difference. Bones go through the same map and so
  // stay in place relative to the mesh.
  for (const Vec2& position : positions) sprite.mesh.vertices.push_back(pixel(position));
  sprite.bones.clear();
  for (const FileBone& bone : bones)
    sprite.bones.push_back({bone.name, bone.parent, pixel(bone.start), pixel(bone.end)});
  return true;
}

// Equal weights are ordered by bone index, so the choice does not depend on the input's order.
// From (2, 0.5), (0, 0.2), (5, 0.1), (1, 0.1), (3, 0.1) it keeps bones 2, 0, 1 and 3; bone 5 is
// dropped and the sum stays 0.9.
BoneWeightRecord LargestFour(std::vector<std::pair<int32_t, double>> influences) {
  std::sort(influences.begin(), influences.end(), [](const auto& p, const auto& q) {
    return p.second != q.second ? p.second > q.second : p.first < q.first;
  });
  BoneWeightRecord record{};
  for (size_t k = 0; k < 4 && k < influences.size(); ++k) {
    record.boneIndex[k] = influences[k].first;
    record.weight[k] = static_cast<float>(influences[k].second);
  }
  return record;
}

}  // namespace bbw::tool
