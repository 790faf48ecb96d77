// Reading JSON input files within bounds, strictly, with positions in every message.
//
// Reading: a regular file, or standard input for "-", up to a byte limit; anything else (a
// folder, a device such as /dev/zero, a FIFO, a socket) is refused before a byte is read, and
// input beyond the limit is refused as soon as the limit is passed, so no input makes the reader
// grow without bound.
//
// Parsing: RFC 8259 JSON, with three things refused that the parser underneath (nlohmann::json)
// would let through: a NUL byte (which it takes as the end of the input, so that anything after
// it went unread), a key that appears twice in one object (it keeps the last value), and nesting
// deeper than `maxJsonDepth`. Data after the top-level value is refused too. Every refusal names
// the input and the line and column ("job.json:3:14: ..."); input quoted in a message is cut to
// a readable length and shown with its control characters escaped, so each message is one line.
//
// Readers of a particular format handle the parse's events as they come (ParseJsonEvents), with
// no document in between: nlohmann's document costs about six times the text for arrays of
// number pairs.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

namespace bbw::tool {

// JSON never nests this deep in the files these readers take (a job nests three levels); the
// bound keeps what the parser holds per open level small.
constexpr int maxJsonDepth = 64;

// A quoted piece of input in a message is cut after this many characters.
constexpr size_t quotedInputLength = 40;

// The name of an input in messages: the path, or "<stdin>" for "-".
std::string InputName(const std::string& path);

// Reads the input at `path` ("-": standard input) into `text`. Refuses, with one line in `error`
// that names the input, what is not a regular file or standard input, and input longer than
// `byteLimit` bytes; `limitSetting` names the option that raises the limit (null: none).
bool ReadInputText(const std::string& path, int64_t byteLimit, const char* limitSetting,
                   std::string& text, std::string& error);

// A handler of the events of a strict parse. It refuses what it does not take by throwing
// JsonProblem; the parse then fails with "NAME: " and the problem.
using JsonEvents = nlohmann::json_sax<nlohmann::json>;

struct JsonProblem {
  std::string message;
};

// Parses `text` strictly, handing every event to `events`. Returns false with one line in
// `error` ("NAME:LINE:COLUMN: invalid JSON: ...", or "NAME: " and the handler's problem).
bool ParseJsonEvents(const std::string& text, const std::string& name, JsonEvents& events,
                     std::string& error);

// `text` in double quotes, with JSON escapes for quotes, backslashes and control characters, cut
// after quotedInputLength characters with "..." and the whole length.
std::string Quoted(const std::string& text);

// How a value reads in a message: null, true, false, the number itself, "a string", "an array"
// or "an object". For either kind of document (plain or keeping the key order).
template <class Json>
std::string Described(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.template get<bool>() ? "true" : "false";
    case Json::value_t::string:
      return "a string";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.dump();
    default:
      return "a value of another kind";
  }
}

// The handler that builds a whole document from a strict parse, for readers that walk a document
// (`Json` plain or keeping the key order):
//   Json root;
//   DocumentEvents<Json> events(root);
//   if (!ParseJsonEvents(text, name, events, error)) ...
template <class Json>
class DocumentEvents : public JsonEvents {
 public:
  explicit DocumentEvents(Json& root) : builder_(root, false) {}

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
  nlohmann::detail::json_sax_dom_parser<Json> builder_;
};

// "NAME:LINE:COLUMN" for the byte at `offset` (counted from 0) of `text`; lines and columns
// count from 1, columns in bytes.
std::string TextPosition(const std::string& text, const std::string& name, size_t offset);

}  // namespace bbw::tool
