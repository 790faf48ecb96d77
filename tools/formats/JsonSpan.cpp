/*
 * Walks the raw text of a JSON document and finds a value's byte range without building the
 * document. FindJsonValue follows the path one step at a time, and after each step the position
 * rests on the first byte of the value reached. SkipString and SkipValue jump over what lies
 * between; like SkipSpace they take a position and return the one after what they skipped,
 * stopping at the text's end.
 */
#include "tools/formats/JsonSpan.h"

#include <nlohmann/json.hpp>

namespace bbw::tool {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t SkipSpace(const std::string& text, size_t at) {
  while (at < text.size() && IsSpace(text[at])) ++at;
  return at;
}

// `at` is on the opening quote; returns the position after the closing one.
size_t SkipString(const std::string& text, size_t at) {
  for (++at; at < text.size(); ++at) {
    if (text[at] == '\\') {
      ++at;
    } else if (text[at] == '"') {
      return at + 1;
    }
  }
  return text.size();
}

// `at` is on the first byte of a value; returns the position after its last byte.
size_t SkipValue(const std::string& text, size_t at) {
  if (at >= text.size()) return at;
  if (text[at] == '"') return SkipString(text, at);
  if (text[at] == '{' || text[at] == '[') {
    // One counter serves both kinds of bracket, since valid JSON pairs them. Strings are skipped
    // whole, so in {"a":[1,"]"]} the depth goes 1, 2, 1, 0 and the quoted bracket does not count.
    int depth = 0;
    while (at < text.size()) {
      const char c = text[at];
      if (c == '"') {
        at = SkipString(text, at);
        continue;
      }
      if (c == '{' || c == '[') ++depth;
      if (c == '}' || c == ']') {
        if (--depth == 0) return at + 1;
      }
      ++at;
    }
    return at;
  }
  // A number or a literal runs to the next separator.
  while (at < text.size() && !IsSpace(text[at]) && text[at] != ',' && text[at] != '}' &&
         text[at] != ']')
    ++at;
  return at;
}

std::string StepName(const JsonPathStep& step) {
  if (const auto* key = std::get_if<std::string>(&step)) return "\"" + *key + "\"";
  return "[" + std::to_string(std::get<size_t>(step)) + "]";
}

}  // namespace

bool FindJsonValue(const std::string& text, const std::vector<JsonPathStep>& path, size_t& begin,
                   size_t& end, std::string& error) {
  size_t at = SkipSpace(text, 0);
  std::string where = "the file";
  for (const JsonPathStep& step : path) {
    const std::string name = StepName(step);
    size_t found = std::string::npos;
    if (const auto* key = std::get_if<std::string>(&step)) {
      if (at >= text.size() || text[at] != '{') {
        error = where + " is not an object, so it has no key " + name;
        return false;
      }
      at = SkipSpace(text, at + 1);
      while (at < text.size() && text[at] == '"') {
        const size_t keyEnd = SkipString(text, at);
        const std::string member =
            nlohmann::json::parse(text.begin() + at, text.begin() + keyEnd).get<std::string>();
        at = SkipSpace(text, SkipSpace(text, keyEnd) + 1);  // past the colon
        if (member == *key) {
          // The scan goes on after a match, through the whole object, because only that way does a
          // second use of the key show.
          if (found != std::string::npos) {
            error = where + " has the key " + name + " more than once";
            return false;
          }
          found = at;
        }
        at = SkipSpace(text, SkipValue(text, at));
        if (at < text.size() && text[at] == ',') at = SkipSpace(text, at + 1);
      }
    } else {
      const size_t index = std::get<size_t>(step);
      if (at >= text.size() || text[at] != '[') {
        error = where + " is not an array, so it has no item " + name;
        return false;
      }
      at = SkipSpace(text, at + 1);
      // For [5,6] and index 2 the loop stops at the closing bracket with nothing found, and the
      // step is reported as missing.
      for (size_t i = 0; at < text.size() && text[at] != ']'; ++i) {
        if (i == index) {
          found = at;
          break;
        }
        at = SkipSpace(text, SkipValue(text, at));
        if (at < text.size() && text[at] == ',') at = SkipSpace(text, at + 1);
      }
    }
    if (found == std::string::npos) {
      error = where + " has no " + name;
      return false;
    }
    at = found;
    where = (where == "the file" ? std::string() : where) + name;
  }
  // An empty path skips the loop and yields the whole document without the whitespace around it.
  begin = at;
  end = SkipValue(text, at);
  return true;
}

}  // namespace bbw::tool
