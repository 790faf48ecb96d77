/*
 * Builds the text of a Spine skeleton that holds a skinned sprite as a weighted mesh; the caller
 * gets text, and no file is written here. SpineTextWithMesh puts the mesh in the place of an
 * attachment in an existing skeleton, while NewSpineSkeletonText makes a whole skeleton with its
 * own bones, slot and skin. Both rely on MeshAttachment, which takes sprite pixels to the
 * skeleton's world and from there into the coordinates of each bone that weighs a vertex. The
 * weights must therefore index the same bone list that is passed to it, with world transforms
 * already computed.
 */
#include "tools/formats/SpineMeshWriter.h"

#include <cmath>
#include <filesystem>

#include "tools/formats/FilePaths.h"
#include "tools/formats/SpineWorldTransforms.h"

namespace bbw::tool {

namespace {

// Ordered JSON whose numbers are single precision: each number is printed with the digits that
// single precision needs and no more, as Spine's own files hold them.
using SingleJson = nlohmann::basic_json<nlohmann::ordered_map, std::vector, std::string, bool,
                                        std::int64_t, std::uint64_t, float>;

float Single(double value) { return static_cast<float>(value); }

// The two JSON types differ in their number type, so the value goes through text; its
// floating-point numbers come out in single precision.
SingleJson Converted(const OrderedJson& value) { return SingleJson::parse(value.dump()); }

// The mesh attachment object. `kept` holds the region's fields that the mesh keeps.
bool MeshAttachment(const std::vector<SpineBone>& bones, const Affine2& pixelToWorld,
                    const SkinnedSprite& sprite, const WeightLimits& limits, double width,
                    double height, const OrderedJson& kept, SingleJson& mesh, std::string& error) {
  const SpriteMesh& source = sprite.mesh;
  std::vector<Affine2> worldToBone(bones.size());
  std::vector<bool> invertible(bones.size());
  // A bone that cannot be inverted is only noted here. It becomes an error below if a vertex is
  // weighed by it, so a bone scaled to zero that has no influence does no harm.
  for (size_t b = 0; b < bones.size(); ++b) invertible[b] = Invert(bones[b].world, worldToBone[b]);

  SingleJson uvs = SingleJson::array(), vertices = SingleJson::array();
  for (size_t v = 0; v < source.vertices.size(); ++v) {
    const Point2 pixel = source.vertices[v];
    // The uvs run from the image's top-left corner with v downwards, as sprite pixels do, so no
    // flip is needed: x = 64 in an image 256 wide gives u = 0.25.
    uvs.push_back(Single(pixel.x / static_cast<double>(source.imageWidth)));
    uvs.push_back(Single(pixel.y / static_cast<double>(source.imageHeight)));
    const Vec2 world = Apply(pixelToWorld, {pixel.x, pixel.y});
    const std::vector<Influence> influences =
        LimitInfluences(sprite.weights[v], static_cast<int32_t>(bones.size()), limits);
    // Each vertex is written as its bone count, then bone, x, y and weight for each bone. Two
    // influences take 9 numbers. The count must be that of the limited list, or a reader would
    // lose its place in all that follows.
    vertices.push_back(influences.size());
    for (const Influence& influence : influences) {
      if (!invertible[influence.bone]) {
        error = "bone \"" + bones[influence.bone].name +
                "\" has a zero scale in the setup pose, so the vertices it weighs have no "
                "position in its coordinates";
        return false;
      }
      // The same world point is stored once per bone, each time in that bone's coordinates, so in
      // the setup pose all the influences agree on where the vertex lies.
      const Vec2 bind = Apply(worldToBone[influence.bone], world);
      vertices.push_back(influence.bone);
      vertices.push_back(Single(bind.x));
      vertices.push_back(Single(bind.y));
      vertices.push_back(Single(influence.weight));
    }
  }
  SingleJson edges = SingleJson::array();
  for (const OutlineLoop& loop : source.loops) {
    for (int32_t i = 0; i < loop.count; ++i) {
      // Edges hold vertex indices times two, the offset of the vertex in a flat x, y list. The
      // modulo closes the loop: first 4 and count 3 give 8, 10, 10, 12, 12, 8.
      edges.push_back(2 * (loop.first + i));
      edges.push_back(2 * (loop.first + (i + 1) % loop.count));
    }
  }

  // Fields are dumped in the order in which they are set here. A field of the replaced region that
  // is not copied by name is dropped.
  mesh = SingleJson::object();
  mesh["type"] = "mesh";
  for (const char* key : {"name", "path", "color"})
    if (kept.contains(key)) mesh[key] = Converted(kept[key]);
  mesh["uvs"] = std::move(uvs);
  mesh["triangles"] = source.triangles;
  mesh["vertices"] = std::move(vertices);
  // The hull counts the outer outlines alone, which works because their vertices come first; holes
  // appear only among the edges.
  mesh["hull"] = source.outerOutlineVertexCount;
  mesh["edges"] = std::move(edges);
  mesh["width"] = Single(width);
  mesh["height"] = Single(height);
  if (kept.contains("sequence")) mesh["sequence"] = Converted(kept["sequence"]);
  return true;
}

// An angle in degrees in (-180, 180].
double Wrapped(double degrees) {
  // fmod leaves a value strictly between -360 and 360, so one correction is enough: 270 becomes
  // -90, -190 becomes 170, and -180 becomes 180.
  double wrapped = std::fmod(degrees, 360.0);
  if (wrapped > 180.0) wrapped -= 360.0;
  if (wrapped <= -180.0) wrapped += 360.0;
  return wrapped;
}

// Tries "root", "root2", "root3" and so on. It ends because the list is finite, so some number is
// free.
std::string UnusedName(const std::vector<SkinBone>& bones, const std::string& wanted) {
  std::string name = wanted;
  for (int n = 2;; ++n) {
    bool taken = false;
    for (const SkinBone& bone : bones) taken = taken || bone.name == name;
    if (!taken) return name;
    name = wanted + std::to_string(n);
  }
}

// The file with one top-level field a line and one array item a line: short enough to read,
// and the mesh's long arrays stay on their own lines.
std::string LaidOut(const SingleJson& root) {
  std::string text = "{\n";
  size_t field = 0;
  for (const auto& [key, value] : root.items()) {
    // The key is written without escaping. That holds for the fixed top-level names that
    // NewSpineSkeletonText sets; a key with a quote or backslash would need it.
    text += "\"" + key + "\": ";
    if (value.is_array()) {
      text += "[\n";
      for (size_t i = 0; i < value.size(); ++i)
        text += "\t" + value[i].dump() + (i + 1 < value.size() ? ",\n" : "\n");
      text += "]";
    } else {
      text += value.dump();
    }
    text += ++field < root.size() ? ",\n" : "\n";
  }
  return text + "}\n";
}

}  // namespace

bool SpineTextWithMesh(const SpineSkeleton& skeleton, const SpinePlacement& placement,
                       const SkinnedSprite& sprite, const WeightLimits& limits, std::string& text,
                       std::string& error) {
  const SpineAttachment& attachment = skeleton.attachments[placement.attachment];
  SingleJson mesh;
  if (!MeshAttachment(skeleton.bones, placement.pixelToWorld, sprite, limits,
                      placement.region.width, placement.region.height,
                      AttachmentJson(skeleton, attachment), mesh, error)) {
    error = skeleton.path + ": " + error;
    return false;
  }
  size_t begin = 0, end = 0;
  if (!FindJsonValue(skeleton.text, attachment.jsonPath, begin, end, error)) {
    error = skeleton.path + ": " + error;
    return false;
  }
  // Only the attachment's value is cut out and replaced. The rest of the file is copied character
  // for character, so its layout, number formatting and unknown fields stay as they were.
  text = skeleton.text.substr(0, begin) + mesh.dump() + skeleton.text.substr(end);
  return true;
}

bool NewSpineSkeletonText(const SkinnedSprite& sprite, const WeightLimits& limits,
                          const std::string& outputPath, std::string& text, std::string& error) {
  const SpriteMesh& source = sprite.mesh;
  // With the transform below, a 256 by 320 image has its top-left pixel corner (0, 0) at (-128,
  // 320) and its bottom centre (128, 320) at (0, 0).
  const double width = source.imageWidth, height = source.imageHeight;
  // Sprite pixels to the skeleton: the origin at the image's bottom centre, y up.
  const Affine2 pixelToWorld{1.0, 0.0, 0.0, -1.0, -width / 2, height};

  // The file names each bone's parent by its name, so duplicates would leave the hierarchy
  // ambiguous.
  for (size_t b = 0; b < sprite.bones.size(); ++b)
    for (size_t other = 0; other < b; ++other)
      if (sprite.bones[other].name == sprite.bones[b].name) {
        error = "bone " + std::to_string(b) + ": a second bone named \"" + sprite.bones[b].name +
                "\", and a skeleton's bone names must differ";
        return false;
      }
  // An added root takes index 0, so each sprite bone sits one place further on. `worldAngles` runs
  // parallel to `bones` and must grow with it.
  std::vector<SpineBone> bones(1);
  bones[0].name = UnusedName(sprite.bones, "root");
  std::vector<double> worldAngles = {0.0};
  SingleJson boneList = SingleJson::array();
  boneList.push_back({{"name", bones[0].name}});
  for (const SkinBone& skinBone : sprite.bones) {
    SpineBone bone;
    bone.name = skinBone.name;
    // The shift also covers bones without a parent: -1 becomes 0, the added root. Parents must
    // come before their children, as the next lines read the parent's finished transform.
    bone.parent = skinBone.parent + 1;
    const SpineBone& parent = bones[bone.parent];
    const double parentAngle = worldAngles[bone.parent];
    const Vec2 start = Apply(pixelToWorld, {skinBone.start.x, skinBone.start.y});
    const Vec2 end = Apply(pixelToWorld, {skinBone.end.x, skinBone.end.y});
    const double length = std::hypot(end.x - start.x, end.y - start.y);
    // A bone without length has no direction of its own. Taking the parent's angle makes its local
    // rotation 0, which is then left out of the file.
    const double angle =
        length > 0.0 ? Degrees(std::atan2(end.y - start.y, end.x - start.x)) : parentAngle;
    // The parents here are rigid (scale 1, normal inheritance): the local offset is the world
    // offset turned back by the parent's angle.
    const double dx = start.x - parent.world.tx, dy = start.y - parent.world.ty;
    // With the parent at (0, 100) turned by 90 degrees and the child starting at (0, 150), dx is 0
    // and dy is 50, which gives x = 50 and y = 0: straight along the parent.
    const double cosine = std::cos(Radians(parentAngle)), sine = std::sin(Radians(parentAngle));
    // Rounded to what the file holds, so that the bind positions below match the file's bones.
    bone.x = Single(cosine * dx + sine * dy);
    bone.y = Single(-sine * dx + cosine * dy);
    bone.rotation = Single(Wrapped(angle - parentAngle));
    bone.length = Single(length);
    SingleJson entry = {{"name", bone.name}, {"parent", parent.name}};
    if (bone.length != 0.0) entry["length"] = Single(bone.length);
    if (bone.x != 0.0) entry["x"] = Single(bone.x);
    if (bone.y != 0.0) entry["y"] = Single(bone.y);
    if (bone.rotation != 0.0) entry["rotation"] = Single(bone.rotation);
    boneList.push_back(std::move(entry));
    // `parent` refers into this vector, and push_back may move its storage, so `parent` must not
    // be used after this line.
    bones.push_back(std::move(bone));
    ComputeSpineWorldTransforms(bones, error);  // rigid bones: it cannot fail
    // The angle is read back from the transform built on the rounded values, not taken from
    // `angle`, so rounding does not add up along a chain of bones.
    worldAngles.push_back(Degrees(std::atan2(bones.back().world.c, bones.back().world.a)));
  }

  // The weights name the sprite's bones; in the skeleton they are one further on.
  SkinnedSprite shifted = sprite;
  // Indices outside the sprite's bones become -1 instead of being shifted. Left alone, index 3 of
  // a sprite with 3 bones would become valid in the list of 4 and name the last bone.
  for (BoneWeightRecord& record : shifted.weights)
    for (int k = 0; k < 4; ++k)
      record.boneIndex[k] = record.boneIndex[k] >= 0 &&
                                    record.boneIndex[k] < static_cast<int32_t>(sprite.bones.size())
                                ? record.boneIndex[k] + 1
                                : -1;
  SingleJson mesh;
  if (!MeshAttachment(bones, pixelToWorld, shifted, limits, width, height, OrderedJson::object(),
                      mesh, error))
    return false;

  // The slot, the attachment and the image share this stem. The mesh gets no "path", so its image
  // is found by the attachment's name in the "images" folder.
  const std::string stem = std::filesystem::path(source.imagePath).stem().string();
  const std::string spriteFolder = std::filesystem::path(source.imagePath).parent_path().string();
  std::string images = PathFromFileFolder(outputPath, spriteFolder.empty() ? "." : spriteFolder);
  // The empty case has to be settled before back() is called, which is undefined on an empty
  // string.
  if (images.empty() || images == ".") images = "./";
  if (images.back() != '/') images += '/';

  SingleJson root = SingleJson::object();
  root["skeleton"] = {{"spine", "4.2.00"}, {"x", Single(-width / 2)}, {"y", 0},
                      {"width", Single(width)}, {"height", Single(height)}, {"images", images}};
  root["bones"] = std::move(boneList);
  root["slots"] = SingleJson::array({{{"name", stem}, {"bone", bones[0].name}, {"attachment", stem}}});
  SingleJson attachments = SingleJson::object();
  // The outer key is the slot's name and the inner one the attachment's; they match the slot entry
  // above, which shows this attachment in the setup pose.
  attachments[stem][stem] = std::move(mesh);
  root["skins"] = SingleJson::array({{{"name", "default"}, {"attachments", std::move(attachments)}}});
  text = LaidOut(root);
  return true;
}

}  // namespace bbw::tool
