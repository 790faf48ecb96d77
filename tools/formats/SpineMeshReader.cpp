/*
 * Reads one mesh attachment of a Spine skeleton into a PosableSprite. ReadSpineMesh picks the
 * attachment with ChooseMesh, then reads uvs, triangles and vertices in that order, as the number
 * of uv pairs sets the vertex count that the other two are checked against. ReadVertices brings
 * both vertex forms to rest positions in the skeleton's world. Those positions and the bones'
 * start and end points share that space until PlaceInSpritePixels takes them together, after the
 * texture has been loaded.
 */
#include "tools/formats/SpineMeshReader.h"

#include <filesystem>

#include "tools/formats/FilePaths.h"
#include "tools/formats/SpineSkeleton.h"

namespace bbw::tool {

namespace {

bool ChooseMesh(const SpineSkeleton& skeleton, const std::string& choice, int32_t& chosen,
                std::string& error) {
  std::vector<int32_t> meshes;
  for (size_t a = 0; a < skeleton.attachments.size(); ++a) {
    const SpineAttachment& attachment = skeleton.attachments[a];
    if (attachment.type != "mesh") continue;
    // The choice is compared with the whole "SLOT/NAME" text, so a name without its slot does not
    // match. Attachments of other types were skipped above, so naming one of them ends in the "no
    // mesh attachment" error.
    if (choice.empty() || skeleton.slots[attachment.slot].name + "/" + attachment.name == choice)
      meshes.push_back(static_cast<int32_t>(a));
  }
  if (meshes.empty()) {
    error = skeleton.path + (choice.empty() ? ": has no mesh attachment"
                                            : ": has no mesh attachment " + choice);
    return false;
  }
  // Several candidates are an error only when nothing was chosen. If more than one attachment
  // matches an explicit choice, the first in the skeleton's list is taken.
  if (choice.empty() && meshes.size() > 1) {
    std::string list;
    for (int32_t a : meshes)
      list += (list.empty() ? "" : ", ") + skeleton.slots[skeleton.attachments[a].slot].name +
              "/" + skeleton.attachments[a].name;
    error = skeleton.path + ": has several mesh attachments (" + list +
            "); choose one with --attachment SLOT/NAME";
    return false;
  }
  chosen = meshes.front();
  return true;
}

// The mesh's rest positions in the skeleton's world and its weight records.
void ReadVertices(const SpineSkeleton& skeleton, const SpineAttachment& attachment,
                  const OrderedJson& mesh, const std::string& field, size_t vertexCount,
                  std::vector<Vec2>& positions, std::vector<BoneWeightRecord>& weights) {
  // The key must exist, since indexing a const object with a missing key is undefined;
  // ReadSpineMesh checks it before this call.
  const OrderedJson& vertices = mesh["vertices"];
  const std::string vertexField = FieldMember(field, "vertices");
  RequireArray(vertices, vertexField);
  // The format has no flag for the two forms; the length tells them apart. A weighted vertex takes
  // 1 + 4n numbers for n bones, at least 5, so a list of exactly two per vertex cannot be
  // weighted. For 10 vertices, 20 numbers mean unweighted and 50 mean one bone each.
  if (vertices.size() == 2 * vertexCount) {
    // Unweighted: positions in the slot's bone.
    const int32_t bone = skeleton.slots[attachment.slot].bone;
    for (size_t v = 0; v < vertexCount; ++v) {
      positions.push_back(Apply(skeleton.bones[bone].world,
                                {ReadFiniteNumber(vertices[2 * v], FieldItem(vertexField, 2 * v)),
                                 ReadFiniteNumber(vertices[2 * v + 1], FieldItem(vertexField, 2 * v + 1))}));
      weights.push_back(LargestFour({{bone, 1.0}}));
    }
    return;
  }
  size_t at = 0;
  // Every read of the weighted form goes through here, so a list that stops too early, or a bone
  // count that is too large for it, ends in a message instead of a read past the end.
  auto next = [&]() -> const OrderedJson& {
    if (at >= vertices.size())
      FailField(vertexField, "ends inside the weighted form of vertex " +
                                 std::to_string(positions.size()));
    return vertices[at++];
  };
  // The number of positions is also the index of the vertex being read, which is why the messages
  // use it.
  while (positions.size() < vertexCount) {
    const std::string item = FieldItem(vertexField, at);
    const OrderedJson& countValue = next();
    if (!countValue.is_number_integer() || countValue.get<int64_t>() < 1 ||
        countValue.get<int64_t>() > static_cast<int64_t>(skeleton.bones.size()))
      FailField(item, "expected the number of bones of vertex " + std::to_string(positions.size()) +
                          ", got " + DescribeJson(countValue));
    Vec2 position;
    std::vector<std::pair<int32_t, double>> influences;
    for (int64_t k = 0; k < countValue.get<int64_t>(); ++k) {
      const int32_t bone = ReadIndex(next(), FieldItem(vertexField, at - 1), skeleton.bones.size());
      const double x = ReadFiniteNumber(next(), FieldItem(vertexField, at - 1));
      const double y = ReadFiniteNumber(next(), FieldItem(vertexField, at - 1));
      const double weight = ReadFiniteNumber(next(), FieldItem(vertexField, at - 1));
      const Vec2 world = Apply(skeleton.bones[bone].world, {x, y});
      // The position sums all the influences, before LargestFour reduces them to a record, so a
      // vertex with more than four bones still rests where the file puts it. With weights 0.75 and
      // 0.25 and world x values of 10 and 14, x becomes 7.5 + 3.5 = 11.
      position.x += weight * world.x;
      position.y += weight * world.y;
      influences.push_back({bone, weight});
    }
    positions.push_back(position);
    weights.push_back(LargestFour(std::move(influences)));
  }
  // Leftover values mean that the bone counts and the uvs disagree, so the vertices already read
  // may be wrong as well.
  if (at != vertices.size())
    FailField(vertexField, std::to_string(vertices.size() - at) +
                               " values after the last of the " + std::to_string(vertexCount) +
                               " vertices that the uvs give");
}

}  // namespace

// `posable` is filled as the reading goes, and uvs and triangles are appended: pass an empty one,
// and do not use its contents after a false result.
bool ReadSpineMesh(const std::string& path, const PosableOptions& options, PosableSprite& posable,
                   std::string& error) {
  SpineSkeleton skeleton;
  int32_t chosen = -1;
  if (!ReadSpineSkeleton(path, skeleton, error) ||
      !ChooseMesh(skeleton, options.attachment, chosen, error))
    return false;
  const SpineAttachment& attachment = skeleton.attachments[chosen];
  const OrderedJson& mesh = AttachmentJson(skeleton, attachment);
  const std::string field = AttachmentField(attachment);
  std::vector<Vec2> positions;
  std::string imageName = attachment.name;
  try {
    for (const char* key : {"uvs", "triangles", "vertices"})
      if (!mesh.contains(key)) FailField(field, std::string("a mesh attachment needs its ") + key);
    const OrderedJson& uvs = mesh["uvs"];
    RequireArray(uvs, FieldMember(field, "uvs"));
    if (uvs.size() % 2 != 0)
      FailField(FieldMember(field, "uvs"), "an odd count: expected (u, v) pairs");
    const size_t vertexCount = uvs.size() / 2;
    for (size_t v = 0; v < vertexCount; ++v)
      posable.uvs.push_back(
          {static_cast<float>(ReadFiniteNumber(uvs[2 * v], FieldItem(FieldMember(field, "uvs"), 2 * v))),
           static_cast<float>(ReadFiniteNumber(uvs[2 * v + 1], FieldItem(FieldMember(field, "uvs"), 2 * v + 1)))});
    const OrderedJson& triangles = mesh["triangles"];
    RequireArray(triangles, FieldMember(field, "triangles"));
    if (triangles.size() % 3 != 0)
      FailField(FieldMember(field, "triangles"), "expected three indices per triangle");
    for (size_t i = 0; i < triangles.size(); ++i)
      posable.sprite.mesh.triangles.push_back(
          ReadIndex(triangles[i], FieldItem(FieldMember(field, "triangles"), i), vertexCount));
    ReadVertices(skeleton, attachment, mesh, field, vertexCount, positions, posable.sprite.weights);
    if (mesh.contains("hull")) {
      // The hull is a count, not an index, so it may equal the vertex count; the limit passed is
      // one higher to allow that.
      const int32_t hull = ReadIndex(mesh["hull"], FieldMember(field, "hull"), vertexCount + 1);
      posable.sprite.mesh.outerOutlineVertexCount = posable.sprite.mesh.outlineVertexCount = hull;
      // The hull vertices come first in a Spine mesh, so they form one outer loop from vertex 0. A
      // hull of 0 gives no loop.
      if (hull > 0) posable.sprite.mesh.loops.push_back({0, hull, 0, false});
    }
    // The order matters, as the later key overwrites the earlier: "path" wins over "name", and the
    // attachment's key in the skeleton serves when neither is there.
    for (const char* key : {"name", "path"})
      if (mesh.contains(key)) imageName = ReadString(mesh[key], FieldMember(field, key));
  } catch (const JsonFieldError& failure) {
    error = FieldMessage(path, failure);
    return false;
  }

  std::string texture = options.texturePath;
  if (texture.empty()) {
    std::string images = ".";
    const OrderedJson& root = skeleton.root;
    if (root.contains("skeleton") && root["skeleton"].is_object() &&
        root["skeleton"].contains("images") && root["skeleton"]["images"].is_string())
      images = root["skeleton"]["images"].get<std::string>();
    // The ending is added to the text, so a name with a dot in it stays whole: images "./art/" and
    // path "hero/arm.left" give ./art/hero/arm.left.png, looked up from the skeleton's folder.
    texture = ResolveFromFileFolder(
        path, (std::filesystem::path(images) / (imageName + ".png")).string());
  }
  if (!LoadPosableTexture(texture, posable, error)) return false;

  std::vector<FileBone> bones;
  for (const SpineBone& bone : skeleton.bones) {
    // A bone starts at its world origin and ends `length` along its own x axis. With its origin at
    // (10, 20), a turn of 90 degrees and length 50, it ends at (10, 70). The order of the bones is
    // kept, so parent and weight indices need no change.
    const Vec2 start{bone.world.tx, bone.world.ty};
    bones.push_back({bone.name, bone.parent, start,
                     bone.length == 0.0 ? start : Apply(bone.world, {bone.length, 0.0})});
  }
  if (!PlaceInSpritePixels(positions, bones, path, posable, error)) return false;
  posable.format = "Spine";
  return true;
}

}  // namespace bbw::tool
