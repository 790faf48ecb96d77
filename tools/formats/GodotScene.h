// Writing a skinned sprite as a Godot text scene (.tscn), for Godot 4 or Godot 3. Both versions
// get the same scene; only the spelling differs (format=3 or 2, Packed... or Pool... arrays,
// Texture2D or Texture, string or number resource ids, the bone length's property).
//
// The scene, in the engine's words:
//   Node2D "NAME" (the sprite's file name)       the root
//     Skeleton2D "Skeleton2D"                    at the root's origin
//       Bone2D per bone, nested as the bones are  position and rotation relative to the parent
//                                                 bone, and the same as its `rest`; the x axis
//                                                 along the bone (a point handle keeps its
//                                                 parent's direction); its length
//     Polygon2D "Polygon2D"                      at the root's origin, the sprite as `texture`;
//                                                 `skeleton` the path to the Skeleton2D
// Godot's 2D axes are the sprite's own: x right, y down, one unit a pixel, angles in radians
// from x towards y. So `polygon` is the mesh's vertices in sprite pixels and `uv` the same
// pixels in the texture; `polygons` one array of three indices per triangle;
// `internal_vertex_count` the vertices after the outer outlines (holes' outlines and interior
// vertices), so Godot's outline is the outer outlines; `bones` the path of each Bone2D relative
// to the skeleton followed by its weight for every vertex (WeightLimits.h picks the bones).
// Bone2D names are the bones' names with the characters that Godot refuses in a node name
// (. : @ / " %) replaced by '_' and a number added to repeat names among siblings.
//
// The texture is named by its path relative to the scene's folder, which Godot resolves from the
// scene's own place in the project: keep the sprite beside the scene (or below it) in the
// project's folder.
#pragma once

#include <string>

#include "tools/SkinnedSprite.h"
#include "tools/formats/WeightLimits.h"

namespace bbw::tool {

enum class GodotVersion { Godot4, Godot3 };

// The scene's text, for a scene to be written at `scenePath`.
std::string GodotSceneText(const SkinnedSprite& sprite, const WeightLimits& limits,
                           GodotVersion version, const std::string& scenePath);

}  // namespace bbw::tool
