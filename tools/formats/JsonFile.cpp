#include "tools/formats/JsonFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bbw::tool {

namespace {

// The DOM parser with the position of a syntax error kept, so that every syntax error gets a
// line and column, also those whose exception carries none.
struct LocatingParser : nlohmann::detail::json_sax_dom_parser<OrderedJson> {
  using nlohmann::detail::json_sax_dom_parser<OrderedJson>::json_sax_dom_parser;

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& exception) {
    failed = true;
    errorPosition = position;
    errorText = exception.what();
    return false;
  }

  bool failed = false;
  std::size_t errorPosition = 0;  // counts characters read, the offending one included
  std::string errorText;
};

// "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..." becomes
// "syntax error ...": the position is given separately.
std::string ParseReason(const std::string& what) {
  std::string reason = what;
  const size_t bracket = reason.find("] ");
  if (reason.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
    reason.erase(0, bracket + 2);
  if (reason.rfind("parse error", 0) == 0) {
    const size_t colon = reason.find(": ");
    if (colon != std::string::npos) reason.erase(0, colon + 2);
  }
  return reason;
}

std::string TextPosition(const std::string& text, const std::string& name, std::size_t position) {
  const size_t at = std::min(position > 0 ? position - 1 : 0, text.size());
  size_t line = 1;
  size_t lineStart = 0;
  for (size_t i = 0; i < at; ++i) {
    if (text[i] == '\n') {
      ++line;
      lineStart = i + 1;
    }
  }
  return name + ":" + std::to_string(line) + ":" + std::to_string(at - lineStart + 1);
}

}  // namespace

bool ReadTextFile(const std::string& path, std::string& text, std::string& error) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) {
    error = path + ": cannot read: is a folder";
    return false;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = path + ": cannot open: " + std::strerror(errno);
    return false;
  }
  std::ostringstream content;
  content << file.rdbuf();
  if (file.bad()) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  text = content.str();
  return true;
}

bool ParseJsonText(const std::string& text, const std::string& name, OrderedJson& root,
                   std::string& error) {
  OrderedJson parsed;
  LocatingParser parser(parsed, false);
  OrderedJson::sax_parse(text, &parser);
  if (parser.failed) {
    error = TextPosition(text, name, parser.errorPosition) +
            ": invalid JSON: " + ParseReason(parser.errorText);
    return false;
  }
  root = std::move(parsed);
  return true;
}

void FailField(const std::string& field, const std::string& problem) {
  throw JsonFieldError{field, problem};
}

std::string FieldMessage(const std::string& name, const JsonFieldError& failure) {
  return name + ": " + (failure.field.empty() ? "" : failure.field + ": ") + failure.problem;
}

std::string DescribeJson(const OrderedJson& value) {
  switch (value.type()) {
    case OrderedJson::value_t::null:
      return "null";
    case OrderedJson::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case OrderedJson::value_t::string:
      return "a string";
    case OrderedJson::value_t::array:
      return "an array";
    case OrderedJson::value_t::object:
      return "an object";
    case OrderedJson::value_t::number_integer:
    case OrderedJson::value_t::number_unsigned:
    case OrderedJson::value_t::number_float:
      return value.dump();
    default:
      return "a value of another kind";
  }
}

std::string FieldItem(const std::string& field, size_t index) {
  return field + "[" + std::to_string(index) + "]";
}

std::string FieldMember(const std::string& field, const std::string& key) {
  return field.empty() ? key : field + "." + key;
}

void RequireObject(const OrderedJson& value, const std::string& field) {
  if (!value.is_object()) FailField(field, "expected an object, got " + DescribeJson(value));
}

void RequireArray(const OrderedJson& value, const std::string& field) {
  if (!value.is_array()) FailField(field, "expected an array, got " + DescribeJson(value));
}

double ReadFiniteNumber(const OrderedJson& value, const std::string& field) {
  if (!value.is_number()) FailField(field, "expected a number, got " + DescribeJson(value));
  const double number = value.get<double>();
  if (!std::isfinite(number)) FailField(field, "expected a finite number, got " + value.dump());
  return number;
}

const std::string& ReadString(const OrderedJson& value, const std::string& field) {
  if (!value.is_string()) FailField(field, "expected a string, got " + DescribeJson(value));
  return value.get_ref<const std::string&>();
}

int32_t ReadIndex(const OrderedJson& value, const std::string& field, size_t count) {
  if (!value.is_number_integer())
    FailField(field, "expected an integer index, got " + DescribeJson(value));
  const bool inRange = value.is_number_unsigned() ? value.get<uint64_t>() < count
                                                  : value.get<int64_t>() >= 0 &&
                                                        static_cast<uint64_t>(value.get<int64_t>()) < count;
  if (!inRange)
    FailField(field, value.dump() + " is out of range (" +
                         (count == 0 ? std::string("there are none")
                                     : "0 to " + std::to_string(count - 1)) +
                         ")");
  return static_cast<int32_t>(value.get<int64_t>());
}

double OptionalNumber(const OrderedJson& object, const std::string& key, double fallback,
                      const std::string& objectField) {
  const auto found = object.find(key);
  if (found == object.end()) return fallback;
  return ReadFiniteNumber(*found, FieldMember(objectField, key));
}

}  // namespace bbw::tool
