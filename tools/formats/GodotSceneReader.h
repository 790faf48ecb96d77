// Reading a Godot 4 or Godot 3 text scene back as a posable sprite: the scene's Polygon2D
// (`polygon`, `uv` in texture pixels, `polygons`, `bones` as pairs of a Bone2D's path relative
// to the skeleton and its weight per vertex, `texture`) and its Skeleton2D's Bone2D nodes, in the
// scene's order (which is the skeleton's bone order). A bone's frame is its `rest` transform (the
// pose that the weights bind to; the node's position, rotation and scale where it has no rest),
// passed down the Bone2D tree; the bone runs from its origin along its x axis for its length
// (`length` in Godot 4, `default_length` in Godot 3). The polygon is taken in the skeleton's
// frame, as this tool writes scenes: both nodes at the scene root's origin.
//
// The texture: `options.texturePath`, or the Polygon2D's ExtResource, whose path is relative to
// the scene's folder or, as res://..., to the folder that holds project.godot above the scene.
//
// Failure modes, each one message naming the file: text that is not a scene, no Polygon2D or
// Skeleton2D, arrays of the wrong kind or length, a bone path that names no Bone2D, a texture
// that cannot be found or is not a PNG.
#pragma once

#include <string>

#include "tools/formats/PosableSprite.h"

namespace bbw::tool {

bool ReadGodotScene(const std::string& path, const PosableOptions& options, PosableSprite& posable,
                    std::string& error);

}  // namespace bbw::tool
