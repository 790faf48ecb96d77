// Reading the JSON files of the formats (the skin result file, skeletons) as job files are read
// (tools/JsonInput.h): a regular file or standard input within a byte limit, parsed strictly
// (no NUL byte, no key twice in an object, nothing after the value) with line and column in every
// syntax error, and one-line messages that name the field.
//
// Objects keep the file's key order (nlohmann's ordered JSON), so that a skeleton can be written
// back with its own order.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace bbw::tool {

using OrderedJson = nlohmann::ordered_json;

// Reads the whole file (at most 1 GiB). Returns false with `error` naming the file when it cannot.
bool ReadTextFile(const std::string& path, std::string& text, std::string& error);

// Parses `text` strictly. Returns false with "NAME:LINE:COLUMN: ..." when it is not JSON or
// breaks one of the strict rules.
bool ParseJsonText(const std::string& text, const std::string& name, OrderedJson& root,
                   std::string& error);

// A problem with one field; readers throw it and turn it into "NAME: FIELD: PROBLEM" at the top.
struct JsonFieldError {
  std::string field;
  std::string problem;
};

[[noreturn]] void FailField(const std::string& field, const std::string& problem);

// "NAME: FIELD: PROBLEM", or "NAME: PROBLEM" for the file as a whole.
std::string FieldMessage(const std::string& name, const JsonFieldError& failure);

// What a value is, for messages: "a string", "an array", "null", or the number itself.
std::string DescribeJson(const OrderedJson& value);

std::string FieldItem(const std::string& field, size_t index);              // "bones[3]"
std::string FieldMember(const std::string& field, const std::string& key);  // "bones[3].x"

void RequireObject(const OrderedJson& value, const std::string& field);
void RequireArray(const OrderedJson& value, const std::string& field);
double ReadFiniteNumber(const OrderedJson& value, const std::string& field);
const std::string& ReadString(const OrderedJson& value, const std::string& field);
// An integer index in [0, count).
int32_t ReadIndex(const OrderedJson& value, const std::string& field, size_t count);

// The number under `key` of `object`, or `fallback` when the key is absent.
double OptionalNumber(const OrderedJson& object, const std::string& key, double fallback,
                      const std::string& objectField);

}  // namespace bbw::tool
