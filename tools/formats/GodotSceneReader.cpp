/*
 * Reads a Godot text scene into a PosableSprite. One pass over the parsed sections collects the
 * texture resources, the first Polygon2D, the first Skeleton2D and the bones below it; the bones'
 * transforms are then chained, and the polygon's triangles, weights and texture coordinates are
 * converted. The helpers report bad content by throwing Failure, which ReadGodotScene catches and
 * turns into its error text. The texture is loaded late, but before the texture coordinates, which
 * are divided by its size.
 */
#include "tools/formats/GodotSceneReader.h"

#include <cmath>
#include <filesystem>
#include <map>

#include "tools/formats/FilePaths.h"
#include "tools/formats/GodotText.h"
#include "tools/formats/JsonFile.h"

namespace bbw::tool {

namespace {

namespace fs = std::filesystem;

// Carries a message without the file's name, which the catch block adds. It does not derive from
// std::exception, so calls to helpers that throw it belong inside ReadGodotScene's try block.
struct Failure {
  std::string problem;
};

using Properties = std::map<std::string, GodotValue>;

// Gives null for a missing key. The pointer refers into the map, so the map must outlive it.
const GodotValue* Find(const Properties& properties, const std::string& key) {
  const auto found = properties.find(key);
  return found == properties.end() ? nullptr : &found->second;
}

// Brings resource ids to one form, so that ExtResource("1") and ExtResource( 1 ) both look up "1".
// A number with a fraction, such as 1.5, gives an empty text.
std::string Text(const GodotValue& value) {
  if (value.kind == GodotValue::Kind::String) return value.text;
  if (value.kind == GodotValue::Kind::Number) {
    const double number = value.number;
    return number == std::floor(number) ? std::to_string(static_cast<long long>(number)) : "";
  }
  return "";
}

// A missing property gives the fallback, but one of the wrong kind is an error.
double Number(const GodotValue* value, double fallback, const std::string& what) {
  if (value == nullptr) return fallback;
  if (value->kind != GodotValue::Kind::Number) throw Failure{what + ": expected a number"};
  return value->number;
}

// The numbers of a call such as PackedFloat32Array(...) or Vector2(...).
std::vector<double> Numbers(const GodotValue& value, const std::string& what) {
  if (value.kind != GodotValue::Kind::Call) throw Failure{what + ": expected an array of numbers"};
  std::vector<double> numbers;
  for (const GodotValue& item : value.items) {
    if (item.kind != GodotValue::Kind::Number) throw Failure{what + ": expected numbers only"};
    numbers.push_back(item.number);
  }
  return numbers;
}

// `rest` wins over position, rotation and scale, so the bones are read in their rest pose even if
// the scene holds them posed. Without it, a missing scale counts as 1 and a missing rotation as 0.
Affine2 NodeTransform(const Properties& properties, const std::string& what) {
  if (const GodotValue* rest = Find(properties, "rest")) {
    const std::vector<double> m = Numbers(*rest, what + ".rest");
    if (m.size() != 6) throw Failure{what + ".rest: expected a Transform2D of six numbers"};
    // The second and third numbers change places: Transform2D lists the x axis and then the y
    // axis, while Affine2 is filled row by row. 0, 1, -1, 0, 5, 7 becomes {0, -1, 1, 0, 5, 7}.
    return {m[0], m[2], m[1], m[3], m[4], m[5]};
  }
  Vec2 position, scale{1.0, 1.0};
  if (const GodotValue* value = Find(properties, "position")) {
    const std::vector<double> p = Numbers(*value, what + ".position");
    if (p.size() != 2) throw Failure{what + ".position: expected a Vector2"};
    position = {p[0], p[1]};
  }
  if (const GodotValue* value = Find(properties, "scale")) {
    const std::vector<double> s = Numbers(*value, what + ".scale");
    if (s.size() != 2) throw Failure{what + ".scale: expected a Vector2"};
    scale = {s[0], s[1]};
  }
  const double angle = Number(Find(properties, "rotation"), 0.0, what + ".rotation");
  Affine2 m = RotationAbout({0.0, 0.0}, angle);
  // a and c hold the x axis, b and d the y axis. Scaling these columns applies the scale before
  // the rotation, as Godot does.
  m.a *= scale.x;
  m.c *= scale.x;
  m.b *= scale.y;
  m.d *= scale.y;
  // Set after the scaling, so the position itself is not scaled.
  m.tx = position.x;
  m.ty = position.y;
  return m;
}

std::string TexturePath(const std::string& scene, const std::string& named) {
  const std::string prefix = "res://";
  if (named.rfind(prefix, 0) != 0) return ResolveFromFileFolder(scene, named);
  // With an error code the checks do not throw: a folder that cannot be examined counts as one
  // without project.godot.
  std::error_code code;
  for (fs::path folder = fs::absolute(scene, code).parent_path(); !folder.empty();
       folder = folder.parent_path()) {
    if (fs::exists(folder / "project.godot", code)) return (folder / named.substr(prefix.size())).string();
    // The parent of a root folder is that folder again, so without this the loop would not end.
    if (folder == folder.root_path()) break;
  }
  throw Failure{"the texture " + named + " is in a project, but no project.godot is above the scene; give the texture with --sprite"};
}

}  // namespace

// Appends to the triangles, weights and uvs of `posable`, so pass a fresh one. After a failure it
// may be partly filled.
bool ReadGodotScene(const std::string& path, const PosableOptions& options, PosableSprite& posable,
                    std::string& error) {
  std::string text;
  std::vector<GodotSection> sections;
  if (!ReadTextFile(path, text, error) || !ParseGodotText(text, path, sections, error)) return false;
  try {
    if (sections.empty() || sections.front().heading != "gd_scene")
      throw Failure{"not a Godot scene: expected [gd_scene ...] first"};
    // A missing format counts as 0 and so is read as Godot 3.
    const int format = static_cast<int>(Number(Find(sections.front().attributes, "format"), 0, "format"));
    std::map<std::string, std::string> resources;  // id -> path
    // This and boneSections point into `sections`, which must stay unchanged until the end.
    const GodotSection* polygon = nullptr;
    std::string skeletonPath;
    std::vector<const GodotSection*> boneSections;
    std::vector<std::string> bonePaths;
    for (const GodotSection& section : sections) {
      if (section.heading == "ext_resource") {
        const GodotValue* id = Find(section.attributes, "id");
        const GodotValue* file = Find(section.attributes, "path");
        if (id != nullptr && file != nullptr) resources[Text(*id)] = file->text;
        continue;
      }
      if (section.heading != "node") continue;
      const GodotValue* name = Find(section.attributes, "name");
      const GodotValue* type = Find(section.attributes, "type");
      const GodotValue* parent = Find(section.attributes, "parent");
      if (name == nullptr) throw Failure{"line " + std::to_string(section.line) + ": a node without a name"};
      const std::string parentPath = parent == nullptr ? "" : parent->text;
      // Paths are relative to the scene's root, which is ".". A node with parent "." is known by
      // its name alone, and one with parent "Skeleton2D" as "Skeleton2D/arm".
      const std::string nodePath =
          parent == nullptr ? "." : (parentPath == "." ? name->text : parentPath + "/" + name->text);
      const std::string nodeType = type == nullptr ? "" : type->text;
      if (nodeType == "Polygon2D" && polygon == nullptr) polygon = &section;
      if (nodeType == "Skeleton2D" && skeletonPath.empty()) skeletonPath = nodePath;
      // A bone counts only if the skeleton came earlier in the file. The added slash keeps
      // "Skeleton2D" from matching bones under "Skeleton2D2".
      if (nodeType == "Bone2D" && !skeletonPath.empty() &&
          (parentPath == skeletonPath || parentPath.rfind(skeletonPath + "/", 0) == 0)) {
        boneSections.push_back(&section);
        // Drops the skeleton's path and the slash, so "Skeleton2D/arm/hand" becomes "arm/hand",
        // the form that the polygon's `bones` uses.
        bonePaths.push_back(nodePath.substr(skeletonPath.size() + 1));
      }
    }
    if (polygon == nullptr || skeletonPath.empty())
      throw Failure{"the scene has no Polygon2D or no Skeleton2D"};

    // Bones, parents first as the scene lists them.
    std::vector<FileBone> bones;
    // Transforms from a bone's own axes to the skeleton's, in the same order as `bones`.
    std::vector<Affine2> frames;
    for (size_t b = 0; b < boneSections.size(); ++b) {
      const Properties& properties = boneSections[b]->properties;
      const std::string& bonePath = bonePaths[b];
      FileBone bone;
      // Find cannot give null here, since nodes without a name were refused above.
      bone.name = Find(boneSections[b]->attributes, "name")->text;
      const size_t slash = bonePath.rfind('/');
      const std::string parentPath = slash == std::string::npos ? "" : bonePath.substr(0, slash);
      // Searching just the earlier bones ensures that the parent's frame is ready for Compose.
      for (size_t p = 0; p < b; ++p)
        if (bonePaths[p] == parentPath) bone.parent = static_cast<int32_t>(p);
      const Affine2 local = NodeTransform(properties, bone.name);
      const Affine2 frame = bone.parent >= 0 ? Compose(frames[bone.parent], local) : local;
      // A missing length counts as 0, which makes the bone a point handle.
      const double length =
          Number(Find(properties, format >= 3 ? "length" : "default_length"), 0.0, bone.name + ".length");
      bone.start = {frame.tx, frame.ty};
      // The bone runs along its frame's x axis: length 20 in an unturned frame at (5, 5) ends at
      // (25, 5).
      bone.end = length == 0.0 ? bone.start : Apply(frame, {length, 0.0});
      frames.push_back(frame);
      bones.push_back(bone);
    }

    const Properties& properties = polygon->properties;
    const GodotValue* points = Find(properties, "polygon");
    const GodotValue* uvValue = Find(properties, "uv");
    if (points == nullptr || uvValue == nullptr) throw Failure{"the Polygon2D has no polygon or no uv"};
    const std::vector<double> xy = Numbers(*points, "polygon");
    const std::vector<double> uv = Numbers(*uvValue, "uv");
    // Equal counts let one index v address both lists below.
    if (xy.size() % 2 != 0 || uv.size() != xy.size())
      throw Failure{"the Polygon2D's polygon and uv are not pairs of the same count"};
    const size_t vertexCount = xy.size() / 2;
    if (const GodotValue* triangles = Find(properties, "polygons")) {
      if (triangles->kind != GodotValue::Kind::Array) throw Failure{"polygons: expected an array"};
      for (const GodotValue& triangle : triangles->items) {
        const std::vector<double> corners = Numbers(triangle, "polygons");
        if (corners.size() != 3) throw Failure{"polygons: only triangles are read"};
        for (double corner : corners) {
          // Checked while still a double, before the cast could distort it. With 4 vertices, 0 to
          // 3 pass.
          if (corner < 0 || corner >= vertexCount) throw Failure{"polygons: an index beyond the polygon"};
          posable.sprite.mesh.triangles.push_back(static_cast<int32_t>(corner));
        }
      }
    }
    // The scene stores weights per bone and the sprite per vertex, so they are regrouped here.
    // Weights 1, 0.5 for bone 0 and 0, 0.5 for bone 1 give vertex 0 one influence and vertex 1
    // two.
    std::vector<std::vector<std::pair<int32_t, double>>> influences(vertexCount);
    if (const GodotValue* pairs = Find(properties, "bones")) {
      // The even count makes sure that items[i + 1] exists below.
      if (pairs->kind != GodotValue::Kind::Array || pairs->items.size() % 2 != 0)
        throw Failure{"bones: expected pairs of a NodePath and its weights"};
      for (size_t i = 0; i < pairs->items.size(); i += 2) {
        const GodotValue& nodePath = pairs->items[i];
        // Read before the kind is checked, because the error message quotes it.
        const std::string bonePath = nodePath.items.empty() ? "" : nodePath.items[0].text;
        int32_t bone = -1;
        for (size_t b = 0; b < bonePaths.size(); ++b)
          if (bonePaths[b] == bonePath) bone = static_cast<int32_t>(b);
        if (nodePath.kind != GodotValue::Kind::Call || bone < 0)
          throw Failure{"bones: \"" + bonePath + "\" names no Bone2D of the skeleton"};
        const std::vector<double> weights = Numbers(pairs->items[i + 1], "bones");
        if (weights.size() != vertexCount)
          throw Failure{"bones: \"" + bonePath + "\" has " + std::to_string(weights.size()) +
                        " weights for " + std::to_string(vertexCount) + " vertices"};
        for (size_t v = 0; v < vertexCount; ++v)
          if (weights[v] != 0.0) influences[v].push_back({bone, weights[v]});
      }
    }
    // Adds one record per vertex, in vertex order, even for a vertex that no bone holds.
    for (auto& vertex : influences) posable.sprite.weights.push_back(LargestFour(std::move(vertex)));
    const int32_t internal = static_cast<int32_t>(Number(Find(properties, "internal_vertex_count"), 0, "internal_vertex_count"));
    if (internal < 0 || internal > static_cast<int32_t>(vertexCount))
      throw Failure{"internal_vertex_count: beyond the polygon"};
    // The internal vertices come last, so the rest are outline: 40 vertices with 15 internal give
    // 25. The scene does not tell holes' outlines from interior points, so both counts get the
    // same value.
    posable.sprite.mesh.outerOutlineVertexCount = posable.sprite.mesh.outlineVertexCount =
        static_cast<int32_t>(vertexCount) - internal;

    // A texture from the options wins, and then the scene's own texture entry is not looked at.
    std::string texture = options.texturePath;
    if (texture.empty()) {
      const GodotValue* resource = Find(properties, "texture");
      if (resource == nullptr || resource->kind != GodotValue::Kind::Call || resource->items.empty() ||
          resources.count(Text(resource->items[0])) == 0)
        throw Failure{"the Polygon2D has no texture from an ext_resource; give one with --sprite"};
      texture = TexturePath(path, resources[Text(resource->items[0])]);
    }
    // Must come before the loop below, which divides by the image's size. On failure `error` is
    // returned as the loader left it, without the scene's path in front.
    if (!LoadPosableTexture(texture, posable, error)) return false;
    std::vector<Vec2> positions;
    for (size_t v = 0; v < vertexCount; ++v) {
      positions.push_back({xy[2 * v], xy[2 * v + 1]});
      // Godot's uv is in texture pixels: 50 in an image 200 wide becomes 0.25.
      posable.uvs.push_back({static_cast<float>(uv[2 * v] / posable.sprite.mesh.imageWidth),
                             static_cast<float>(uv[2 * v + 1] / posable.sprite.mesh.imageHeight)});
    }
    if (!PlaceInSpritePixels(positions, bones, path, posable, error)) return false;
    posable.format = format >= 3 ? "Godot 4" : "Godot 3";
  } catch (const Failure& failure) {
    error = path + ": " + failure.problem;
    return false;
  }
  return true;
}

}  // namespace bbw::tool
