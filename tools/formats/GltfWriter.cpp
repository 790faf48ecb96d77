/*
 * Builds a tinygltf model in memory from a skinned sprite and streams it out as one file. All
 * binary data goes through AddView into model.buffers[0], so WriteGltfFile creates that buffer
 * before it calls the Add functions. The parts refer to one another by index, and the literal
 * zeros for the mesh, skin, material, texture, sampler and image hold because one of each is
 * pushed into an empty model. JointFrames works out the bones' frames in scene space, which
 * AddSkeleton turns into local transforms and inverse bind matrices.
 */
#include "tools/formats/GltfWriter.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "tools/OutputFiles.h"
#include "tools/formats/Affine2.h"

namespace bbw::tool {

namespace {

// Appends `bytes` as a new buffer view, 4-byte aligned as accessors of 4-byte components need.
int AddView(tinygltf::Model& model, const void* bytes, size_t size, int target) {
  // The padding goes in before the offset is taken and belongs to no view: with 10 bytes present,
  // two zeros are added and the view starts at 12. A target of 0 stands for data that is neither
  // vertex attributes nor indices.
  std::vector<unsigned char>& data = model.buffers[0].data;
  while (data.size() % 4 != 0) data.push_back(0);
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = data.size();
  view.byteLength = size;
  view.target = target;
  const auto* first = static_cast<const unsigned char*>(bytes);
  data.insert(data.end(), first, first + size);
  model.bufferViews.push_back(view);
  return static_cast<int>(model.bufferViews.size() - 1);
}

// T has to be the C++ type that componentType names, since the values are copied as raw bytes. The
// new accessor is the last in the model, which AddMesh relies on to set the bounds.
template <class T>
int AddAccessor(tinygltf::Model& model, const std::vector<T>& values, int componentType, int type,
                int components, int target, bool normalized = false) {
  tinygltf::Accessor accessor;
  accessor.bufferView = AddView(model, values.data(), values.size() * sizeof(T), target);
  accessor.componentType = componentType;
  accessor.type = type;
  // Counts elements, not scalars: 12 floats with 3 components make 4 positions.
  accessor.count = values.size() / components;
  accessor.normalized = normalized;
  model.accessors.push_back(accessor);
  return static_cast<int>(model.accessors.size() - 1);
}

// A bone's frame in glTF units: its start and the angle of its x axis (counterclockwise).
struct JointFrame {
  Vec2 origin;
  double angle = 0.0;
};

// Flips y, because pixels count down from the top and glTF counts up. In an image 200 pixels high,
// pixel (50, 150) becomes (0.5, 0.5).
Vec2 ToUnits(const SpriteMesh& mesh, Point2 pixel) {
  return {pixel.x / gltfPixelsPerUnit, (mesh.imageHeight - static_cast<double>(pixel.y)) / gltfPixelsPerUnit};
}

// Needs parents before their children in sprite.bones, because a point handle copies an angle that
// must already be in `frames`.
std::vector<JointFrame> JointFrames(const SkinnedSprite& sprite) {
  std::vector<JointFrame> frames;
  for (const SkinBone& bone : sprite.bones) {
    JointFrame frame;
    frame.origin = ToUnits(sprite.mesh, bone.start);
    // Both ends are converted before the angle is taken, so it is measured with y up: a bone that
    // points straight down in the image gets -pi/2.
    const Vec2 end = ToUnits(sprite.mesh, bone.end);
    const double dx = end.x - frame.origin.x, dy = end.y - frame.origin.y;
    if (dx != 0.0 || dy != 0.0) {
      // A bone without length has no direction of its own, so it takes its parent's, or keeps 0
      // when it is a root.
      frame.angle = std::atan2(dy, dx);
    } else if (bone.parent >= 0) {
      frame.angle = frames[bone.parent].angle;
    }
    frames.push_back(frame);
  }
  return frames;
}

// Appends the bone nodes and the skin. Root bones go into `scene`, so the caller must add the
// scene to the model afterwards.
void AddSkeleton(tinygltf::Model& model, const SkinnedSprite& sprite,
                 const std::vector<JointFrame>& frames, tinygltf::Scene& scene) {
  // Bone b becomes node firstJoint + b. With the mesh node already in place, bone 0 is node 1.
  const int firstJoint = static_cast<int>(model.nodes.size());
  tinygltf::Skin skin;
  std::vector<float> inverseBinds;
  for (size_t b = 0; b < sprite.bones.size(); ++b) {
    const SkinBone& bone = sprite.bones[b];
    const JointFrame& frame = frames[b];
    // A root bone is measured against this default frame, so its local transform equals its frame
    // in the scene.
    JointFrame parent;
    if (bone.parent >= 0) parent = frames[bone.parent];
    const double dx = frame.origin.x - parent.origin.x, dy = frame.origin.y - parent.origin.y;
    const double cosine = std::cos(parent.angle), sine = std::sin(parent.angle);
    const double turn = frame.angle - parent.angle;
    tinygltf::Node node;
    node.name = bone.name;
    // The offset from the parent is turned by minus the parent's angle. With the parent at 90
    // degrees, an offset of (0, 1) becomes (1, 0), which is one unit along the parent.
    node.translation = {cosine * dx + sine * dy, -sine * dx + cosine * dy, 0.0};
    // A quaternion in x, y, z, w order takes half the angle: a turn of 90 degrees gives (0, 0,
    // 0.7071, 0.7071).
    node.rotation = {0.0, 0.0, std::sin(turn / 2), std::cos(turn / 2)};
    model.nodes.push_back(node);
    const int index = firstJoint + static_cast<int>(b);
    if (bone.parent >= 0) {
      // The parent's node must already exist here, another reason for parents to come first.
      model.nodes[firstJoint + bone.parent].children.push_back(index);
    } else {
      scene.nodes.push_back(index);
    }
    skin.joints.push_back(index);
    // The inverse of [R(angle) | origin], column by column.
    const double c = std::cos(frame.angle), s = std::sin(frame.angle);
    const double ox = frame.origin.x, oy = frame.origin.y;
    // The rotation is transposed and the translation is the origin turned back and negated. For 90
    // degrees and origin (2, 0) the translation is (0, 2), which takes the point (2, 0) to (0, 0).
    const double inverse[16] = {c, -s, 0, 0, s, c, 0, 0, 0, 0, 1, 0,
                                -(c * ox + s * oy), -(-s * ox + c * oy), 0, 1};
    for (double value : inverse) inverseBinds.push_back(static_cast<float>(value));
  }
  skin.inverseBindMatrices = AddAccessor(model, inverseBinds, TINYGLTF_COMPONENT_TYPE_FLOAT,
                                         TINYGLTF_TYPE_MAT4, 16, 0);
  model.skins.push_back(skin);
}

// JOINTS_0 and WEIGHTS_0: four slots per vertex, the largest weight first.
void AddInfluences(tinygltf::Model& model, const SkinnedSprite& sprite, const WeightLimits& limits,
                   tinygltf::Primitive& primitive) {
  const int32_t boneCount = static_cast<int32_t>(sprite.bones.size());
  WeightLimits glTFLimits = limits;
  // One JOINTS_0 attribute has four slots; a lower limit from the caller stands.
  glTFLimits.maxInfluences = std::min(limits.maxInfluences, 4);
  std::vector<uint16_t> joints;
  std::vector<float> weights;
  for (const BoneWeightRecord& record : sprite.weights) {
    const std::vector<Influence> influences = LimitInfluences(record, boneCount, glTFLimits);
    float slots[4] = {0, 0, 0, 0};
    double others = 0.0;
    for (size_t k = 1; k < influences.size(); ++k) {
      // The sum is taken over the rounded floats, not the doubles, so that slot 0 also absorbs
      // their rounding.
      slots[k] = static_cast<float>(influences[k].weight);
      others += slots[k];
    }
    // If a vertex has no influences, `others` stays 0 and the vertex gets weight 1 on joint 0.
    slots[0] = static_cast<float>(1.0 - others);
    for (size_t k = 0; k < 4; ++k) {
      joints.push_back(k < influences.size() ? static_cast<uint16_t>(influences[k].bone) : 0);
      weights.push_back(slots[k]);
    }
  }
  // With 256 bones the highest index is 255, the last that fits a byte.
  if (boneCount <= 256) {
    std::vector<uint8_t> narrow(joints.begin(), joints.end());
    primitive.attributes["JOINTS_0"] =
        AddAccessor(model, narrow, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, TINYGLTF_TYPE_VEC4, 4,
                    TINYGLTF_TARGET_ARRAY_BUFFER);
  } else {
    primitive.attributes["JOINTS_0"] =
        AddAccessor(model, joints, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, 4,
                    TINYGLTF_TARGET_ARRAY_BUFFER);
  }
  primitive.attributes["WEIGHTS_0"] = AddAccessor(
      model, weights, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC4, 4, TINYGLTF_TARGET_ARRAY_BUFFER);
}

// AddInfluences writes one entry per weight record, so sprite.weights needs as many records as the
// mesh has vertices: glTF wants equal counts for the attributes of a primitive.
void AddMesh(tinygltf::Model& model, const SkinnedSprite& sprite, const WeightLimits& limits) {
  const SpriteMesh& mesh = sprite.mesh;
  tinygltf::Primitive primitive;
  primitive.mode = TINYGLTF_MODE_TRIANGLES;
  primitive.material = 0;

  std::vector<float> positions, uvs;
  // The bounds start inside out so that the first vertex sets them, and they are taken from the
  // rounded floats because they must match the stored values.
  std::vector<double> low = {DBL_MAX, DBL_MAX, 0.0}, high = {-DBL_MAX, -DBL_MAX, 0.0};
  for (const Point2& pixel : mesh.vertices) {
    const Vec2 unit = ToUnits(mesh, pixel);
    const float p[3] = {static_cast<float>(unit.x), static_cast<float>(unit.y), 0.0f};
    positions.insert(positions.end(), p, p + 3);
    for (int k = 0; k < 2; ++k) {
      low[k] = std::min(low[k], static_cast<double>(p[k]));
      high[k] = std::max(high[k], static_cast<double>(p[k]));
    }
    // No flip here, as glTF's texture coordinates start at the top left like pixels: pixel (50,
    // 150) of a 200 by 200 image gives (0.25, 0.75).
    uvs.push_back(static_cast<float>(pixel.x / static_cast<double>(mesh.imageWidth)));
    uvs.push_back(static_cast<float>(pixel.y / static_cast<double>(mesh.imageHeight)));
  }
  primitive.attributes["POSITION"] = AddAccessor(
      model, positions, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, 3, TINYGLTF_TARGET_ARRAY_BUFFER);
  // back() is the POSITION accessor only until the next AddAccessor call.
  model.accessors.back().minValues = low;
  model.accessors.back().maxValues = high;
  primitive.attributes["TEXCOORD_0"] = AddAccessor(
      model, uvs, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, 2, TINYGLTF_TARGET_ARRAY_BUFFER);
  AddInfluences(model, sprite, limits, primitive);
  if (mesh.vertices.size() < 65535) {
    std::vector<uint16_t> indices(mesh.triangles.begin(), mesh.triangles.end());
    primitive.indices = AddAccessor(model, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT,
                                    TINYGLTF_TYPE_SCALAR, 1, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  } else {
    std::vector<uint32_t> indices(mesh.triangles.begin(), mesh.triangles.end());
    primitive.indices = AddAccessor(model, indices, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                    TINYGLTF_TYPE_SCALAR, 1, TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER);
  }
  tinygltf::Mesh gltfMesh;
  gltfMesh.name = std::filesystem::path(mesh.imagePath).stem().string();
  gltfMesh.primitives.push_back(primitive);
  model.meshes.push_back(gltfMesh);
}

// Copies the PNG bytes unchanged. Their length can be any number, so the next view depends on
// AddView's padding.
void AddTexture(tinygltf::Model& model, const SpriteMesh& mesh, const std::string& png) {
  tinygltf::Image image;
  image.name = std::filesystem::path(mesh.imagePath).stem().string();
  image.mimeType = "image/png";
  image.bufferView = AddView(model, png.data(), png.size(), 0);
  model.images.push_back(image);

  tinygltf::Sampler sampler;
  sampler.magFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
  sampler.minFilter = TINYGLTF_TEXTURE_FILTER_LINEAR;
  sampler.wrapS = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
  sampler.wrapT = TINYGLTF_TEXTURE_WRAP_CLAMP_TO_EDGE;
  model.samplers.push_back(sampler);
  tinygltf::Texture texture;
  texture.sampler = 0;
  texture.source = 0;
  model.textures.push_back(texture);

  tinygltf::Material material;
  material.name = image.name;
  material.pbrMetallicRoughness.baseColorTexture.index = 0;
  material.pbrMetallicRoughness.metallicFactor = 0.0;
  material.pbrMetallicRoughness.roughnessFactor = 1.0;
  material.alphaMode = "BLEND";
  material.doubleSided = true;
  material.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
  model.materials.push_back(material);
  // glTF requires an extension that a material uses to be listed here too.
  model.extensionsUsed.push_back("KHR_materials_unlit");
}

}  // namespace

// The comparison is case-sensitive, so "cat.GLB" does not count as binary.
bool IsBinaryGltfName(const std::string& path) {
  return std::filesystem::path(path).extension() == ".glb";
}

bool WriteGltfFile(const SkinnedSprite& sprite, const std::string& png, const WeightLimits& limits,
                   bool binary, const std::string& path, std::string& error) {
  tinygltf::Model model;
  model.asset.version = "2.0";
  model.asset.generator = "bbwjob";
  model.buffers.resize(1);

  tinygltf::Node meshNode;
  meshNode.name = std::filesystem::path(sprite.mesh.imagePath).stem().string();
  // Mesh 0 and skin 0 do not exist yet; AddMesh and AddSkeleton create them below.
  meshNode.mesh = 0;
  meshNode.skin = 0;
  model.nodes.push_back(meshNode);
  tinygltf::Scene scene;
  scene.nodes.push_back(0);

  AddTexture(model, sprite.mesh, png);
  AddMesh(model, sprite, limits);
  AddSkeleton(model, sprite, JointFrames(sprite), scene);
  // The scene is copied into the model, so this has to follow AddSkeleton, which adds the root
  // bones to it.
  model.scenes.push_back(scene);
  model.defaultScene = 0;

  return WriteStreamFile(path, [&](std::ostream& file) {
    tinygltf::TinyGLTF writer;
    // The `true` asks for indented JSON.
    return writer.WriteGltfSceneToStream(&model, file, true, binary);
  }, error);
}

}  // namespace bbw::tool
