// Reading a bones file: the skeleton of a sprite, in the sprite's pixels (x right, y down, the
// origin at the image's top-left corner).
//
//   {
//     "bones": [
//       {"name": "torso", "start": [x, y], "end": [x, y]},
//       {"name": "arm", "parent": "torso", "start": [x, y], "end": [x, y]},
//       ...
//     ]
//   }
//
// Every bone has a name of its own (a non-empty string) and two finite points in single
// precision; `parent`, optional, names another bone (null is the same as leaving it out). A bone
// whose start and end coincide is a point handle. Parents may be listed after their children;
// the bones come back ordered so that every parent comes before its children, in the file's
// order otherwise, so that SkinBone::parent is always a lower index.
//
// A file that is not a bones file gets one message that names the file, the field and its
// position, as for job files: "bones.json: bones[2].parent: no bone is named \"hand\"",
// "bones.json:3:14: invalid JSON: ...".
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/SkinnedSprite.h"

namespace bbw::tool {

// Reads the bones file at `path`. Returns false, with `error` holding one line, when the file
// cannot be read or is not a bones file.
bool ReadBonesFile(const std::string& path, std::vector<SkinBone>& bones, std::string& error);

// The same for the text of a bones file read elsewhere (ReadJsonInputText), named `name` in
// messages.
bool ParseBonesText(const std::string& text, const std::string& name,
                    std::vector<SkinBone>& bones, std::string& error);

// The bones file's "bones" array alone, as a caller builds it: the same checks and order, with
// messages that start at the array ("bones[2].parent: no bone is named \"hand\"").
bool ReadBonesList(const nlohmann::json& list, std::vector<SkinBone>& bones, std::string& error);

}  // namespace bbw::tool
