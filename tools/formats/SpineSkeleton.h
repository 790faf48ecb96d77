// Reading a skeleton in Spine's JSON format: its bones in their setup pose, its slots and the
// attachments of its skins, with the bones' world transforms computed (see
// SpineWorldTransforms.h). The file's text and its parsed form (keys in the file's order) are
// kept, so that a writer can put one attachment back in its place and leave the rest untouched.
//
// What is read, in the format's words (every other field is kept as it is and not looked at):
//   bones: name, parent (a bone before this one), length, x, y, rotation, scaleX, scaleY, shearX,
//          shearY, and the inherit mode ("inherit", or "transform" in files before 4.2)
//   slots: name, bone, attachment
//   skins: an array of {"name", "attachments": {SLOT: {NAME: attachment}}} (3.8 and later) or an
//          object {SKIN: {SLOT: {NAME: attachment}}} (before 3.8); an attachment's "type"
//          defaults to "region".
// Coordinates are the skeleton's: y up, angles in degrees counterclockwise.
//
// Failure modes: a file that cannot be read, is not JSON, is not a skeleton (no "bones" array of
// objects), has a bone without a name or with an unknown parent, a slot on an unknown bone, or a
// skin entry for an unknown slot gets one message naming the file and the field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/formats/Affine2.h"
#include "tools/formats/JsonFile.h"
#include "tools/formats/JsonSpan.h"

namespace bbw::tool {

// How a bone takes on its parent's world transform (the format's "inherit" values).
enum class SpineInherit { Normal, OnlyTranslation, NoRotationOrReflection, NoScale, NoScaleOrReflection };

struct SpineBone {
  std::string name;
  int32_t parent = -1;  // an earlier bone, or -1
  double length = 0.0;
  double x = 0.0, y = 0.0, rotation = 0.0;
  double scaleX = 1.0, scaleY = 1.0, shearX = 0.0, shearY = 0.0;
  SpineInherit inherit = SpineInherit::Normal;
  Affine2 world;  // the setup pose's world transform, from SpineWorldTransforms
};

struct SpineSlot {
  std::string name;
  int32_t bone = 0;
};

// One attachment of one skin, where it stands in the file.
struct SpineAttachment {
  std::string skin;
  int32_t slot = 0;
  std::string name;  // its key in the skin
  std::string type;  // "region", "mesh", ...
  std::vector<JsonPathStep> jsonPath;
};

struct SpineSkeleton {
  std::string path;  // as the user named it
  std::string text;
  OrderedJson root;
  std::vector<SpineBone> bones;
  std::vector<SpineSlot> slots;
  std::vector<SpineAttachment> attachments;  // every skin's, in file order
};

// Reads and checks the skeleton at `path` and computes its bones' world transforms. Returns
// false with a one-line `error` naming the file and the field.
bool ReadSpineSkeleton(const std::string& path, SpineSkeleton& skeleton, std::string& error);

// The same from text already read; `name` is the file name for messages.
bool ParseSpineSkeleton(const std::string& text, const std::string& name, SpineSkeleton& skeleton,
                        std::string& error);

// The attachment's JSON object in `skeleton.root`.
const OrderedJson& AttachmentJson(const SpineSkeleton& skeleton, const SpineAttachment& attachment);

// The attachment as a field in messages: "skins[0].attachments.arm.arm".
std::string AttachmentField(const SpineAttachment& attachment);

}  // namespace bbw::tool
