// Where a value stands in a JSON text: the byte range of the value reached by a path of object
// keys and array positions. The Spine writer replaces one attachment through it, so that every
// other byte of the file, its spacing and its number spellings included, stays as it was; a
// parse and re-dump would keep the values but not their spelling.
//
// The text must be valid JSON (parse it first): the scanner only follows its structure. Keys are
// compared after decoding their escapes, as a JSON reader sees them.
#pragma once

#include <cstddef>
#include <string>
#include <variant>
#include <vector>

namespace bbw::tool {

// An object key or an array position.
using JsonPathStep = std::variant<std::string, size_t>;

// Finds the value at `path`: `begin` is its first byte, `end` one past its last. Returns false
// with `error` saying which step is missing or which key is given twice (the value it would
// replace would then be ambiguous).
bool FindJsonValue(const std::string& text, const std::vector<JsonPathStep>& path, size_t& begin,
                   size_t& end, std::string& error);

}  // namespace bbw::tool
