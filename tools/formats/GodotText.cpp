/*
 * Turns scene text into sections by recursive descent: ParseGodotText loops over headings and "key
 * = value" lines, and Reader consumes the text through one moving position. Peek and AtEnd first
 * step over whitespace and ';' comments, so a value may spread over several lines. A syntax error
 * is thrown as Failure from any depth of nesting and caught once, in ParseGodotText, which adds
 * the name and line. The caller's sections are replaced only when the whole text has been read.
 */
#include "tools/formats/GodotText.h"

#include <cctype>
#include <cstdlib>

namespace bbw::tool {

namespace {

struct Failure {
  std::string problem;
};

class Reader {
 public:
  explicit Reader(const std::string& text) : text_(text) {}

  int Line() const { return line_; }
  bool AtEnd() { return SkipSpace(), at_ >= text_.size(); }
  // Gives '\0' at the end of the text, which equals no bracket or quote, so callers can compare
  // without a bounds check of their own.
  char Peek() { return SkipSpace(), at_ < text_.size() ? text_[at_] : '\0'; }

  void Expect(char c) {
    if (Peek() != c) throw Failure{std::string("expected '") + c + "'"};
    ++at_;
  }

  // Slashes, dots and colons count as part of a name, so a key such as bones/0/name is read as one
  // name and not as a path.
  std::string Identifier() {
    SkipSpace();
    const size_t start = at_;
    while (at_ < text_.size() &&
           (std::isalnum(static_cast<unsigned char>(text_[at_])) || text_[at_] == '_' ||
            text_[at_] == '/' || text_[at_] == '.' || text_[at_] == ':'))
      ++at_;
    if (at_ == start) throw Failure{"expected a name"};
    return text_.substr(start, at_ - start);
  }

  GodotValue Value() {
    const char c = Peek();
    GodotValue value;
    if (c == '"') {
      value.kind = GodotValue::Kind::String;
      value.text = String();
    } else if (c == '[' || c == '{') {
      const bool array = c == '[';
      value.kind = array ? GodotValue::Kind::Array : GodotValue::Kind::Dictionary;
      ++at_;
      // At the end of the text Peek never matches the bracket; the loop then ends by a throw, from
      // Value or from the AtEnd test. A comma after the last item is accepted: [1, 2,] gives two
      // items.
      while (Peek() != (array ? ']' : '}')) {
        value.items.push_back(Value());
        if (!array) {
          Expect(':');
          // Key and value go in as neighbours: {"a": 1, "b": 2} yields four items, with keys at
          // even positions and values at odd ones.
          value.items.push_back(Value());
        }
        if (Peek() == ',') ++at_;
        if (AtEnd()) throw Failure{array ? "unclosed '['" : "unclosed '{'"};
      }
      ++at_;
    } else if (c == '-' || c == '+' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
      value.kind = GodotValue::Kind::Number;
      const char* begin = text_.c_str() + at_;
      char* end = nullptr;
      // strtod reports where it stopped, which is how far the position moves: "-1.5, 2" advances
      // it by 4. A lone "-" consumes nothing and is refused below.
      value.number = std::strtod(begin, &end);
      if (end == begin) throw Failure{"expected a number"};
      at_ += end - begin;
    } else if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '&' || c == '^') {
      // &"name" (a StringName) and ^"path" (a NodePath) are Godot 4 shorthands for strings.
      if (c == '&' || c == '^') {
        ++at_;
        value.kind = GodotValue::Kind::String;
        value.text = String();
        return value;
      }
      const std::string word = Identifier();
      if (word == "true" || word == "false") {
        value.kind = GodotValue::Kind::Bool;
        value.number = word == "true" ? 1.0 : 0.0;
      } else if (word == "null") {
        value.kind = GodotValue::Kind::Null;
      } else if (word == "inf" || word == "nan") {
        value.kind = GodotValue::Kind::Number;
        // Only the unsigned words come here; "-inf" starts with a sign, so the number branch reads
        // it.
        value.number = std::strtod(word.c_str(), nullptr);
      } else {
        value.kind = GodotValue::Kind::Call;
        value.text = word;
        // Any other word must be a constructor call, so a bare word fails here for want of its
        // '('. Vector2(1, 2) becomes text "Vector2" with two Number items.
        Expect('(');
        while (Peek() != ')') {
          value.items.push_back(Value());
          if (Peek() == ',') ++at_;
          if (AtEnd()) throw Failure{"unclosed '(' of " + word};
        }
        ++at_;
      }
    } else {
      throw Failure{c == '\0' ? "expected a value, got the end of the file"
                              : std::string("expected a value, got '") + c + "'"};
    }
    return value;
  }

 private:
  void SkipSpace() {
    while (at_ < text_.size()) {
      const char c = text_[at_];
      // The newline itself is left for the next round, so that it is counted in line_ once.
      if (c == ';') {  // a comment runs to the end of its line
        while (at_ < text_.size() && text_[at_] != '\n') ++at_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        if (c == '\n') ++line_;
        ++at_;
      } else {
        break;
      }
    }
  }

  std::string String() {
    ++at_;  // the opening quote
    std::string value;
    while (at_ < text_.size() && text_[at_] != '"') {
      char c = text_[at_++];
      if (c == '\n') ++line_;
      if (c == '\\' && at_ < text_.size()) {
        c = text_[at_++];
        if (c == 'n') c = '\n';
        if (c == 't') c = '\t';
      }
      value += c;
    }
    if (at_ >= text_.size()) throw Failure{"unclosed string"};
    ++at_;
    return value;
  }

  // Held by reference, so the text must outlive the Reader.
  const std::string& text_;
  size_t at_ = 0;
  int line_ = 1;
};

}  // namespace

bool ParseGodotText(const std::string& text, const std::string& name,
                    std::vector<GodotSection>& sections, std::string& error) {
  Reader reader(text);
  std::vector<GodotSection> read;
  try {
    while (!reader.AtEnd()) {
      // A '[' seen here opens a heading, because Value has already consumed any array after an '='
      // up to its closing bracket.
      if (reader.Peek() == '[') {
        reader.Expect('[');
        GodotSection section;
        section.line = reader.Line();
        section.heading = reader.Identifier();
        while (reader.Peek() != ']') {
          const std::string key = reader.Identifier();
          reader.Expect('=');
          section.attributes[key] = reader.Value();
        }
        reader.Expect(']');
        read.push_back(std::move(section));
        continue;
      }
      if (read.empty()) throw Failure{"expected a heading such as [gd_scene ...] first"};
      const std::string key = reader.Identifier();
      reader.Expect('=');
      // Properties belong to the latest heading. A key given twice keeps its last value.
      read.back().properties[key] = reader.Value();
    }
  } catch (const Failure& failure) {
    error = name + ":" + std::to_string(reader.Line()) + ": " + failure.problem;
    return false;
  }
  sections = std::move(read);
  return true;
}

}  // namespace bbw::tool
