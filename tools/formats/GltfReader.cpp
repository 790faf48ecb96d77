/*
 * Loads a glTF asset and rebuilds its skinned mesh in the bind pose as a sprite with bones,
 * weights and texture coordinates. Accessors are first unpacked into flat arrays of doubles, then
 * node matrices are combined from the roots down, and joint matrices built from them place each
 * vertex. The texture is then found, and the positions and bones go together into the step that
 * places them in sprite pixels. Problems in the asset are thrown as a Failure and turned into one
 * message at the end of the reader.
 */
#include "tools/formats/GltfReader.h"

#include <tiny_gltf.h>

#include <array>
#include <cstring>
#include <filesystem>

#include "tools/formats/PngSize.h"

namespace bbw::tool {

namespace {

// Carries a message without the file's name. The catch in ReadGltfSkin adds the path, so helpers
// can throw without knowing which file is being read.
struct Failure {
  std::string problem;
};

using Matrix = std::array<double, 16>;  // column-major, as the format stores matrices

// The product p q, which applies q first and then p. The element at a row and column sits at
// column * 4 + row, and the sum needs `m` to start at zero.
Matrix Multiply(const Matrix& p, const Matrix& q) {
  Matrix m{};
  for (int column = 0; column < 4; ++column)
    for (int row = 0; row < 4; ++row)
      for (int k = 0; k < 4; ++k) m[column * 4 + row] += p[k * 4 + row] * q[column * 4 + k];
  return m;
}

Matrix Identity() { return {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}; }

// A node gives either a full matrix, which wins here, or separate parts combined as translation x
// rotation x scale. A part the node leaves out is an empty vector and has no effect.
Matrix LocalMatrix(const tinygltf::Node& node) {
  if (node.matrix.size() == 16) {
    Matrix m;
    std::copy(node.matrix.begin(), node.matrix.end(), m.begin());
    return m;
  }
  Matrix m = Identity();
  if (node.rotation.size() == 4) {
    const double x = node.rotation[0], y = node.rotation[1], z = node.rotation[2],
                 w = node.rotation[3];
    // Each line of this list is one column of the matrix. The formula expects a unit quaternion: z
    // = w = 0.7071 makes the first column (0, 1, 0), a quarter turn from the x axis to the y axis.
    m = {1 - 2 * (y * y + z * z), 2 * (x * y + z * w),     2 * (x * z - y * w),     0,
         2 * (x * y - z * w),     1 - 2 * (x * x + z * z), 2 * (y * z + x * w),     0,
         2 * (x * z + y * w),     2 * (y * z - x * w),     1 - 2 * (x * x + y * y), 0,
         0,                       0,                       0,                       1};
  }
  // Multiplying whole columns scales before rotating. The translation is written afterwards into
  // the last column, so it is not scaled or turned.
  if (node.scale.size() == 3)
    for (int column = 0; column < 3; ++column)
      for (int row = 0; row < 3; ++row) m[column * 4 + row] *= node.scale[column];
  if (node.translation.size() == 3)
    for (int row = 0; row < 3; ++row) m[12 + row] = node.translation[row];
  return m;
}

// An accessor's elements as doubles, `components` per element; normalized integers are scaled
// to [0, 1] as the format defines. Every byte read is checked against its buffer.
std::vector<double> ReadAccessor(const tinygltf::Model& model, int index, int components,
                                 const std::string& what) {
  if (index < 0 || index >= static_cast<int>(model.accessors.size()))
    throw Failure{what + ": no such accessor"};
  const tinygltf::Accessor& accessor = model.accessors[index];
  // Callers index the result with a fixed number of values per element, so another element type
  // cannot be accepted.
  if (tinygltf::GetNumComponentsInType(accessor.type) != components)
    throw Failure{what + ": expected " + std::to_string(components) + " components per element"};
  if (accessor.bufferView < 0 || accessor.bufferView >= static_cast<int>(model.bufferViews.size()))
    throw Failure{what + ": no buffer view"};
  const tinygltf::BufferView& view = model.bufferViews[accessor.bufferView];
  if (view.buffer < 0 || view.buffer >= static_cast<int>(model.buffers.size()))
    throw Failure{what + ": no buffer"};
  const std::vector<unsigned char>& data = model.buffers[view.buffer].data;
  const int size = tinygltf::GetComponentSizeInBytes(accessor.componentType);
  if (size <= 0) throw Failure{what + ": unknown component type"};
  const size_t element = static_cast<size_t>(size) * components;
  // A stride of 0 means that elements are packed tightly. Interleaved data has a larger one: a
  // 12-byte position in a 32-byte vertex is read every 32 bytes.
  const size_t stride = view.byteStride > 0 ? view.byteStride : element;
  const size_t begin = view.byteOffset + accessor.byteOffset;
  // The last element needs only its own bytes, not a full stride: 3 elements of 12 bytes at stride
  // 32 need 2 * 32 + 12 = 76 bytes. The test for an empty accessor comes first because count - 1
  // would wrap around at zero.
  if (accessor.count > 0 &&
      (view.byteOffset + view.byteLength > data.size() ||
       accessor.byteOffset + stride * (accessor.count - 1) + element > view.byteLength))
    throw Failure{what + ": reaches outside its buffer"};
  std::vector<double> values;
  values.reserve(accessor.count * components);
  for (size_t e = 0; e < accessor.count; ++e) {
    for (int k = 0; k < components; ++k) {
      const unsigned char* at = data.data() + begin + e * stride + static_cast<size_t>(k) * size;
      double value = 0.0;
      switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
          float f;
          // Copied rather than read through a cast pointer, since the bytes may not be aligned for
          // the type.
          std::memcpy(&f, at, 4);
          value = f;
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
          // Normalized 255 becomes 1.0, as weights need, while a joint number such as 3 stays 3.
          value = accessor.normalized ? *at / 255.0 : *at;
          break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          uint16_t s;
          std::memcpy(&s, at, 2);
          value = accessor.normalized ? s / 65535.0 : s;
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
          uint32_t u;
          std::memcpy(&u, at, 4);
          value = u;
          break;
        }
        // Signed integer types end here.
        default:
          throw Failure{what + ": a component type that it cannot have"};
      }
      values.push_back(value);
    }
  }
  return values;
}

// Gives the accessor index of a required attribute, to be passed to ReadAccessor.
int Attribute(const tinygltf::Primitive& primitive, const char* name) {
  const auto found = primitive.attributes.find(name);
  if (found == primitive.attributes.end())
    throw Failure{std::string("the skinned mesh has no ") + name};
  return found->second;
}

// Keeps each image's encoded bytes instead of decoding them: the preview draws the PNG itself.
bool KeepImageBytes(tinygltf::Image* image, const int, std::string*, std::string*, int, int,
                    const unsigned char* bytes, int size, void*) {
  // The bytes are copied into the model, and as_is marks them as still encoded. ReadGltfSkin later
  // takes them from the same field as the texture.
  image->image.assign(bytes, bytes + size);
  image->as_is = true;
  return true;
}

}  // namespace

// Results are appended to `posable` as they are read, so it should arrive empty. After a false
// return it may be partly filled and should be discarded.
bool ReadGltfSkin(const std::string& path, const PosableOptions& options, PosableSprite& posable,
                  std::string& error) {
  tinygltf::Model model;
  tinygltf::TinyGLTF loader;
  // Has to be set before loading, because images are handed to the callback during the load.
  loader.SetImageLoader(KeepImageBytes, nullptr);
  std::string problem, warning;
  // Only the exact extension .glb selects the binary container; any other name is read as JSON
  // text.
  const bool binary = std::filesystem::path(path).extension() == ".glb";
  const bool loaded = binary ? loader.LoadBinaryFromFile(&model, &problem, &warning, path)
                             : loader.LoadASCIIFromFile(&model, &problem, &warning, path);
  // Trailing newlines are cut from the library's message to keep the error from ending in blank
  // lines.
  if (!loaded) {
    while (!problem.empty() && problem.back() == '\n') problem.pop_back();
    error = path + ": not a glTF asset that can be read: " + problem;
    return false;
  }
  try {
    int nodeIndex = -1;
    for (size_t n = 0; n < model.nodes.size() && nodeIndex < 0; ++n)
      if (model.nodes[n].mesh >= 0 && model.nodes[n].skin >= 0) nodeIndex = static_cast<int>(n);
    if (nodeIndex < 0) throw Failure{"no node has both a mesh and a skin"};
    const tinygltf::Node& node = model.nodes[nodeIndex];
    // The search above accepted only indices of at least 0, so just the upper bounds remain to be
    // checked.
    if (node.mesh >= static_cast<int>(model.meshes.size()) ||
        node.skin >= static_cast<int>(model.skins.size()) || model.meshes[node.mesh].primitives.empty())
      throw Failure{"the skinned node's mesh or skin is missing"};
    const tinygltf::Primitive& primitive = model.meshes[node.mesh].primitives[0];
    const tinygltf::Skin& skin = model.skins[node.skin];
    // A mode of -1 is one left unset, for which the format's default is triangles.
    if (primitive.mode != TINYGLTF_MODE_TRIANGLES && primitive.mode != -1)
      throw Failure{"the skinned mesh is not made of triangles"};

    const std::vector<double> positions = ReadAccessor(model, Attribute(primitive, "POSITION"), 3, "POSITION");
    const size_t vertexCount = positions.size() / 3;
    const std::vector<double> uvs = ReadAccessor(model, Attribute(primitive, "TEXCOORD_0"), 2, "TEXCOORD_0");
    const std::vector<double> joints = ReadAccessor(model, Attribute(primitive, "JOINTS_0"), 4, "JOINTS_0");
    const std::vector<double> weights = ReadAccessor(model, Attribute(primitive, "WEIGHTS_0"), 4, "WEIGHTS_0");
    // The vertex loop below uses one index for all four arrays, so their counts have to agree.
    if (uvs.size() / 2 != vertexCount || joints.size() / 4 != vertexCount ||
        weights.size() / 4 != vertexCount)
      throw Failure{"the mesh's attributes have different counts"};
    std::vector<double> indices;
    if (primitive.indices >= 0) {
      indices = ReadAccessor(model, primitive.indices, 1, "indices");
    } else {
      // Without indices, the vertices in order form the triangles: 0 1 2, then 3 4 5.
      for (size_t v = 0; v < vertexCount; ++v) indices.push_back(static_cast<double>(v));
    }
    if (indices.size() % 3 != 0) throw Failure{"the indices are not whole triangles"};
    for (double index : indices) {
      if (index >= vertexCount) throw Failure{"a triangle index beyond the vertices"};
      posable.sprite.mesh.triangles.push_back(static_cast<int32_t>(index));
    }

    // World matrices of every node, from the roots down.
    std::vector<int> parents(model.nodes.size(), -1);
    for (size_t n = 0; n < model.nodes.size(); ++n)
      for (int child : model.nodes[n].children) {
        // A node claimed by two parents would have no single world matrix, so a second claim is
        // refused.
        if (child < 0 || child >= static_cast<int>(model.nodes.size()) || parents[child] >= 0)
          throw Failure{"the node tree is not a tree"};
        parents[child] = static_cast<int>(n);
      }
    std::vector<Matrix> world(model.nodes.size());
    std::vector<bool> done(model.nodes.size(), false);
    // Climbs from each node to a root or to an ancestor already done, then multiplies back down,
    // so a parent's matrix is ready before its child's. If node 4 hangs from 2 and 2 from 0, the
    // chain is 4, 2, 0 and the matrices are made for 0, 2, 4. Finished nodes are not computed
    // again.
    for (size_t n = 0; n < model.nodes.size(); ++n) {
      std::vector<int> chain;
      for (int at = static_cast<int>(n); at >= 0 && !done[at]; at = parents[at]) {
        // Nodes that are each other's parent pass the single-parent test above but never reach a
        // root. A chain longer than the number of nodes must have repeated one.
        if (chain.size() > model.nodes.size()) throw Failure{"the node tree has a cycle"};
        chain.push_back(at);
      }
      for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        const int parent = parents[*it];
        world[*it] = parent >= 0 ? Multiply(world[parent], LocalMatrix(model.nodes[*it]))
                                 : LocalMatrix(model.nodes[*it]);
        done[*it] = true;
      }
    }

    const size_t jointCount = skin.joints.size();
    std::vector<double> inverseBinds;
    if (skin.inverseBindMatrices >= 0) {
      inverseBinds = ReadAccessor(model, skin.inverseBindMatrices, 16, "inverseBindMatrices");
      if (inverseBinds.size() != 16 * jointCount)
        throw Failure{"the skin has not one inverse bind matrix per joint"};
    } else {
      // Without inverse bind matrices the format takes each as the identity, so a joint's skinning
      // matrix is simply its world matrix.
      for (size_t j = 0; j < jointCount; ++j) {
        const Matrix identity = Identity();
        inverseBinds.insert(inverseBinds.end(), identity.begin(), identity.end());
      }
    }
    // Indexed by position in skin.joints, not by node, because that is how JOINTS_0 refers to
    // joints. `bones` keeps the same order.
    std::vector<Matrix> skinning(jointCount);
    std::vector<FileBone> bones;
    for (size_t j = 0; j < jointCount; ++j) {
      const int joint = skin.joints[j];
      if (joint < 0 || joint >= static_cast<int>(model.nodes.size()))
        throw Failure{"a joint that is not a node"};
      Matrix inverseBind;
      std::copy(inverseBinds.begin() + 16 * j, inverseBinds.begin() + 16 * (j + 1), inverseBind.begin());
      // The inverse bind matrix acts first, taking a mesh position into the joint's own space; the
      // world matrix then puts it where the joint stands.
      skinning[j] = Multiply(world[joint], inverseBind);
      FileBone bone;
      bone.name = model.nodes[joint].name;
      // Walks up the ancestors and looks only among joints listed before this one, so a bone's
      // parent index is lower than its own. The walk ends because the cycle check above has
      // passed.
      for (int at = parents[joint]; at >= 0 && bone.parent < 0; at = parents[at])
        for (size_t k = 0; k < j; ++k)
          if (skin.joints[k] == at) bone.parent = static_cast<int32_t>(k);
      bone.start = bone.end = {world[joint][12], world[joint][13]};
      bones.push_back(bone);
    }

    std::vector<Vec2> rest;
    for (size_t v = 0; v < vertexCount; ++v) {
      Vec2 position;
      std::vector<std::pair<int32_t, double>> influences;
      for (int k = 0; k < 4; ++k) {
        const double weight = weights[4 * v + k];
        // Unused slots are skipped before their joint number is looked at, so that number may be
        // anything.
        if (weight == 0.0) continue;
        const double joint = joints[4 * v + k];
        if (joint >= jointCount) throw Failure{"JOINTS_0 names a joint beyond the skin's"};
        const Matrix& m = skinning[static_cast<size_t>(joint)];
        const double x = positions[3 * v], y = positions[3 * v + 1], z = positions[3 * v + 2];
        // The weights are used as stored, without being rescaled to a sum of 1. With weights 0.75
        // and 0.25 on joints that put the vertex at x = 10 and x = 14, it lands at 7.5 + 3.5 = 11.
        position.x += weight * (m[0] * x + m[4] * y + m[8] * z + m[12]);
        position.y += weight * (m[1] * x + m[5] * y + m[9] * z + m[13]);
        influences.push_back({static_cast<int32_t>(joint), weight});
      }
      rest.push_back(position);
      // The list is handed over by move, which is fine because each vertex builds a new one.
      posable.sprite.weights.push_back(LargestFour(std::move(influences)));
      posable.uvs.push_back({static_cast<float>(uvs[2 * v]), static_cast<float>(uvs[2 * v + 1])});
    }

    // A texture given by the user comes first, and the asset's material is then not consulted.
    // LoadPosableTexture fills in `error` itself, hence a plain return instead of a Failure.
    if (!options.texturePath.empty()) {
      if (!LoadPosableTexture(options.texturePath, posable, error)) return false;
    } else {
      // Follows material to texture to image. A missing or out-of-range link gives -1, which
      // carries through to the single check below.
      const int material = primitive.material;
      const int texture = material >= 0 && material < static_cast<int>(model.materials.size())
                              ? model.materials[material].pbrMetallicRoughness.baseColorTexture.index
                              : -1;
      const int image = texture >= 0 && texture < static_cast<int>(model.textures.size())
                            ? model.textures[texture].source
                            : -1;
      if (image < 0 || image >= static_cast<int>(model.images.size()))
        throw Failure{"the skinned mesh's material has no base colour texture; give one with --sprite"};
      posable.texture.assign(model.images[image].image.begin(), model.images[image].image.end());
      // The image was never decoded while loading, so its size has to come from the PNG bytes.
      if (!PngSize(posable.texture, path + ": the texture", posable.sprite.mesh.imageWidth,
                   posable.sprite.mesh.imageHeight, error))
        return false;
    }
    // Up to here the rest positions and bone points are in the asset's own units. They are passed
    // together so that both are placed alike, after the texture coordinates and the texture have
    // been stored in `posable`.
    if (!PlaceInSpritePixels(rest, bones, path, posable, error)) return false;
  } catch (const Failure& failure) {
    error = path + ": " + failure.problem;
    return false;
  }
  posable.format = "glTF";
  return true;
}

}  // namespace bbw::tool
