#include "tools/JobFile.h"

#include <limits>
#include <nlohmann/json.hpp>

#include "tools/JsonInputFile.h"

namespace bbw::tool {

namespace {

using nlohmann::json;

std::string Item(const std::string& field, size_t index) {
  return field + "[" + std::to_string(index) + "]";
}

// The 32-bit signed counts of the job record bound every array.
void RequireCount(const json& array, const std::string& field) {
  if (array.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    Fail(field, std::to_string(array.size()) + " entries, more than a 32-bit count can hold");
}

int32_t ReadInt32(const json& value, const std::string& field) {
  if (value.is_number_float()) Fail(field, "expected an integer, got " + value.dump());
  if (!value.is_number_integer()) Fail(field, "expected an integer, got " + Described(value));
  const bool fits = value.is_number_unsigned()
                        ? value.get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                        : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                              value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
  if (!fits) Fail(field, "expected a 32-bit signed integer, got " + value.dump());
  return static_cast<int32_t>(value.get<int64_t>());
}

void RequireArray(const json& value, const std::string& field, const char* expected) {
  if (!value.is_array())
    Fail(field, std::string("expected ") + expected + ", got " + Described(value));
  RequireCount(value, field);
}

std::vector<Point2> ReadPoints(const json& value, const std::string& field) {
  RequireArray(value, field, "an array of [x, y] pairs");
  std::vector<Point2> points;
  points.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const json& pair = value[i];
    const std::string item = Item(field, i);
    if (!pair.is_array() || pair.size() != 2)
      Fail(item,
           "expected an [x, y] pair, got " +
               (pair.is_array() ? "an array of " + std::to_string(pair.size()) : Described(pair)));
    points.push_back(
        {ReadCoordinate(pair[0], Item(item, 0)), ReadCoordinate(pair[1], Item(item, 1))});
  }
  return points;
}

std::vector<int32_t> ReadIndices(const json& value, const std::string& field) {
  RequireArray(value, field, "a flat array of vertex indices");
  std::vector<int32_t> indices;
  indices.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) indices.push_back(ReadInt32(value[i], Item(field, i)));
  if (indices.size() % 3 != 0)
    Fail(field, std::to_string(indices.size()) +
                    " entries, expected a multiple of 3 (three per triangle)");
  return indices;
}

std::vector<BoneEdge> ReadBones(const json& value, const std::string& field) {
  RequireArray(value, field, "an array of [start, end] pairs");
  std::vector<BoneEdge> bones;
  bones.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    const json& pair = value[i];
    const std::string item = Item(field, i);
    if (!pair.is_array() || pair.size() != 2)
      Fail(item,
           "expected a [start, end] pair of control point indices, got " +
               (pair.is_array() ? "an array of " + std::to_string(pair.size()) : Described(pair)));
    bones.push_back({ReadInt32(pair[0], Item(item, 0)), ReadInt32(pair[1], Item(item, 1))});
  }
  return bones;
}

int32_t ReadFlag(const json& value, const std::string& field) {
  if (value.is_boolean()) return value.get<bool>() ? 1 : 0;
  if (value.is_number_integer()) return ReadInt32(value, field);
  Fail(field, "expected true, false or an integer, got " + Described(value));
}

const char* const requiredFields[] = {"vertices", "indices", "controlPoints", "bones"};
const char* const optionalFields[] = {"samplesPerBone", "solverOption", "suppressInternalError",
                                      "uvs"};

void ReadJob(const json& root, host::JobInput& job) {
  if (!root.is_object())
    Fail("", "expected a JSON object with the job's fields, got " + Described(root));
  // An unknown field is most often a misspelt one, whose value would silently be lost.
  for (const auto& [key, value] : root.items()) {
    bool known = false;
    for (const char* field : requiredFields) known = known || key == field;
    for (const char* field : optionalFields) known = known || key == field;
    if (!known)
      Fail(key,
           "unknown field (the fields are vertices, indices, controlPoints, bones, "
           "samplesPerBone, solverOption, suppressInternalError, uvs)");
  }
  for (const char* field : requiredFields)
    if (!root.contains(field)) Fail(field, "missing field");

  job.vertices = ReadPoints(root["vertices"], "vertices");
  job.indices = ReadIndices(root["indices"], "indices");
  job.controlPoints = ReadPoints(root["controlPoints"], "controlPoints");
  job.bones = ReadBones(root["bones"], "bones");
  job.samplesPerBone = root.contains("samplesPerBone")
                           ? ReadInt32(root["samplesPerBone"], "samplesPerBone")
                           : defaultSamplesPerBone;
  job.solverOption =
      root.contains("solverOption") ? ReadInt32(root["solverOption"], "solverOption") : 0;
  job.suppressInternalError = root.contains("suppressInternalError")
                                  ? ReadFlag(root["suppressInternalError"], "suppressInternalError")
                                  : 0;
  // Texture coordinates are for the formats that draw the mesh; the job does not use them, but a
  // damaged list still makes the file a bad one.
  if (root.contains("uvs")) ReadPoints(root["uvs"], "uvs");
}

}  // namespace

bool ReadJobFile(const std::string& path, host::JobInput& job, std::string& error) {
  host::JobInput read;
  if (!ReadJsonInputFile(path, [&](const json& root) { ReadJob(root, read); }, error)) return false;
  job = std::move(read);
  return true;
}

}  // namespace bbw::tool
