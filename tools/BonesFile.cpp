/*
 * Turns JSON into a list of bones in which a parent precedes its children, or into a one-line
 * error. ReadBonesFile loads the text and hands it to ParseBonesText, which checks the root object
 * through ReadBones; ReadBonesList starts one level lower, at the array. Both routes meet in
 * ReadBoneArray, which reads the bones, resolves parent names to indices, refuses cycles and then
 * sorts. The checks report through Fail, and the caller's list is assigned only once reading has
 * succeeded.
 */
#include "tools/BonesFile.h"

#include <map>
#include <nlohmann/json.hpp>

#include "tools/JsonInputFile.h"

namespace bbw::tool {

namespace {

using nlohmann::json;

// Dumping as JSON adds the quotes and escapes control characters, so a name containing a line
// break still gives a one-line message.
std::string Quoted(const std::string& text) { return json(text).dump(); }

Point2 ReadPoint(const json& value, const std::string& field) {
  if (!value.is_array() || value.size() != 2)
    Fail(field, "expected an [x, y] pair, got " +
                    (value.is_array() ? "an array of " + std::to_string(value.size())
                                      : Described(value)));
  return {ReadCoordinate(value[0], field + "[0]"), ReadCoordinate(value[1], field + "[1]")};
}

// A bone as listed, with its parent still a name: the parent may come later in the array, so no
// index can be given yet.
struct ListedBone {
  SkinBone bone;
  std::string parentName;  // empty: none
};

ListedBone ReadBone(const json& value, const std::string& field) {
  if (!value.is_object())
    Fail(field, "expected an object with name, start and end, got " + Described(value));
  // Unknown fields are looked for before missing ones, so a misspelt "strat" is reported itself
  // rather than as a missing start.
  for (const auto& [key, entry] : value.items()) {
    if (key != "name" && key != "parent" && key != "start" && key != "end")
      Fail(field + "." + key, "unknown field (the fields of a bone are name, parent, start, end)");
  }
  // This must precede the lookups below, because operator[] on a const json object requires the
  // key to exist.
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
    // An empty string is refused here, which leaves an empty parentName free to mean that the bone
    // has no parent.
    if (!parent.is_string() || parent.get<std::string>().empty())
      Fail(field + ".parent", "expected the name of another bone or null, got " +
                                  (parent.is_string() ? "an empty string" : Described(parent)));
    listed.parentName = parent.get<std::string>();
  }
  listed.bone.start = ReadPoint(value["start"], field + ".start");
  listed.bone.end = ReadPoint(value["end"], field + ".end");
  return listed;
}

std::vector<SkinBone> ReadBoneArray(const json& list) {
  if (!list.is_array()) Fail("bones", "expected an array of bones, got " + Described(list));
  if (list.empty()) Fail("bones", "expected at least one bone, got an empty array");
  // The job record counts bones in 32 bits.
  if (list.size() > static_cast<size_t>(INT32_MAX))
    Fail("bones", std::to_string(list.size()) + " entries, more than a 32-bit count can hold");

  std::vector<ListedBone> listed;
  // Maps each name to its index in the file, and is complete before any parent is looked up.
  std::map<std::string, size_t> byName;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string field = "bones[" + std::to_string(i) + "]";
    listed.push_back(ReadBone(list[i], field));
    // emplace keeps an existing entry, so on a duplicate `at` points to the earlier bone: if
    // bones[1] and bones[3] are both "arm", the message is about bones[3].name and cites bones[1].
    const auto [at, added] = byName.emplace(listed.back().bone.name, i);
    if (!added)
      Fail(field + ".name", Quoted(listed.back().bone.name) + " is the name of bones[" +
                                std::to_string(at->second) + "] too");
  }
  // Indices here are positions in the file, not in the sorted result; -1 marks a bone without a
  // parent.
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
    // Marks the bones met on this walk alone. With parents a to b, b to c and c to b, the walk
    // from a meets b twice and stops without a message; the walk from b returns to its start and
    // reports "b" -> "c" -> "b". Without the marks the walk from a would never end.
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
  // Each sweep places at least one bone, which holds only because cycles were refused above; with
  // one, this loop would not end. For hand (parent arm), arm (parent torso), torso, the three
  // sweeps place torso, arm and hand in turn, with parents -1, 0 and 1.
  while (bones.size() < listed.size()) {
    for (size_t i = 0; i < listed.size(); ++i) {
      if (placed[i] >= 0 || (parentOf[i] >= 0 && placed[parentOf[i]] < 0)) continue;
      placed[i] = static_cast<int32_t>(bones.size());
      SkinBone bone = listed[i].bone;
      // The parent's file index is translated to its place in the result, already known because
      // the test above skips bones whose parent is still waiting.
      bone.parent = parentOf[i] >= 0 ? placed[parentOf[i]] : -1;
      bones.push_back(std::move(bone));
    }
  }
  return bones;
}

std::vector<SkinBone> ReadBones(const json& root) {
  if (!root.is_object())
    Fail("", "expected a JSON object with a \"bones\" array, got " + Described(root));
  for (const auto& [key, value] : root.items())
    if (key != "bones") Fail(key, "unknown field (a bones file has one field, bones)");
  if (!root.contains("bones")) Fail("bones", "missing field");
  return ReadBoneArray(root["bones"]);
}

}  // namespace

bool ReadBonesFile(const std::string& path, std::vector<SkinBone>& bones, std::string& error) {
  std::string text;
  return ReadJsonInputText(path, text, error) &&
         ParseBonesText(text, InputName(path), bones, error);
}

bool ParseBonesText(const std::string& text, const std::string& name,
                    std::vector<SkinBone>& bones, std::string& error) {
  // Filled by the callback and moved out only on success, so a failed parse leaves the caller's
  // bones as they were.
  std::vector<SkinBone> read;
  if (!ParseJsonInput(text, name, [&](const json& root) { read = ReadBones(root); }, error))
    return false;
  bones = std::move(read);
  return true;
}

// There is no file name to put in front here, so the message is just the field and the problem. A
// failure leaves `bones` unchanged, since the exception comes before the assignment.
bool ReadBonesList(const json& list, std::vector<SkinBone>& bones, std::string& error) {
  try {
    bones = ReadBoneArray(list);
    return true;
  } catch (const FieldError& failure) {
    error = failure.field + ": " + failure.problem;
    return false;
  }
}

}  // namespace bbw::tool
