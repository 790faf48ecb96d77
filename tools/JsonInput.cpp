#include "tools/JsonInput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iterator>
#include <unordered_map>
#include <vector>

namespace bbw::tool {

namespace {

using nlohmann::json;

std::string LimitText(int64_t byteLimit, const char* limitSetting) {
  const std::string limit = "longer than the limit of " + std::to_string(byteLimit) + " bytes";
  return limitSetting ? limit + " (" + limitSetting + " raises it)" : limit;
}

// Reads `descriptor` to its end, refusing input beyond `byteLimit` as soon as it arrives.
bool ReadAll(int descriptor, const std::string& name, int64_t byteLimit, const char* limitSetting,
             std::string& text, std::string& error) {
  constexpr size_t chunk = size_t{1} << 20;
  std::vector<char> buffer(chunk);
  for (;;) {
    const ssize_t got = read(descriptor, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      error = name + ": cannot read: " + std::strerror(errno);
      return false;
    }
    if (got == 0) return true;
    if (static_cast<int64_t>(text.size()) + got > byteLimit) {
      error = name + ": " + LimitText(byteLimit, limitSetting);
      return false;
    }
    text.append(buffer.data(), static_cast<size_t>(got));
  }
}

// An iterator over the text that leaves, in `reached`, how far the parser has read. The parser
// reads a string up to its closing quote and no further, so at a key's event `reached` is just
// past the key; one-character tokens ([, {) are read alone.
struct CountingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* at = nullptr;
  const char** reached = nullptr;

  reference operator*() const { return *at; }
  CountingIterator& operator++() {
    ++at;
    *reached = at;
    return *this;
  }
  bool operator==(const CountingIterator& other) const { return at == other.at; }
  bool operator!=(const CountingIterator& other) const { return at != other.at; }
};

// The offset of the opening quote of the string whose closing quote is at `closing`: the nearest
// quote before it that no odd run of backslashes escapes.
size_t OpeningQuote(const std::string& text, size_t closing) {
  size_t at = closing;
  while (at > 0) {
    --at;
    if (text[at] != '"') continue;
    size_t backslashes = 0;
    while (at > backslashes && text[at - 1 - backslashes] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return at;
  }
  return closing;
}

// "[json.exception.parse_error.101] parse error at line 1, column 5: syntax error ..." becomes
// "syntax error ...": the position is given separately. The token the parser quotes at the end
// ("last read: '...'", "number overflow parsing '...'") is cut to a readable length.
std::string ParseReason(const std::string& what) {
  std::string reason = what;
  const size_t bracket = reason.find("] ");
  if (reason.rfind("[json.exception.", 0) == 0 && bracket != std::string::npos)
    reason.erase(0, bracket + 2);
  if (reason.rfind("parse error", 0) == 0) {
    const size_t colon = reason.find(": ");
    if (colon != std::string::npos) reason.erase(0, colon + 2);
  }
  const size_t open = reason.find('\'');
  const size_t close = reason.rfind('\'');
  if (open != std::string::npos && close > open + 1 + quotedInputLength) {
    reason = reason.substr(0, open + 1 + quotedInputLength) + "'... (" +
             std::to_string(close - open - 1) + " bytes)" + reason.substr(close + 1);
  }
  return reason;
}

// Checks what the parser lets through and hands every event on.
class StrictEvents {
 public:
  StrictEvents(const std::string& text, const std::string& name, JsonEvents& events,
               const char* const& reached)
      : text_(text), name_(name), events_(events), reached_(reached) {}

  bool null() { return Scalar() && events_.null(); }
  bool boolean(bool value) { return Scalar() && events_.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    return Scalar() && events_.number_integer(value);
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return Scalar() && events_.number_unsigned(value);
  }
  bool number_float(json::number_float_t value, const json::string_t& raw) {
    return Scalar() && events_.number_float(value, raw);
  }
  bool string(json::string_t& value) { return Scalar() && events_.string(value); }
  bool binary(json::binary_t& value) { return Scalar() && events_.binary(value); }

  bool start_object(std::size_t elements) {
    keys_.emplace_back();
    return Open() && events_.start_object(elements);
  }
  bool key(json::string_t& key) {
    const size_t end = Reached();
    const size_t start = OpeningQuote(text_, end > 0 ? end - 1 : 0);
    const auto [first, fresh] = keys_.back().emplace(key, start);
    if (!fresh) {
      return Refuse(start, "the key " + Quoted(key) + " appears twice in one object (first at " +
                               LineColumn(first->second) + ")");
    }
    return events_.key(key);
  }
  bool end_object() {
    keys_.pop_back();
    return Close() && events_.end_object();
  }
  bool start_array(std::size_t elements) { return Open() && events_.start_array(elements); }
  bool end_array() { return Close() && events_.end_array(); }

  template <class Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& exception) {
    // The parser counts the offending character as read.
    const size_t offset = position > 0 ? position - 1 : 0;
    if (complete_) return Refuse(offset, "invalid JSON: more data after the end of the value");
    return Refuse(offset, "invalid JSON: " + ParseReason(exception.what()));
  }

  const std::string& Error() const { return error_; }

 private:
  size_t Reached() const { return static_cast<size_t>(reached_ - text_.data()); }

  std::string LineColumn(size_t offset) const {
    const std::string position = TextPosition(text_, "", offset);
    return position.substr(1);
  }

  bool Refuse(size_t offset, const std::string& problem) {
    error_ = TextPosition(text_, name_, offset) + ": " + problem;
    return false;
  }

  bool Scalar() {
    if (depth_ == 0) complete_ = true;
    return true;
  }
  bool Open() {
    if (++depth_ > maxJsonDepth) {
      const size_t end = Reached();
      return Refuse(end > 0 ? end - 1 : 0,
                    "nested deeper than " + std::to_string(maxJsonDepth) + " levels");
    }
    return true;
  }
  bool Close() {
    if (--depth_ == 0) complete_ = true;
    return true;
  }

  const std::string& text_;
  const std::string& name_;
  JsonEvents& events_;
  const char* const& reached_;
  // Per open object: its keys and where each starts.
  std::vector<std::unordered_map<std::string, size_t>> keys_;
  int depth_ = 0;
  bool complete_ = false;  // the top-level value has ended
  std::string error_;
};

}  // namespace

std::string InputName(const std::string& path) { return path == "-" ? "<stdin>" : path; }

bool ReadInputText(const std::string& path, int64_t byteLimit, const char* limitSetting,
                   std::string& text, std::string& error) {
  const std::string name = InputName(path);
  text.clear();
  if (path == "-") return ReadAll(STDIN_FILENO, name, byteLimit, limitSetting, text, error);

  // Not blocking: opening a FIFO would otherwise wait for a writer before it could be refused.
  const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (descriptor < 0) {
    error = name + ": cannot open: " + std::strerror(errno);
    return false;
  }
  struct stat status {};
  bool read = false;
  if (fstat(descriptor, &status) != 0) {
    error = name + ": cannot read: " + std::strerror(errno);
  } else if (S_ISDIR(status.st_mode)) {
    error = name + ": cannot read: is a folder";
  } else if (!S_ISREG(status.st_mode)) {
    error = name + ": not a regular file; give a file, or - for standard input";
  } else if (status.st_size > byteLimit) {
    error = name + ": " + std::to_string(status.st_size) + " bytes, " +
            LimitText(byteLimit, limitSetting);
  } else {
    text.reserve(static_cast<size_t>(status.st_size));
    read = ReadAll(descriptor, name, byteLimit, limitSetting, text, error);
  }
  close(descriptor);
  return read;
}

bool ParseJsonEvents(const std::string& text, const std::string& name, JsonEvents& events,
                     std::string& error) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) {
    error = TextPosition(text, name, nul) + ": invalid JSON: a NUL byte";
    return false;
  }
  const char* reached = text.data();
  StrictEvents strict(text, name, events, reached);
  const CountingIterator first{text.data(), &reached};
  const CountingIterator last{text.data() + text.size(), &reached};
  try {
    if (json::sax_parse(first, last, &strict)) return true;
  } catch (const JsonProblem& problem) {
    error = name + ": " + problem.message;
    return false;
  }
  error = strict.Error();
  return false;
}

std::string Quoted(const std::string& text) {
  // Cut at a character boundary: UTF-8 continuation bytes are 10xxxxxx.
  size_t cut = 0;
  size_t characters = 0;
  while (cut < text.size() && characters < quotedInputLength) {
    ++cut;
    while (cut < text.size() && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) ++cut;
    ++characters;
  }
  const std::string quoted =
      json(text.substr(0, cut)).dump(-1, ' ', false, json::error_handler_t::replace);
  if (cut == text.size()) return quoted;
  return quoted + "... (" + std::to_string(text.size()) + " bytes)";
}

std::string TextPosition(const std::string& text, const std::string& name, size_t offset) {
  const size_t at = std::min(offset, text.size());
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

}  // namespace bbw::tool
