// Reading Godot's text resource syntax (.tscn), as far as the scene reader needs it: the
// headings ([gd_scene ...], [ext_resource ...], [node ...]) with their attributes, and each
// heading's "key = value" lines. Values are numbers, strings, true/false/null, arrays [...],
// dictionaries {...} and constructor calls such as Vector2(1, 2), PackedFloat32Array(...),
// NodePath("a/b") or ExtResource("1"); both Godot 3's and Godot 4's spellings read.
//
// Failure modes: text that breaks this grammar gets "NAME:LINE: ..." naming what was expected.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace bbw::tool {

struct GodotValue {
  enum class Kind { Number, String, Bool, Null, Array, Dictionary, Call };
  Kind kind = Kind::Null;
  double number = 0.0;
  std::string text;                // a string's value, or a call's name
  std::vector<GodotValue> items;   // an array's items, a call's arguments, a dictionary's keys
                                   // and values one after the other
};

struct GodotSection {
  std::string heading;                          // "node", "ext_resource", ...
  std::map<std::string, GodotValue> attributes; // in the heading: name="...", type="..."
  std::map<std::string, GodotValue> properties; // the lines below it
  int line = 0;
};

bool ParseGodotText(const std::string& text, const std::string& name,
                    std::vector<GodotSection>& sections, std::string& error);

}  // namespace bbw::tool
