// Reading the tool's own small JSON input files (bones files) as a document, within a byte limit
// and as strictly as job files (tools/JsonInput.h), so that a bad file gets one message that
// names the file, and the field or the position:
//
//   bones.json:4:7: invalid JSON: syntax error while parsing array - unexpected number literal; ...
//   bones.json: bones[3].start[1]: expected a number, got a string
//   bones.json: bones[2].parent: no bone is named "hand"
//
// A reader of one format walks the parsed value and throws FieldError (through Fail) at the first
// field that is not what the format wants; ReadJsonInputFile turns that into the message.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/JsonInput.h"

namespace bbw::tool {

// A problem with one field of the file; `field` is empty for the file as a whole.
struct FieldError {
  std::string field;
  std::string problem;
};

[[noreturn]] void Fail(const std::string& field, const std::string& problem);

// A coordinate: a finite number within single precision.
float ReadCoordinate(const nlohmann::json& value, const std::string& field);

// Parses `text`, named `name` in messages, and hands the value to `read`. Returns false with one
// line in `error` when the text is not JSON or `read` throws a FieldError.
bool ParseJsonInput(const std::string& text, const std::string& name,
                    const std::function<void(const nlohmann::json&)>& read, std::string& error);

// Reads the file at `path` (a regular file of at most 64 MiB, or "-" for standard input) and
// parses it as ParseJsonInput does; a file that cannot be read gets "path: cannot open: ...",
// "path: cannot read: is a folder" and the like.
bool ReadJsonInputFile(const std::string& path,
                       const std::function<void(const nlohmann::json&)>& read, std::string& error);

// The reading half of ReadJsonInputFile alone: the text of the file at `path`, within the same
// limit, for callers that tell a file that cannot be read from one that is not what it should be.
bool ReadJsonInputText(const std::string& path, std::string& text, std::string& error);

}  // namespace bbw::tool
