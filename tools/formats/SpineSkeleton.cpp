/*
 * Turns skeleton text into bones, slots and attachments that refer to each other by index, and
 * finds an attachment's JSON value again from its stored path. ParseSpineSkeleton drives the work:
 * it parses the text, then reads bones, slots and skins in that order, because each step resolves
 * names against the lists before it, and last computes the world transforms. The readers report a
 * bad field by throwing JsonFieldError, which ParseSpineSkeleton turns into a message.
 * AttachmentJson and AttachmentField walk the path that ReadSkinAttachments recorded.
 */
#include "tools/formats/SpineSkeleton.h"

#include <map>

#include "tools/formats/SpineWorldTransforms.h"

namespace bbw::tool {

namespace {

// The names must match exactly, case included. An unknown mode is refused rather than read as
// normal, since a wrong mode would misplace the bone and could misplace its descendants too.
// FailField leaves by exception, so no return follows it.
SpineInherit ReadInherit(const OrderedJson& value, const std::string& field) {
  const std::string& mode = ReadString(value, field);
  if (mode == "normal") return SpineInherit::Normal;
  if (mode == "onlyTranslation") return SpineInherit::OnlyTranslation;
  if (mode == "noRotationOrReflection") return SpineInherit::NoRotationOrReflection;
  if (mode == "noScale") return SpineInherit::NoScale;
  if (mode == "noScaleOrReflection") return SpineInherit::NoScaleOrReflection;
  FailField(field, "unknown inherit mode \"" + mode +
                       "\" (the modes are normal, onlyTranslation, noRotationOrReflection, "
                       "noScale, noScaleOrReflection)");
}

// Relies on ParseSpineSkeleton having checked that "bones" is an array. The map from name to index
// serves both the duplicate check and the parent lookup.
void ReadBones(const OrderedJson& root, std::vector<SpineBone>& bones) {
  const OrderedJson& list = root["bones"];
  std::map<std::string, int32_t> byName;
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string field = FieldItem("bones", i);
    const OrderedJson& item = list[i];
    RequireObject(item, field);
    if (!item.contains("name")) FailField(field, "a bone needs a name");
    SpineBone bone;
    bone.name = ReadString(item["name"], FieldMember(field, "name"));
    // Parents and slots refer to bones by name, so a second bone of the same name would make those
    // references ambiguous.
    if (byName.count(bone.name) != 0)
      FailField(FieldMember(field, "name"), "a second bone named \"" + bone.name + "\"");
    if (item.contains("parent")) {
      const std::string& parent = ReadString(item["parent"], FieldMember(field, "parent"));
      // The map holds only the bones before this one, so a parent that comes later, or a bone
      // naming itself, is refused. That gives every stored parent index a value below the bone's
      // own, which the single pass over the bones in ComputeSpineWorldTransforms needs.
      const auto found = byName.find(parent);
      if (found == byName.end())
        FailField(FieldMember(field, "parent"),
                  "unknown parent \"" + parent +
                      "\": no bone of that name comes before this one (parents come first)");
      bone.parent = found->second;
    }
    bone.length = OptionalNumber(item, "length", 0.0, field);
    bone.x = OptionalNumber(item, "x", 0.0, field);
    bone.y = OptionalNumber(item, "y", 0.0, field);
    bone.rotation = OptionalNumber(item, "rotation", 0.0, field);
    bone.scaleX = OptionalNumber(item, "scaleX", 1.0, field);
    bone.scaleY = OptionalNumber(item, "scaleY", 1.0, field);
    bone.shearX = OptionalNumber(item, "shearX", 0.0, field);
    bone.shearY = OptionalNumber(item, "shearY", 0.0, field);
    // Spine 4.2 calls it "inherit"; earlier versions "transform".
    if (item.contains("inherit")) {
      bone.inherit = ReadInherit(item["inherit"], FieldMember(field, "inherit"));
    } else if (item.contains("transform")) {
      bone.inherit = ReadInherit(item["transform"], FieldMember(field, "transform"));
    }
    // The size before the push is the index the bone is about to get. This has to come before the
    // move, which may empty bone.name.
    byName[bone.name] = static_cast<int32_t>(bones.size());
    bones.push_back(std::move(bone));
  }
}

void ReadSlots(const OrderedJson& root, const std::vector<SpineBone>& bones,
               std::vector<SpineSlot>& slots) {
  // A skeleton without slots is accepted here, but an entry for a slot in one of its skins then
  // fails in ReadSkinAttachments.
  if (!root.contains("slots")) return;
  const OrderedJson& list = root["slots"];
  RequireArray(list, "slots");
  for (size_t i = 0; i < list.size(); ++i) {
    const std::string field = FieldItem("slots", i);
    const OrderedJson& item = list[i];
    RequireObject(item, field);
    if (!item.contains("name") || !item.contains("bone"))
      FailField(field, "a slot needs a name and a bone");
    SpineSlot slot;
    slot.name = ReadString(item["name"], FieldMember(field, "name"));
    const std::string& bone = ReadString(item["bone"], FieldMember(field, "bone"));
    // Replaces the default 0, which is a valid bone index and would hide a name that was not
    // found.
    slot.bone = -1;
    for (size_t b = 0; b < bones.size(); ++b)
      if (bones[b].name == bone) slot.bone = static_cast<int32_t>(b);
    if (slot.bone < 0) FailField(FieldMember(field, "bone"), "no bone named \"" + bone + "\"");
    for (const SpineSlot& other : slots)
      if (other.name == slot.name)
        FailField(FieldMember(field, "name"), "a second slot named \"" + slot.name + "\"");
    slots.push_back(std::move(slot));
  }
}

// One skin's {SLOT: {NAME: attachment}} map.
void ReadSkinAttachments(const OrderedJson& map, const std::string& field, const std::string& skin,
                         const std::vector<JsonPathStep>& mapPath,
                         const std::vector<SpineSlot>& slots,
                         std::vector<SpineAttachment>& attachments) {
  // The slot's name is resolved before its entries are read, so even an empty entry for an unknown
  // slot is refused.
  RequireObject(map, field);
  for (const auto& [slotName, entries] : map.items()) {
    const std::string slotField = FieldMember(field, slotName);
    int32_t slot = -1;
    for (size_t s = 0; s < slots.size(); ++s)
      if (slots[s].name == slotName) slot = static_cast<int32_t>(s);
    if (slot < 0) FailField(slotField, "no slot named \"" + slotName + "\"");
    RequireObject(entries, slotField);
    for (const auto& [name, value] : entries.items()) {
      const std::string attachmentField = FieldMember(slotField, name);
      RequireObject(value, attachmentField);
      SpineAttachment attachment;
      attachment.skin = skin;
      attachment.slot = slot;
      attachment.name = name;
      attachment.type = value.contains("type")
                            ? ReadString(value["type"], FieldMember(attachmentField, "type"))
                            : "region";
      // The path is the skin's own path plus the two keys. For slot "arm" and name "left" in the
      // first skin of an array it is "skins", 0, "attachments", "arm", "left".
      attachment.jsonPath = mapPath;
      attachment.jsonPath.push_back(slotName);
      attachment.jsonPath.push_back(name);
      attachments.push_back(std::move(attachment));
    }
  }
}

// Both layouts go through ReadSkinAttachments and differ only in where the skin's name comes from
// and in the path handed on. Array positions are stored as size_t and keys as strings, which is
// how AttachmentJson tells them apart.
void ReadSkins(const OrderedJson& root, const std::vector<SpineSlot>& slots,
               std::vector<SpineAttachment>& attachments) {
  if (!root.contains("skins")) return;
  const OrderedJson& skins = root["skins"];
  if (skins.is_array()) {
    for (size_t i = 0; i < skins.size(); ++i) {
      const std::string field = FieldItem("skins", i);
      RequireObject(skins[i], field);
      const std::string name =
          skins[i].contains("name") ? ReadString(skins[i]["name"], FieldMember(field, "name"))
                                    : std::string("default");
      // A skin without attachments adds nothing and is no error.
      if (!skins[i].contains("attachments")) continue;
      ReadSkinAttachments(skins[i]["attachments"], FieldMember(field, "attachments"), name,
                          {std::string("skins"), i, std::string("attachments")}, slots,
                          attachments);
    }
  } else if (skins.is_object()) {
    // In the object form the key is the skin's name, and the slot map lies directly under it with
    // no "attachments" step.
    for (const auto& [name, map] : skins.items())
      ReadSkinAttachments(map, FieldMember("skins", name), name, {std::string("skins"), name},
                          slots, attachments);
  } else {
    FailField("skins", "expected an array of skins (or, before Spine 3.8, an object), got " +
                           DescribeJson(skins));
  }
}

}  // namespace

bool ParseSpineSkeleton(const std::string& text, const std::string& name, SpineSkeleton& skeleton,
                        std::string& error) {
  // Everything is read into a local skeleton that is moved out only at the end, so on failure the
  // caller's skeleton is left as it was.
  SpineSkeleton read;
  read.path = name;
  read.text = text;
  if (!ParseJsonText(read.text, name, read.root, error)) return false;
  try {
    if (!read.root.is_object() || !read.root.contains("bones") || !read.root["bones"].is_array())
      FailField("", "not a Spine skeleton: expected a JSON object with a \"bones\" array");
    ReadBones(read.root, read.bones);
    ReadSlots(read.root, read.bones, read.slots);
    ReadSkins(read.root, read.slots, read.attachments);
  } catch (const JsonFieldError& failure) {
    error = FieldMessage(name, failure);
    return false;
  }
  if (!ComputeSpineWorldTransforms(read.bones, error)) {
    // ComputeSpineWorldTransforms names the bone but not the file, so the file name is put in
    // front here.
    error = name + ": " + error;
    return false;
  }
  // Bones, slots and attachments are linked by indices and JSON paths, not pointers, so the links
  // survive the move.
  skeleton = std::move(read);
  return true;
}

// Parsing starts only when the file was read; whichever step fails has set the error.
bool ReadSpineSkeleton(const std::string& path, SpineSkeleton& skeleton, std::string& error) {
  std::string text;
  return ReadTextFile(path, text, error) && ParseSpineSkeleton(text, path, skeleton, error);
}

// Each step exists because the path was recorded from this same root. The attachment must
// therefore belong to this skeleton, and root must keep its structure. The returned reference
// points into root and lives no longer than it does.
const OrderedJson& AttachmentJson(const SpineSkeleton& skeleton, const SpineAttachment& attachment) {
  const OrderedJson* value = &skeleton.root;
  for (const JsonPathStep& step : attachment.jsonPath) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      value = &(*value)[*key];
    } else {
      value = &(*value)[std::get<size_t>(step)];
    }
  }
  return *value;
}

// Follows the same steps as AttachmentJson but needs no skeleton, because the path alone holds the
// keys and positions.
std::string AttachmentField(const SpineAttachment& attachment) {
  std::string field;
  for (const JsonPathStep& step : attachment.jsonPath) {
    if (const auto* key = std::get_if<std::string>(&step)) {
      field = FieldMember(field, *key);
    } else {
      field = FieldItem(field, std::get<size_t>(step));
    }
  }
  return field;
}

}  // namespace bbw::tool
