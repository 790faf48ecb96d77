// A skinned sprite read back from any file that this tool writes, for the posed preview: the
// skin result file, a Spine skeleton with a weighted mesh attachment, a glTF asset, or a Godot 4
// or Godot 3 scene. Each is read in its own vocabulary (SpineMeshReader.h, GltfReader.h,
// GodotSceneReader.h) into one record in sprite pixels, so that the preview shows what the
// format's own data makes of the sprite: the rest positions are where the file's skinning puts
// the vertices in its rest pose, the weights are the file's, the bones start where the file's
// bones start.
//
// The texture coordinates and the texture's size give the sprite pixels: a format's own
// coordinates (a skeleton's world, glTF units) are brought into pixels by the affine map that
// best takes the rest positions onto the texture pixels (AffineFit.h).
#pragma once

#include <string>
#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/formats/Affine2.h"

namespace bbw::tool {

struct PosableSprite {
  std::string format;      // "skin result", "Spine", "glTF", "Godot 4", "Godot 3"
  SkinnedSprite sprite;    // sprite pixels; mesh.imageWidth and imageHeight are the texture's
  std::vector<Point2> uvs; // per vertex, its place in the texture, from 0 to 1, v down
  std::string texture;     // the texture, a PNG file's bytes
};

struct PosableOptions {
  std::string texturePath;  // the texture to draw with, instead of the one the file names
  std::string attachment;   // for a Spine skeleton with several meshes: SLOT/NAME
};

// Reads `path`, telling the format by its name (.gltf, .glb, .tscn) or, for .json, by its
// content (a skin result file has "sprite" and "vertices"; a skeleton has "bones" and no
// "sprite"). Returns false with a one-line `error` naming the file.
bool ReadPosableSprite(const std::string& path, const PosableOptions& options,
                       PosableSprite& posable, std::string& error);

// For the readers: reads the PNG at `path` into `posable.texture` and its size into the mesh.
bool LoadPosableTexture(const std::string& path, PosableSprite& posable, std::string& error);

// A bone in a file's own coordinates.
struct FileBone {
  std::string name;
  int32_t parent = -1;
  Vec2 start, end;
};

// For the readers of formats with coordinates of their own: with `posable.uvs` and the texture's
// size set, fits the map from `positions` (the rest positions, one per vertex) into sprite
// pixels and fills the mesh's vertices and the bones through it. Returns false with `error`
// naming `name` when the mesh is too thin to determine the map.
bool PlaceInSpritePixels(const std::vector<Vec2>& positions, const std::vector<FileBone>& bones,
                         const std::string& name, PosableSprite& posable, std::string& error);

// The four largest of a vertex's (bone, weight) pairs as a record, unused slots at bone 0 and
// weight 0. The weights are kept as the file gives them, as an engine uses them.
BoneWeightRecord LargestFour(std::vector<std::pair<int32_t, double>> influences);

}  // namespace bbw::tool
