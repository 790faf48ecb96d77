#include "tools/BonesFile.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>

namespace bbw::tool {

namespace {

using nlohmann::json;

// The JSON text reading below keeps to what tools/JobFile.cpp does, so that both can move onto
// one shared reader together.

// A problem with one field of the file; `field` is empty for the file as a whole.
struct FieldError {
  std::string field;
  std::string problem;
};

[[noreturn]] void Fail(const std::string& field, const std::string& problem) {
  throw FieldError{field, problem};
}

// The DOM parser with the position of a syntax error kept, for the line and column.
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

// The parser's message without its own prefix and position.
std::string ParseReason(std::string reason) {
  const size_t bracket = reason.find("] ");
  if (reason.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
    reason.erase(0, bracket + 2);
  if (reason.rfind("parse error", 0) == 0) {
    const size_t colon = reason.find(": ");
    if (colon != std::string::npos) reason.erase(0, colon + 2);
  }
  return reason;
}

// "NAME:LINE:COLUMN" for the character at `position` (counted from 1).
std::string TextPosition(const std::string& text, const std::string& name, std::size_t position) {
  const size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  size_t line = 1, lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return name + ":" + std::to_string(line) + ":" + std::to_string(at - lineStart + 1);
}

std::string Described(const json& value) {
  if (value.is_null()) return "null";
  if (value.is_boolean()) return value.get<bool>() ? "true" : "false";
  if (value.is_string()) return "a string";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return value.dump();
}

std::string Quoted(const std::string& text) { return json(text).dump(); }

Point2 ReadPoint(const json& value, const std::string& field) {
  if (!value.is_array() || value.size() != 2)
    Fail(field, "expected an [x, y] pair, got " +
                    (value.is_array() ? "an array of " + std::to_string(value.size())
                                      : Described(value)));
  float coordinates[2];
  for (size_t i = 0; i < 2; ++i) {
    const std::string item = field + "[" + std::to_string(i) + "]";
    if (!value[i].is_number()) Fail(item, "expected a number, got " + Described(value[i]));
    const double number = value[i].get<double>();
    if (!std::isfinite(number) || std::fabs(number) > FLT_MAX)
      Fail(item, "expected a finite number in single precision, got " + value[i].dump());
    coordinates[i] = static_cast<float>(number);
  }
  return {coordinates[0], coordinates[1]};
}

struct ListedBone {
  SkinBone bone;
  std::string parentName;  // empty: none
};

ListedBone ReadBone(const json& value, const std::string& field) {
  if (!value.is_object())
    Fail(field, "expected an object with name, start and end, got " + Described(value));
  for (const auto& [key, entry] : value.items()) {
    if (key != "name" && key != "parent" && key != "start" && key != "end")
      Fail(field + "." + key, "unknown field (the fields of a bone are name, parent, start, end)");
  }
  for (const char* required : {"name", "start", "end"})
    if (!value.contains(required)) Fail(field + "." + required, "missing field");
  ListedBone listed;
  const json& name = value["name"];
  if (!name.is_string() || name.get<std::string>().empty())
    Fail(field + ".name", "expected a non-empty string, got " +
                              (name.is_string() ? "an empty one" : Described(name)));
  listed.bone.name = name.get<std::string>();
  if (value.contains("parent") && !value["parent"].is_null()) {
    const json& parent = value["parent"];
    if (!parent.is_string() || parent.get<std::string>().empty())
      Fail(field + ".parent", "expected the name of another bone or null, got " +
                                  (parent.is_string() ? "an empty string" : Described(parent)));
    listed.parentName = parent.get<std::string>();
  }
  listed.bone.start = ReadPoint(value["start"], field + ".start");
  listed.bone.end = ReadPoint(value["end"], field + ".end");
  return listed;
}

std::vector<SkinBone> ReadBones(const json& root) {
  if (!root.is_object())
    Fail("", "expected a JSON object with a \"bones\" array, got " + Described(root));
  for (const auto& [key, value] : root.items())
    if (key != "bones") Fail(key, "unknown field (a bones file has one field, bones)");
  if (!root.contains("bones")) Fail("bones", "missing field");
  const json& list = root["bones"];
  if (!list.is_array()) Fail("bones", "expected an array of bones, got " + Described(list));
  if (list.empty()) Fail("bones", "expected at least one bone, got an empty array");
  // The job record counts bones in 32 bits.
  if (list.size() > static_cast<size_t>(INT32_MAX))
    Fail("bones", std::to_string(list.size()) + " entries, more than a 32-bit count can hold");

  std::vector<ListedBone> listed;
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string field = "bones[" + std::to_string(i) + "]";
    listed.push_back(ReadBone(list[i], field));
    const auto [at, added] = byName.emplace(listed.back().bone.name, i);
    if (!added)
      Fail(field + ".name", Quoted(listed.back().bone.name) + " is the name of bones[" +
                                std::to_string(at->second) + "] too");
  }
  std::vector<int64_t> parentOf(listed.size(), -1);
  for (size_t i = 0; i < listed.size(); ++i) {
    if (listed[i].parentName.empty()) continue;
    const auto found = byName.find(listed[i].parentName);
    const std::string field = "bones[" + std::to_string(i) + "].parent";
    if (found == byName.end()) Fail(field, "no bone is named " + Quoted(listed[i].parentName));
    parentOf[i] = static_cast<int64_t>(found->second);
  }
  // A cycle is reported from its first bone in the file, with the names around it.
  for (size_t i = 0; i < listed.size(); ++i) {
    std::vector<char> onPath(listed.size(), 0);
    std::string path = Quoted(listed[i].bone.name);
    for (int64_t at = parentOf[i]; at >= 0; at = parentOf[at]) {
      path += " -> " + Quoted(listed[at].bone.name);
      if (static_cast<size_t>(at) == i)
        Fail("bones[" + std::to_string(i) + "].parent",
             "the parents form a cycle: " + path + "; a skeleton is a tree");
      if (onPath[at]) break;  // a cycle further up, reported from its own first bone
      onPath[at] = 1;
    }
  }

  // Parents first, otherwise in the file's order.
  std::vector<int32_t> placed(listed.size(), -1);
  std::vector<SkinBone> bones;
  while (bones.size() < listed.size()) {
    for (size_t i = 0; i < listed.size(); ++i) {
      if (placed[i] >= 0 || (parentOf[i] >= 0 && placed[parentOf[i]] < 0)) continue;
      placed[i] = static_cast<int32_t>(bones.size());
      SkinBone bone = listed[i].bone;
      bone.parent = parentOf[i] >= 0 ? placed[parentOf[i]] : -1;
      bones.push_back(std::move(bone));
    }
  }
  return bones;
}

}  // namespace

bool ReadBonesFile(const std::string& path, std::vector<SkinBone>& bones, std::string& error) {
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
  std::ostringstream read;
  read << file.rdbuf();
  if (file.bad()) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  const std::string text = read.str();
  json root;
  LocatingParser parser(root, false);
  json::sax_parse(text, &parser);
  if (parser.failed) {
    error = TextPosition(text, path, parser.errorPosition) +
            ": invalid JSON: " + ParseReason(parser.errorText);
    return false;
  }
  try {
    bones = ReadBones(root);
    return true;
  } catch (const FieldError& failure) {
    error = path + ": " + (failure.field.empty() ? "" : failure.field + ": ") + failure.problem;
    return false;
  }
}

}  // namespace bbw::tool
