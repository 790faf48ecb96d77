// What `bbwjob skin` calls to bring its result into the formats that animators use:
//   --skeleton SKELETON.json [--attachment SLOT/NAME]   the bones come from a Spine skeleton
//   --format spine|gltf|godot|godot3                    the file written (spine is the default
//                                                       when the bones come from a skeleton)
//   --prune W, --max-influences N                       the weights each vertex keeps
//
// ReadSkeletonBones gives the skeleton's bones in sprite pixels, for the job; WriteSkinnedSprite
// writes the result in a format, through WriteOutputFile (tools/OutputFiles.h), so that a
// failure leaves no file behind. Every check of the inputs (the skeleton, the attachment, the
// sprite's PNG) happens before anything is written.
#pragma once

#include <string>
#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/formats/WeightLimits.h"

namespace bbw::tool {

enum class ExportFormat { Spine, Gltf, Godot, Godot3 };

// "spine", "gltf", "godot" (Godot 4) or "godot3".
bool ParseExportFormat(const std::string& text, ExportFormat& format, std::string& error);

// The bones of the Spine skeleton at `skeletonPath` in the pixels of the sprite at `spritePath`
// (of `imageWidth` by `imageHeight` pixels), placed by the region attachment `attachment`
// (SLOT/NAME; empty: the one named after the sprite's file), in the skeleton's bone order.
bool ReadSkeletonBones(const std::string& skeletonPath, const std::string& attachment,
                       const std::string& spritePath, int32_t imageWidth, int32_t imageHeight,
                       std::vector<SkinBone>& bones, std::string& error);

struct ExportSettings {
  ExportFormat format = ExportFormat::Spine;
  std::string skeletonPath;  // Spine: the skeleton to put the mesh in; empty: a new skeleton
  std::string attachment;    // SLOT/NAME in that skeleton; empty: the one named after the sprite
  WeightLimits limits;
};

// Writes `sprite` at `path`. With a skeleton, the sprite's bones must be that skeleton's (as
// ReadSkeletonBones gave them). Returns false with a one-line `error`, nothing written.
bool WriteSkinnedSprite(const SkinnedSprite& sprite, const ExportSettings& settings,
                        const std::string& path, std::string& error);

}  // namespace bbw::tool
