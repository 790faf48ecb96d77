#include "tools/JsonInputFile.h"

#include <cfloat>
#include <cmath>

namespace bbw::tool {

namespace {

using nlohmann::json;

// The tool's own input files other than job files are small: a bones file of thousands of bones
// is a few hundred kilobytes.
constexpr int64_t inputFileByteLimit = int64_t{64} << 20;

// Builds the document from the strict parse's events.
class DocumentEvents : public JsonEvents {
 public:
  explicit DocumentEvents(json& root) : builder_(root, false) {}

  bool null() override { return builder_.null(); }
  bool boolean(bool value) override { return builder_.boolean(value); }
  bool number_integer(number_integer_t value) override { return builder_.number_integer(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return builder_.number_unsigned(value);
  }
  bool number_float(number_float_t value, const string_t& text) override {
    return builder_.number_float(value, text);
  }
  bool string(string_t& value) override { return builder_.string(value); }
  bool binary(binary_t& value) override { return builder_.binary(value); }
  bool start_object(std::size_t count) override { return builder_.start_object(count); }
  bool key(string_t& value) override { return builder_.key(value); }
  bool end_object() override { return builder_.end_object(); }
  bool start_array(std::size_t count) override { return builder_.start_array(count); }
  bool end_array() override { return builder_.end_array(); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  nlohmann::detail::json_sax_dom_parser<json> builder_;
};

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
  DocumentEvents events(root);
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
