#include "tools/JobFile.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

namespace bbw::tool {

namespace {

using nlohmann::json;

// A problem with one field of the file; `field` is empty for the file as a whole.
struct FieldError {
  std::string field;
  std::string problem;
};

// The DOM parser with the position of a syntax error kept, so that the message can give the
// line and column also for errors (such as a number too large for a double) whose exception
// carries no position.
struct LocatingParser : nlohmann::detail::json_sax_dom_parser<json> {
  using nlohmann::detail::json_sax_dom_parser<json>::json_sax_dom_parser;

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& exception) {
    failed = true;
    errorPosition = position;
    errorText = exception.what();
    return false;
  }

  bool failed = false;
  std::size_t errorPosition = 0;  // counts characters read, the offending one included
  std::string errorText;
};

// "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..." becomes
// "syntax error ...": the position is given separately.
std::string ParseReason(const std::string& what) {
  std::string reason = what;
  const size_t bracket = reason.find("] ");
  if (reason.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
    reason.erase(0, bracket + 2);
  if (reason.rfind("parse error", 0) == 0) {
    const size_t colon = reason.find(": ");
    if (colon != std::string::npos) reason.erase(0, colon + 2);
  }
  return reason;
}

// "NAME:LINE:COLUMN", both counted from 1, for the character at `position` (counted from 1).
std::string TextPosition(const std::string& text, const std::string& name, std::size_t position) {
  const size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return name + ":" + std::to_string(line) + ":" + std::to_string(at - lineStart + 1);
}

std::string Described(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.dump();
    default:
      return "a value of another kind";
  }
}

[[noreturn]] void Fail(const std::string& field, const std::string& problem) {
  throw FieldError{field, problem};
}

std::string Item(const std::string& field, size_t index) {
  return field + "[" + std::to_string(index) + "]";
}

// The 32-bit signed counts of the job record bound every array.
void RequireCount(const json& array, const std::string& field) {
  if (array.size() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    Fail(field, std::to_string(array.size()) + " entries, more than a 32-bit count can hold");
}

float ReadCoordinate(const json& value, const std::string& field) {
  if (!value.is_number()) Fail(field, "expected a number, got " + Described(value));
  const double number = value.get<double>();
  // The parser refuses infinities already; a double beyond the float range would become one.
  if (!std::isfinite(number) || std::fabs(number) > FLT_MAX)
    Fail(field, "expected a finite number in single precision, got " + value.dump());
  return static_cast<float>(number);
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

bool ParseJobText(const std::string& text, const std::string& name, host::JobInput& job,
                  std::string& error) {
  json root;
  LocatingParser parser(root, false);
  json::sax_parse(text, &parser);
  if (parser.failed) {
    error = TextPosition(text, name, parser.errorPosition) +
            ": invalid JSON: " + ParseReason(parser.errorText);
    return false;
  }
  try {
    host::JobInput read;
    ReadJob(root, read);
    job = std::move(read);
    return true;
  } catch (const FieldError& failure) {
    error = name + ": " + (failure.field.empty() ? "" : failure.field + ": ") + failure.problem;
    return false;
  }
}

}  // namespace

bool ReadJobFile(const std::string& path, host::JobInput& job, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": cannot read: is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  return ParseJobText(text.str(), path, job, error);
}

}  // namespace bbw::tool
