/*
 * Exports a skinned sprite as Spine, glTF or Godot, and reads the bones of an existing Spine
 * skeleton in the sprite's coordinates. Both uses of a skeleton go through PlaceInSkeleton, so the
 * same arguments lead to the same region and placement on the way in and on the way out. The Spine
 * and Godot branches build their output as text for WriteText, while glTF supplies a writer
 * callback of its own; both ways end in WriteOutputFile. Settings, weights and texture are checked
 * before any output starts.
 */
#include "tools/formats/SkinExport.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tools/OutputFiles.h"
#include "tools/formats/GltfWriter.h"
#include "tools/formats/GodotScene.h"
#include "tools/formats/JsonFile.h"
#include "tools/formats/PngSize.h"
#include "tools/formats/SpineMeshWriter.h"

namespace bbw::tool {

namespace {

// Each step uses what the one before it filled in: the skeleton, then the chosen region, then the
// placement. The && chain stops at the first failure, whose message stays in `error`.
bool PlaceInSkeleton(const std::string& skeletonPath, const std::string& attachment,
                     const std::string& spritePath, int32_t imageWidth, int32_t imageHeight,
                     SpineSkeleton& skeleton, SpinePlacement& placement, std::string& error) {
  int32_t chosen = -1;
  return ReadSpineSkeleton(skeletonPath, skeleton, error) &&
         ChooseSpineRegion(skeleton, attachment, spritePath, chosen, error) &&
         PlaceSprite(skeleton, chosen, imageWidth, imageHeight, placement, error);
}

bool WriteText(const std::string& text, const std::string& target, std::string& error) {
  // The callback writes to the path that WriteOutputFile hands it, which need not be the target.
  const FileWriter write = [&](const std::string& path, std::string& problem) {
    FILE* file = std::fopen(path.c_str(), "wb");
    const bool written = file != nullptr && std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose is checked because buffered bytes may reach the disk only then, so a full disk can
    // show up first here. It runs after a short fwrite as well, which keeps the handle from
    // leaking.
    const bool closed = file != nullptr && std::fclose(file) == 0;
    if (!written || !closed) problem = path + ": cannot write: " + std::strerror(errno);
    return written && closed;
  };
  return WriteOutputFile(target, write, error);
}

}  // namespace

bool ParseExportFormat(const std::string& text, ExportFormat& format, std::string& error) {
  if (text == "spine") {
    format = ExportFormat::Spine;
  } else if (text == "gltf") {
    format = ExportFormat::Gltf;
  } else if (text == "godot") {
    format = ExportFormat::Godot;
  } else if (text == "godot3") {
    format = ExportFormat::Godot3;
  } else {
    error = "bbwjob: --format " + text + ": expected spine, gltf, godot (Godot 4) or godot3";
    return false;
  }
  return true;
}

bool ReadSkeletonBones(const std::string& skeletonPath, const std::string& attachment,
                       const std::string& spritePath, int32_t imageWidth, int32_t imageHeight,
                       std::vector<SkinBone>& bones, std::string& error) {
  SpineSkeleton skeleton;
  SpinePlacement placement;
  if (!PlaceInSkeleton(skeletonPath, attachment, spritePath, imageWidth, imageHeight, skeleton,
                       placement, error))
    return false;
  // Set only on success. A sprite skinned with these bones is what the Spine branch of
  // WriteSkinnedSprite later compares, name by name, with its skeleton.
  bones = SpineBonesInSprite(skeleton, placement);
  return true;
}

bool WriteSkinnedSprite(const SkinnedSprite& sprite, const ExportSettings& settings,
                        const std::string& path, std::string& error) {
  if (!CheckWeightLimits(settings.limits, error)) return false;
  // The weight records run parallel to the vertices, one for each, so differing counts mean that
  // the result does not fit together.
  if (sprite.weights.size() != sprite.mesh.vertices.size() || sprite.bones.empty()) {
    error = "bbwjob: the result has " + std::to_string(sprite.weights.size()) +
            " weight records for " + std::to_string(sprite.mesh.vertices.size()) +
            " vertices and " + std::to_string(sprite.bones.size()) + " bones; nothing to write";
    return false;
  }
  // The texture that glTF holds and Godot names must be a PNG; it is checked before writing.
  std::string png;
  if (settings.format != ExportFormat::Spine) {
    // Width and height are read only to prove that the file is a PNG, and are then dropped. The
    // bytes in `png` are kept, as the glTF branch passes them on to its writer.
    int32_t width = 0, height = 0;
    if (!ReadTextFile(sprite.mesh.imagePath, png, error) ||
        !PngSize(png, sprite.mesh.imagePath, width, height, error))
      return false;
  }
  std::string text;
  switch (settings.format) {
    case ExportFormat::Spine: {
      // Without a skeleton file a new skeleton is made from the sprite's own bones; with one, the
      // mesh goes into that skeleton's text.
      if (settings.skeletonPath.empty()) {
        if (!NewSpineSkeletonText(sprite, settings.limits, path, text, error)) return false;
        break;
      }
      SpineSkeleton skeleton;
      SpinePlacement placement;
      if (!PlaceInSkeleton(settings.skeletonPath, settings.attachment, sprite.mesh.imagePath,
                           sprite.mesh.imageWidth, sprite.mesh.imageHeight, skeleton, placement,
                           error))
        return false;
      // Weights refer to bones by index, so equal names in another order are not enough: if the
      // result has root, arm, hand and the skeleton root, hand, arm, index 1 would move the wrong
      // bone. Comparing the counts first also keeps the loop within both lists.
      bool same = skeleton.bones.size() == sprite.bones.size();
      for (size_t b = 0; same && b < sprite.bones.size(); ++b)
        same = skeleton.bones[b].name == sprite.bones[b].name;
      if (!same) {
        error = settings.skeletonPath +
                ": the result's bones are not this skeleton's bones in its order; run skin "
                "with this --skeleton";
        return false;
      }
      if (!SpineTextWithMesh(skeleton, placement, sprite, settings.limits, text, error))
        return false;
      break;
    }
    case ExportFormat::Gltf: {
      const FileWriter write = [&](const std::string& temporary, std::string& problem) {
        // Text or binary is decided by the final path, because the temporary name need not carry
        // the same extension.
        return WriteGltfFile(sprite, png, settings.limits, IsBinaryGltfName(path), temporary,
                             problem);
      };
      return WriteOutputFile(path, write, error);
    }
    case ExportFormat::Godot:
    case ExportFormat::Godot3: {
      // One writer serves both Godot versions; the enum value alone selects which syntax it
      // produces.
      text = GodotSceneText(sprite, settings.limits,
                            settings.format == ExportFormat::Godot ? GodotVersion::Godot4
                                                                   : GodotVersion::Godot3,
                            path);
      break;
    }
  }
  // Only the Spine and Godot branches arrive here; glTF has returned from its case and leaves
  // `text` empty.
  return WriteText(text, path, error);
}

}  // namespace bbw::tool
