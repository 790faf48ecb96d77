#include "tools/JsonInputFile.h"

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace bbw::tool {

namespace {

using nlohmann::json;

// The DOM parser with the position of a syntax error kept, so that the message can give the
// line and column also for errors (such as a number too large for a double) whose exception
// carries no position.
struct LocatingParser : nlohmann::detail::json_sax_dom_parser<json> {
  using nlohmann::detail::json_sax_dom_parser<json>::json_sax_dom_parser;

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

// "NAME:LINE:COLUMN", both counted from 1, for the character at `position` (counted from 1).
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

void Fail(const std::string& field, const std::string& problem) {
  throw FieldError{field, problem};
}

std::string Described(const json& value) {
  switch (value.type()) {
    case json::value_t::null:
      return "null";
    case json::value_t::boolean:
      return value.get<bool>() ? "true" : "false";
    case json::value_t::string:
      return "a string";
    case json::value_t::array:
      return "an array";
    case json::value_t::object:
      return "an object";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return value.dump();
    default:
      return "a value of another kind";
  }
}

float ReadCoordinate(const json& value, const std::string& field) {
  if (!value.is_number()) Fail(field, "expected a number, got " + Described(value));
  const double number = value.get<double>();
  // The parser refuses infinities already; a double beyond the float range would become one.
  if (!std::isfinite(number) || std::fabs(number) > FLT_MAX)
    Fail(field, "expected a finite number in single precision, got " + value.dump());
  return static_cast<float>(number);
}

bool ParseJsonInput(const std::string& text, const std::string& name,
                    const std::function<void(const json&)>& read, std::string& error) {
  json root;
  LocatingParser parser(root, false);
  json::sax_parse(text, &parser);
  if (parser.failed) {
    error = TextPosition(text, name, parser.errorPosition) +
            ": invalid JSON: " + ParseReason(parser.errorText);
    return false;
  }
  try {
    read(root);
    return true;
  } catch (const FieldError& failure) {
    error = name + ": " + (failure.field.empty() ? "" : failure.field + ": ") + failure.problem;
    return false;
  }
}

bool ReadJsonInputFile(const std::string& path, const std::function<void(const json&)>& read,
                       std::string& error) {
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
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    error = path + ": cannot read: " + std::strerror(errno);
    return false;
  }
  return ParseJsonInput(text.str(), path, read, error);
}

}  // namespace bbw::tool
