/*
 * Composes the scene as one string in file order: header, texture resource, root, skeleton, bones,
 * then the polygon with its weights. BoneFrames runs first and settles each bone's angle and
 * unique path; the Bone2D sections and the polygon's `bones` list both take their names from it,
 * so they agree. A Syntax row supplies the spelling, while the numbers are the same for both
 * engine versions. Bones must be listed with parents before children.
 */
#include "tools/formats/GodotScene.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <set>

#include "tools/formats/FilePaths.h"

namespace bbw::tool {

namespace {

// The spelling of one engine version.
struct Syntax {
  int format;
  const char* textureType;
  const char* vectorArray;
  const char* intArray;
  const char* floatArray;
  bool quotedIds;    // ExtResource("1") rather than ExtResource( 1 )
  bool paddedCalls;  // "Vector2( 1, 2 )" rather than "Vector2(1, 2)"
};

// The values go by position, so a new field in Syntax needs a value at the same place in both
// rows.
constexpr Syntax godot4 = {3, "Texture2D", "PackedVector2Array", "PackedInt32Array",
                           "PackedFloat32Array", true, false};
constexpr Syntax godot3 = {2, "Texture", "PoolVector2Array", "PoolIntArray", "PoolRealArray",
                           false, true};

// The shortest text that reads back as the same single-precision number, always with a decimal
// point or exponent so that the engine reads a float.
std::string Number(double value) {
  // The value is narrowed to float first, so 0.1 gives "0.1" and not the digits of a double, and
  // 32 characters are ample. 3 gives "3" and then "3.0"; 1e20 gives "1e+20" and stays so. The "n"
  // in the search keeps ".0" off "inf" and "nan".
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof(buffer), static_cast<float>(value));
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".en") == std::string::npos) text += ".0";
  return text;
}

// The padding applies only around arguments, so an empty list is "PoolIntArray()" in either style.
std::string Call(const Syntax& syntax, const std::string& name, const std::string& arguments) {
  if (arguments.empty()) return name + "()";
  return syntax.paddedCalls ? name + "( " + arguments + " )" : name + "(" + arguments + ")";
}

// Escapes quotes and backslashes; other characters, line breaks included, pass through as they
// are.
std::string Quoted(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') quoted += '\\';
    quoted += c;
  }
  return quoted + "\"";
}

// Different names can come out equal, as "arm.L" and "arm_L" do, so BoneFrames checks for repeats
// after this step.
std::string NodeName(const std::string& name) {
  std::string clean = name.empty() ? std::string("bone") : name;
  for (char& c : clean)
    if (c == '.' || c == ':' || c == '@' || c == '/' || c == '"' || c == '%') c = '_';
  return clean;
}

struct BoneFrame {
  double angle = 0.0;  // of the bone's x axis in the sprite, radians from x towards y
  std::string path;    // relative to the skeleton
};

// Reads the parent's angle and path from `frames`, so a parent must come before its children.
std::vector<BoneFrame> BoneFrames(const SkinnedSprite& sprite) {
  std::vector<BoneFrame> frames;
  std::set<std::string> taken;
  for (const SkinBone& bone : sprite.bones) {
    BoneFrame frame;
    const double dx = static_cast<double>(bone.end.x) - bone.start.x;
    const double dy = static_cast<double>(bone.end.y) - bone.start.y;
    if (dx != 0.0 || dy != 0.0) {
      frame.angle = std::atan2(dy, dx);
    } else if (bone.parent >= 0) {
      frame.angle = frames[bone.parent].angle;
    }
    const std::string folder = bone.parent >= 0 ? frames[bone.parent].path + "/" : "";
    std::string name = NodeName(bone.name);
    // Whole paths are compared, so equal names under different parents stay as they are. Three
    // siblings called "arm" become "arm", "arm2" and "arm3".
    for (int n = 2; taken.count(folder + name) != 0; ++n)
      name = NodeName(bone.name) + std::to_string(n);
    frame.path = folder + name;
    taken.insert(frame.path);
    frames.push_back(frame);
  }
  return frames;
}

}  // namespace

std::string GodotSceneText(const SkinnedSprite& sprite, const WeightLimits& limits,
                           GodotVersion version, const std::string& scenePath) {
  const Syntax& syntax = version == GodotVersion::Godot4 ? godot4 : godot3;
  const SpriteMesh& mesh = sprite.mesh;
  // The quotes are part of the id, so the resource's declaration and the ExtResource call that
  // refers to it are spelled alike.
  const std::string id = syntax.quotedIds ? "\"1\"" : "1";
  std::string text = "[gd_scene load_steps=2 format=" + std::to_string(syntax.format) + "]\n\n";
  const std::string texturePath = PathFromFileFolder(scenePath, mesh.imagePath);
  if (syntax.quotedIds) {
    text += "[ext_resource type=\"" + std::string(syntax.textureType) + "\" path=" +
            Quoted(texturePath) + " id=" + id + "]\n\n";
  } else {
    text += "[ext_resource path=" + Quoted(texturePath) + " type=\"" + syntax.textureType +
            "\" id=" + id + "]\n\n";
  }
  const std::string rootName = NodeName(std::filesystem::path(mesh.imagePath).stem().string());
  text += "[node name=" + Quoted(rootName) + " type=\"Node2D\"]\n\n";
  text += "[node name=\"Skeleton2D\" type=\"Skeleton2D\" parent=\".\"]\n\n";

  const std::vector<BoneFrame> frames = BoneFrames(sprite);
  for (size_t b = 0; b < sprite.bones.size(); ++b) {
    const SkinBone& bone = sprite.bones[b];
    const BoneFrame& frame = frames[b];
    // These defaults serve a root bone, whose parent is the Skeleton2D at the origin without
    // rotation.
    double parentX = 0.0, parentY = 0.0, parentAngle = 0.0;
    std::string parentPath = "Skeleton2D";
    if (bone.parent >= 0) {
      parentX = sprite.bones[bone.parent].start.x;
      parentY = sprite.bones[bone.parent].start.y;
      parentAngle = frames[bone.parent].angle;
      parentPath += "/" + frames[bone.parent].path;
    }
    const double dx = bone.start.x - parentX, dy = bone.start.y - parentY;
    const double cosine = std::cos(parentAngle), sine = std::sin(parentAngle);
    // Turns the offset into the parent's axes. With the parent at pi/2, an offset of (0, 10)
    // becomes (10, 0), ten pixels along the parent.
    const double x = cosine * dx + sine * dy, y = -sine * dx + cosine * dy;
    // The difference may leave the range from -pi to pi; the rotation is the same, and `rest` is
    // made from its sine and cosine.
    const double turn = frame.angle - parentAngle;
    // For a root bone rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
    const std::string name = frame.path.substr(frame.path.rfind('/') + 1);
    const double length =
        std::hypot(static_cast<double>(bone.end.x) - bone.start.x,
                   static_cast<double>(bone.end.y) - bone.start.y);
    text += "[node name=" + Quoted(name) + " type=\"Bone2D\" parent=" + Quoted(parentPath) + "]\n";
    text += "position = " + Call(syntax, "Vector2", Number(x) + ", " + Number(y)) + "\n";
    text += "rotation = " + Number(turn) + "\n";
    // The order is x axis, y axis, origin. A turn of pi/2 gives about 0, 1, then -1, 0. It must
    // describe the same transform as `position` and `rotation`.
    text += "rest = " +
            Call(syntax, "Transform2D",
                 Number(std::cos(turn)) + ", " + Number(std::sin(turn)) + ", " +
                     Number(-std::sin(turn)) + ", " + Number(std::cos(turn)) + ", " + Number(x) +
                     ", " + Number(y)) +
            "\n";
    // Godot 4 can derive the length and angle from child bones; switching that off keeps the
    // length written here. The angle is 0 because the node's x axis already runs along the bone.
    if (version == GodotVersion::Godot4) {
      text += "auto_calculate_length_and_angle = false\nlength = " + Number(length) +
              "\nbone_angle = 0.0\n\n";
    } else {
      text += "default_length = " + Number(length) + "\n\n";
    }
  }

  text += "[node name=\"Polygon2D\" type=\"Polygon2D\" parent=\".\"]\n";
  text += "texture = " + Call(syntax, "ExtResource", id) + "\n";
  text += "skeleton = NodePath(\"../Skeleton2D\")\n";
  // The same list serves as `polygon` and `uv`, since both are in sprite pixels.
  std::string points;
  for (const Point2& vertex : mesh.vertices)
    points += (points.empty() ? "" : ", ") + Number(vertex.x) + ", " + Number(vertex.y);
  text += "polygon = " + Call(syntax, syntax.vectorArray, points) + "\n";
  text += "uv = " + Call(syntax, syntax.vectorArray, points) + "\n";
  std::string triangles;
  // Adding to t rather than subtracting from size() keeps an empty list from wrapping round. One
  // or two indices left over at the end are dropped.
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
    triangles += (triangles.empty() ? "" : ", ") +
                 Call(syntax, syntax.intArray,
                      std::to_string(mesh.triangles[t]) + ", " + std::to_string(mesh.triangles[t + 1]) +
                          ", " + std::to_string(mesh.triangles[t + 2]));
  text += "polygons = [" + std::string(syntax.paddedCalls && !triangles.empty() ? " " : "") +
          triangles + (syntax.paddedCalls && !triangles.empty() ? " " : "") + "]\n";

  const int32_t boneCount = static_cast<int32_t>(sprite.bones.size());
  // Turns the weights from lists per vertex into a row per bone. A row has one number for each
  // vertex, and bones that do not hold a vertex keep 0 there.
  std::vector<std::vector<double>> perBone(boneCount, std::vector<double>(mesh.vertices.size(), 0.0));
  // Weight records beyond the last vertex are ignored, and vertices without a record stay at 0 for
  // all bones.
  for (size_t v = 0; v < sprite.weights.size() && v < mesh.vertices.size(); ++v)
    for (const Influence& influence : LimitInfluences(sprite.weights[v], boneCount, limits))
      if (influence.bone < boneCount) perBone[influence.bone][v] = influence.weight;
  std::string bones;
  for (int32_t b = 0; b < boneCount; ++b) {
    std::string weights;
    for (double weight : perBone[b]) weights += (weights.empty() ? "" : ", ") + Number(weight);
    // The path has no "Skeleton2D/" in front, because Godot looks these bones up from the
    // skeleton.
    bones += (bones.empty() ? "" : ", ") + std::string("NodePath(") + Quoted(frames[b].path) +
             "), " + Call(syntax, syntax.floatArray, weights);
  }
  text += "bones = [" + std::string(syntax.paddedCalls && !bones.empty() ? " " : "") + bones +
          (syntax.paddedCalls && !bones.empty() ? " " : "") + "]\n";
  // The subtraction is unsigned, so the outer outline count must not exceed the vertex count. With
  // 40 vertices, 25 of them on outer outlines, it writes 15.
  text += "internal_vertex_count = " +
          std::to_string(mesh.vertices.size() - static_cast<size_t>(mesh.outerOutlineVertexCount)) +
          "\n";
  return text;
}

}  // namespace bbw::tool
