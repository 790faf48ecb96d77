// The glTF writer: the file's own joints and inverse bind matrices skin the bind pose back onto
// POSITION (the rest pose is the bind pose), and JOINTS_0 / WEIGHTS_0 follow the format's rules
// while keeping the sprite's weights. Both containers (.gltf with a data URI, .glb) are read
// back with tinygltf, independently of the tool's own reader. The Khronos validator's pass on the
// same files is scripts/checks/50-formats.sh.
#include <gtest/gtest.h>
#include <tiny_gltf.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "tools/formats/SkinExport.h"
#include "tools/tests/formats/FormatTestFolder.h"
#include "tools/tests/formats/StripFixture.h"

namespace bbw::tool::test {
namespace {

using Matrix = std::array<double, 16>;  // column-major, as glTF stores it

// Returns a * b, which applies b to a point first and then a. The element at (row, column) sits at
// column * 4 + row, and m starts at zero because the loop adds into it.
Matrix Multiply(const Matrix& a, const Matrix& b) {
  Matrix m{};
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) m[column * 4 + row] += a[k * 4 + row] * b[column * 4 + k];
  return m;
}

// A node's local matrix from its translation, rotation (a quaternion) and scale, or its matrix.
Matrix LocalMatrix(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    Matrix m;
    for (int i = 0; i < 16; ++i) m[i] = node.matrix[i];
    return m;
  }
  // A property the file leaves out arrives as an empty vector, so each gets its identity value
  // before it is indexed.
  const std::vector<double> t = node.translation.empty() ? std::vector<double>{0, 0, 0} : node.translation;
  const std::vector<double> q = node.rotation.empty() ? std::vector<double>{0, 0, 0, 1} : node.rotation;
  const std::vector<double> s = node.scale.empty() ? std::vector<double>{1, 1, 1} : node.scale;
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  // Each line of the initializer is one column. A quarter turn about z, with z = w = 0.7071, gives
  // the first column (0, 1, 0), so x turns onto y.
  Matrix m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w), 2 * (x * z - y * w), 0,
              2 * (x * y - z * w), 1 - 2 * (x * x + z * z), 2 * (y * z + x * w), 0,
              2 * (x * z + y * w), 2 * (y * z - x * w), 1 - 2 * (x * x + y * y), 0,
              t[0], t[1], t[2], 1};
  // Scaling the columns, not the rows, applies scale before rotation. Column 3 is left out so that
  // the translation stays unscaled.
  for (int column = 0; column < 3; ++column)
    for (int row = 0; row < 3; ++row) m[column * 4 + row] *= s[column];
  return m;
}

// Every node's world matrix, walking the scene's trees.
void WorldMatrices(const tinygltf::Model& model, int node, const Matrix& parent,
                   std::vector<Matrix>& world) {
  // The parent's world matrix must be final before its children use it. The caller sizes world to
  // the node count; a node outside the scene's trees keeps whatever was there.
  world[node] = Multiply(parent, LocalMatrix(model.nodes[node]));
  for (int child : model.nodes[node].children) WorldMatrices(model, child, world[node], world);
}

// The accessor's components as doubles, tightly packed or strided.
std::vector<double> AccessorValues(const tinygltf::Model& model, int index) {
  const tinygltf::Accessor& accessor = model.accessors.at(index);
  const tinygltf::BufferView& view = model.bufferViews.at(accessor.bufferView);
  const unsigned char* data = model.buffers.at(view.buffer).data.data() + view.byteOffset + accessor.byteOffset;
  const int components = tinygltf::GetNumComponentsInType(accessor.type);
  const int size = tinygltf::GetComponentSizeInBytes(accessor.componentType);
  const size_t stride = accessor.ByteStride(view);
  std::vector<double> values;
  for (size_t i = 0; i < accessor.count; ++i)
    for (int k = 0; k < components; ++k) {
      const unsigned char* at = data + i * stride + k * size;
      switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
          float value;
          // Copied bytewise because the buffer promises no alignment for a float.
          std::memcpy(&value, at, 4);
          values.push_back(value);
          break;
        }
        // Integers are taken as stored, with no scaling for a normalized accessor, which is what
        // joint indices need.
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: values.push_back(*at); break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t value;
          std::memcpy(&value, at, 2);
          values.push_back(value);
          break;
        }
        // Nothing is pushed here, so the list comes out short and the callers' size checks stop
        // before indexing it.
        default: ADD_FAILURE() << "unexpected component type " << accessor.componentType;
      }
    }
  return values;
}

// Skins every vertex with the file's own matrices and compares it with POSITION. A failed ASSERT
// leaves only this function, so the calling test goes on to its next container.
void ExpectSkinsBindPoseBack(const std::string& name) {
  SCOPED_TRACE(name);
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  std::string error, warning;
  const bool binary = name.size() > 4 && name.substr(name.size() - 4) == ".glb";
  ASSERT_TRUE(binary ? loader.LoadBinaryFromFile(&model, &error, &warning, name)
                     : loader.LoadASCIIFromFile(&model, &error, &warning, name))
      << error;
  const SkinnedSprite sprite = StripSprite();
  ASSERT_EQ(model.skins.size(), 1u);
  const tinygltf::Skin& skin = model.skins[0];
  ASSERT_EQ(skin.joints.size(), sprite.bones.size());
  // Starts as zero matrices, so a joint the scene never reaches would pull its vertices to the
  // origin and fail the comparison below.
  std::vector<Matrix> world(model.nodes.size());
  const Matrix identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  for (int root : model.scenes.at(0).nodes) WorldMatrices(model, root, identity, world);
  const std::vector<double> inverseBinds = AccessorValues(model, skin.inverseBindMatrices);
  ASSERT_EQ(inverseBinds.size(), 16 * skin.joints.size());
  std::vector<Matrix> skinning;
  for (size_t j = 0; j < skin.joints.size(); ++j) {
    EXPECT_EQ(model.nodes[skin.joints[j]].name, sprite.bones[j].name);
    Matrix inverse;
    for (int i = 0; i < 16; ++i) inverse[i] = inverseBinds[16 * j + i];
    // The inverse bind matrix takes a point into the joint's space, then the world matrix takes it
    // back out. For an unrotated joint at x = 0.32 the shifts -0.32 and +0.32 cancel, leaving the
    // identity.
    skinning.push_back(Multiply(world[skin.joints[j]], inverse));
  }

  const tinygltf::Primitive& primitive = model.meshes.at(0).primitives.at(0);
  const std::vector<double> positions = AccessorValues(model, primitive.attributes.at("POSITION"));
  const std::vector<double> joints = AccessorValues(model, primitive.attributes.at("JOINTS_0"));
  const std::vector<double> weights = AccessorValues(model, primitive.attributes.at("WEIGHTS_0"));
  const size_t count = sprite.mesh.vertices.size();
  ASSERT_EQ(positions.size(), 3 * count);
  ASSERT_EQ(joints.size(), 4 * count);
  ASSERT_EQ(weights.size(), 4 * count);
  for (size_t v = 0; v < count; ++v) {
    // The sprite stands on the origin, y up, 100 pixels a unit.
    EXPECT_NEAR(positions[3 * v], sprite.mesh.vertices[v].x / 100.0, 1e-6);
    // Image y runs down, so it is flipped: in an image 24 pixels high, y = 6 becomes 0.18.
    EXPECT_NEAR(positions[3 * v + 1], (sprite.mesh.imageHeight - sprite.mesh.vertices[v].y) / 100.0, 1e-6);
    double sum = 0.0, skinned[3] = {0, 0, 0};
    for (int k = 0; k < 4; ++k) {
      const double weight = weights[4 * v + k];
      const int joint = static_cast<int>(joints[4 * v + k]);
      EXPECT_GE(weight, 0.0);
      // Fatal, because joint indexes skinning just below.
      ASSERT_LT(joint, static_cast<int>(skinning.size()));
      if (weight == 0.0) EXPECT_EQ(joint, 0) << "an unused slot names joint 0";
      sum += weight;
      const Matrix& m = skinning[joint];
      for (int row = 0; row < 3; ++row)
        skinned[row] += weight * (m[row] * positions[3 * v] + m[4 + row] * positions[3 * v + 1] +
                                  m[8 + row] * positions[3 * v + 2] + m[12 + row]);
      // Sums every sprite slot naming this joint, so slot order does not matter and repeated bones
      // count as one: 0.25 and 0.5 on the same bone must appear as a single 0.75.
      double expected = 0.0;
      for (int s = 0; s < 4; ++s)
        if (sprite.weights[v].boneIndex[s] == joint && weight > 0.0) expected += sprite.weights[v].weight[s];
      if (weight > 0.0) EXPECT_NEAR(weight, expected, 1e-6) << "vertex " << v;
    }
    // Also catches a dropped influence: the remaining weights must match the sprite's, so they
    // would fall short of 1.
    EXPECT_NEAR(sum, 1.0, 1e-7) << "vertex " << v;
    // 1e-5 units is 1e-3 pixels.
    for (int row = 0; row < 3; ++row)
      EXPECT_NEAR(skinned[row], positions[3 * v + row], 1e-5) << "vertex " << v << ", row " << row;
  }
}

TEST_F(FormatTest, GltfSkinsTheBindPoseBackInBothContainers) {
  SkinnedSprite sprite = StripSprite();
  WriteStripFiles(sprite, folder_);
  // Set after the strip's files are written, so that the exporter finds the picture in the test
  // folder.
  sprite.mesh.imagePath = Path("strip.png").string();
  ExportSettings settings;
  settings.format = ExportFormat::Gltf;
  // The settings are the same for both files; only the extension selects the container.
  for (const char* name : {"strip.gltf", "strip.glb"}) {
    std::string error;
    ASSERT_TRUE(WriteSkinnedSprite(sprite, settings, Path(name).string(), error)) << error;
    ExpectSkinsBindPoseBack(Path(name).string());
  }
  // The binary container starts with its magic; the other is JSON text.
  EXPECT_EQ(ReadWholeFile(Path("strip.glb")).substr(0, 4), "glTF");
  EXPECT_EQ(ReadWholeFile(Path("strip.gltf")).substr(0, 1), "{");
}

}  // namespace
}  // namespace bbw::tool::test
