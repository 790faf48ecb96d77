/*
 * Turns the text of a skin result into a SkinnedSprite and stops at the first field that breaks a
 * rule. ReadSkinFile parses the file, then fills a local sprite in a fixed order (sprite, mesh,
 * bones, weights), because the triangles are checked against the vertices already read and the
 * weights against the vertex and bone counts. The small readers report a bad value through
 * FailField together with the field's path inside the file. ReadSkinFile is where that failure is
 * caught and joined with the file's name into the one-line error.
 */
#include "tools/formats/SkinFileReader.h"

#include <cfloat>
#include <cmath>

#include "tools/formats/JsonFile.h"

namespace bbw::tool {

namespace {

// The range is tested while the number is still a double, since converting one beyond the float
// range is undefined: 1e39 is a finite double but lies above FLT_MAX (about 3.4e38), so it is
// refused.
float ReadCoordinate(const OrderedJson& value, const std::string& field) {
  const double number = ReadFiniteNumber(value, field);
  if (std::fabs(number) > FLT_MAX)
    FailField(field, "expected a number in single precision, got " + value.dump());
  return static_cast<float>(number);
}

Point2 ReadPoint(const OrderedJson& value, const std::string& field) {
  if (!value.is_array() || value.size() != 2)
    FailField(field, "expected an [x, y] pair, got " + DescribeJson(value));
  return {ReadCoordinate(value[0], FieldItem(field, 0)), ReadCoordinate(value[1], FieldItem(field, 1))};
}

// The result refers into the parsed document, so it is valid only while the root lives. A key that
// is present with a null value counts as found; the caller judges the type. Callers check that
// `object` is an object first, or a wrong type would be reported as a missing field.
const OrderedJson& Required(const OrderedJson& object, const std::string& key,
                            const std::string& objectField) {
  const auto found = object.find(key);
  if (found == object.end()) FailField(FieldMember(objectField, key), "missing field");
  return *found;
}

int32_t ReadSide(const OrderedJson& value, const std::string& field) {
  // The type test has to come first: 256.0 is a floating-point number to the parser and is
  // refused, and the get calls after it then work on an integer.
  if (!value.is_number_integer() || value.get<int64_t>() < 1 ||
      value.get<int64_t>() > largestSpriteSide)
    FailField(field, "expected a whole number of pixels from 1 to " +
                         std::to_string(largestSpriteSide) + ", got " + DescribeJson(value));
  return static_cast<int32_t>(value.get<int64_t>());
}

void ReadSprite(const OrderedJson& root, SpriteMesh& mesh) {
  const OrderedJson& sprite = Required(root, "sprite", "");
  RequireObject(sprite, "sprite");
  mesh.imagePath = ReadString(Required(sprite, "path", "sprite"), "sprite.path");
  mesh.imageWidth = ReadSide(Required(sprite, "width", "sprite"), "sprite.width");
  mesh.imageHeight = ReadSide(Required(sprite, "height", "sprite"), "sprite.height");
}

void ReadMesh(const OrderedJson& root, SpriteMesh& mesh) {
  const OrderedJson& vertices = Required(root, "vertices", "");
  RequireArray(vertices, "vertices");
  for (size_t v = 0; v < vertices.size(); ++v)
    mesh.vertices.push_back(ReadPoint(vertices[v], FieldItem("vertices", v)));

  const OrderedJson& indices = Required(root, "indices", "");
  RequireArray(indices, "indices");
  // Checked before any index is read, so that the flat list always splits into whole triangles: 7
  // entries are refused, 6 give two triangles.
  if (indices.size() % 3 != 0)
    FailField("indices", std::to_string(indices.size()) +
                             " entries, expected a multiple of 3 (three per triangle)");
  for (size_t i = 0; i < indices.size(); ++i)
    mesh.triangles.push_back(ReadIndex(indices[i], FieldItem("indices", i), mesh.vertices.size()));

  const OrderedJson& outlines = Required(root, "outlines", "");
  RequireArray(outlines, "outlines");
  // `next` is the first vertex that no outline has claimed yet. Each loop must start there and
  // moves it on by its count, so the loops cover the vertices from 0 without gaps or overlaps.
  int32_t next = 0;
  bool holes = false;
  for (size_t l = 0; l < outlines.size(); ++l) {
    const std::string field = FieldItem("outlines", l);
    const OrderedJson& item = outlines[l];
    RequireObject(item, field);
    OutlineLoop loop;
    const OrderedJson& first = Required(item, "first", field);
    const OrderedJson& count = Required(item, "count", field);
    if (!first.is_number_integer() || first.get<int64_t>() != next)
      FailField(FieldMember(field, "first"), "expected " + std::to_string(next) +
                                                 " (the outlines run one after the other), got " +
                                                 DescribeJson(first));
    // The upper bound keeps `next` within the vertex list: with 10 vertices and 7 already claimed,
    // a count may be 1, 2 or 3. An empty loop is refused too, so code that takes an index modulo
    // the count does not divide by zero.
    if (!count.is_number_integer() || count.get<int64_t>() < 1 ||
        count.get<int64_t>() > static_cast<int64_t>(mesh.vertices.size()) - next)
      FailField(FieldMember(field, "count"),
                "expected from 1 to the " + std::to_string(mesh.vertices.size() - next) +
                    " vertices left, got " + DescribeJson(count));
    loop.first = next;
    loop.count = static_cast<int32_t>(count.get<int64_t>());
    const OrderedJson& part = Required(item, "part", field);
    if (!part.is_number_integer() || part.get<int64_t>() < 0 || part.get<int64_t>() > INT32_MAX)
      FailField(FieldMember(field, "part"), "expected a part number from 0, got " + DescribeJson(part));
    loop.part = static_cast<int32_t>(part.get<int64_t>());
    const OrderedJson& hole = Required(item, "hole", field);
    if (!hole.is_boolean())
      FailField(FieldMember(field, "hole"), "expected true or false, got " + DescribeJson(hole));
    loop.hole = hole.get<bool>();
    // Outer outlines must form one unbroken run at the front, because a single number,
    // outerOutlineVertexCount, describes them.
    if (holes && !loop.hole)
      FailField(field, "an outer outline after a hole's (outer outlines come first)");
    holes = holes || loop.hole;
    next += loop.count;
    // Holes move `next` but not this count. An outer loop of 40 vertices followed by a hole of 12
    // leaves outerOutlineVertexCount at 40 and outlineVertexCount at 52; vertices from 52 on
    // belong to no loop.
    if (!loop.hole) mesh.outerOutlineVertexCount = next;
    mesh.loops.push_back(loop);
  }
  mesh.outlineVertexCount = next;
}

void ReadBones(const OrderedJson& root, std::vector<SkinBone>& bones) {
  const OrderedJson& list = Required(root, "bones", "");
  RequireArray(list, "bones");
  if (list.empty()) FailField("bones", "no bones: the weights need at least one");
  for (size_t b = 0; b < list.size(); ++b) {
    const std::string field = FieldItem("bones", b);
    const OrderedJson& item = list[b];
    RequireObject(item, field);
    SkinBone bone;
    bone.name = ReadString(Required(item, "name", field), FieldMember(field, "name"));
    // Names must be unique because the file refers to parents by name; two bones of one name would
    // make the parent lookup below ambiguous.
    for (const SkinBone& other : bones)
      if (other.name == bone.name)
        FailField(FieldMember(field, "name"), "a second bone named \"" + bone.name + "\"");
    const OrderedJson& parent = Required(item, "parent", field);
    if (!parent.is_null()) {
      const std::string& name = ReadString(parent, FieldMember(field, "parent"));
      // Only the bones already read are searched, and the current one is not among them yet. A
      // bone can therefore not be its own parent, no cycle can arise, and every parent index is
      // smaller than its child's, which lets later code walk the list once from front to back.
      for (size_t p = 0; p < bones.size(); ++p)
        if (bones[p].name == name) bone.parent = static_cast<int32_t>(p);
      if (bone.parent < 0)
        FailField(FieldMember(field, "parent"),
                  "unknown parent \"" + name + "\": no bone of that name comes before this one");
    }
    bone.start = ReadPoint(Required(item, "start", field), FieldMember(field, "start"));
    bone.end = ReadPoint(Required(item, "end", field), FieldMember(field, "end"));
    bones.push_back(std::move(bone));
  }
}

void ReadWeights(const OrderedJson& root, size_t vertexCount, size_t boneCount,
                 std::vector<BoneWeightRecord>& weights) {
  const OrderedJson& list = Required(root, "weights", "");
  RequireArray(list, "weights");
  // Records are matched to vertices by position alone, record 5 belonging to vertex 5, so a list
  // of another length cannot be assigned.
  if (list.size() != vertexCount)
    FailField("weights", std::to_string(list.size()) + " records for " +
                             std::to_string(vertexCount) + " vertices (one per vertex)");
  for (size_t r = 0; r < list.size(); ++r) {
    const std::string field = FieldItem("weights", r);
    RequireObject(list[r], field);
    const OrderedJson& bones = Required(list[r], "bones", field);
    const OrderedJson& values = Required(list[r], "weights", field);
    if (!bones.is_array() || bones.size() != 4)
      FailField(FieldMember(field, "bones"), "expected 4 bone indices, got " + DescribeJson(bones));
    if (!values.is_array() || values.size() != 4)
      FailField(FieldMember(field, "weights"), "expected 4 weights, got " + DescribeJson(values));
    BoneWeightRecord record{};
    for (int k = 0; k < 4; ++k) {
      // All four slots are checked, also those with weight 0, so an unused slot still has to name
      // an existing bone; bone 0 with weight 0.0 will do.
      record.boneIndex[k] = ReadIndex(bones[k], FieldItem(FieldMember(field, "bones"), k), boneCount);
      record.weight[k] = ReadCoordinate(values[k], FieldItem(FieldMember(field, "weights"), k));
    }
    weights.push_back(record);
  }
}

}  // namespace

bool ReadSkinFile(const std::string& path, SkinnedSprite& sprite, std::string& error) {
  std::string text;
  OrderedJson root;
  if (!ReadTextFile(path, text, error) || !ParseJsonText(text, path, root, error)) return false;
  // The fields go into a local sprite that is moved to the caller's only after the last check, so
  // a failure leaves `sprite` as it was.
  SkinnedSprite read;
  try {
    if (!root.is_object())
      FailField("", "not a skin result file: expected a JSON object, got " + DescribeJson(root));
    ReadSprite(root, read.mesh);
    ReadMesh(root, read.mesh);
    ReadBones(root, read.bones);
    ReadWeights(root, read.mesh.vertices.size(), read.bones.size(), read.weights);
  } catch (const JsonFieldError& failure) {
    error = FieldMessage(path, failure);
    return false;
  }
  sprite = std::move(read);
  return true;
}

}  // namespace bbw::tool
