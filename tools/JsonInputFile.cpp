#include "tools/JsonInputFile.h"

#include <cfloat>
#include <cmath>

namespace bbw::tool {

namespace {

using nlohmann::json;

// The tool's own input files other than job files are small: a bones file of thousands of bones
// is a few hundred kilobytes.
constexpr int64_t inputFileByteLimit = int64_t{64} << 20;

}  // namespace

void Fail(const std::string& field, const std::string& problem) {
  throw FieldError{field, problem};
}

float ReadCoordinate(const json& value, const std::string& field) {
  if (!value.is_number()) Fail(field, "expected a number, got " + Described(value));
  const double number = value.get<double>();
  // The parser refuses infinities already; a double beyond the float range would become one.
  // A value built by a caller may hold NaN or an infinity, which dump() would show as null.
  if (!std::isfinite(number) || std::fabs(number) > FLT_MAX)
    Fail(field, "expected a finite number in single precision, got " +
                    (std::isfinite(number) ? value.dump() : std::to_string(number)));
  return static_cast<float>(number);
}

bool ParseJsonInput(const std::string& text, const std::string& name,
                    const std::function<void(const json&)>& read, std::string& error) {
  json root;
  DocumentEvents<json> events(root);
  if (!ParseJsonEvents(text, name, events, error)) return false;
  try {
    read(root);
    return true;
  } catch (const FieldError& failure) {
    error = name + ": " + (failure.field.empty() ? "" : failure.field + ": ") + failure.problem;
    return false;
  }
}

bool ReadJsonInputText(const std::string& path, std::string& text, std::string& error) {
  return ReadInputText(path, inputFileByteLimit, nullptr, text, error);
}

bool ReadJsonInputFile(const std::string& path, const std::function<void(const json&)>& read,
                       std::string& error) {
  std::string text;
  return ReadJsonInputText(path, text, error) &&
         ParseJsonInput(text, InputName(path), read, error);
}

}  // namespace bbw::tool
