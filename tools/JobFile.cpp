#include "tools/JobFile.h"

#include <cfloat>
#include <cmath>
#include <limits>

#include "tools/JsonInput.h"

namespace bbw::tool {

namespace {

using nlohmann::json;

enum class Field {
  None,
  Vertices,
  Indices,
  ControlPoints,
  Bones,
  SamplesPerBone,
  SolverOption,
  SuppressInternalError,
  Uvs,
};

struct FieldName {
  const char* name;
  Field field;
  bool required;
};

const FieldName fieldNames[] = {
    {"vertices", Field::Vertices, true},
    {"indices", Field::Indices, true},
    {"controlPoints", Field::ControlPoints, true},
    {"bones", Field::Bones, true},
    {"samplesPerBone", Field::SamplesPerBone, false},
    {"solverOption", Field::SolverOption, false},
    {"suppressInternalError", Field::SuppressInternalError, false},
    {"uvs", Field::Uvs, false},
};
constexpr int fieldCount = sizeof(fieldNames) / sizeof(fieldNames[0]);

const char* NameOf(Field field) {
  for (const FieldName& entry : fieldNames)
    if (entry.field == field) return entry.name;
  return "";
}

bool IsPointList(Field field) {
  return field == Field::Vertices || field == Field::ControlPoints || field == Field::Uvs;
}

bool IsList(Field field) {
  return IsPointList(field) || field == Field::Indices || field == Field::Bones;
}

[[noreturn]] void Fail(const std::string& field, const std::string& problem) {
  throw JsonProblem{field.empty() ? problem : field + ": " + problem};
}

std::string Item(const std::string& field, size_t index) {
  return field + "[" + std::to_string(index) + "]";
}

// A key as it reads in a message: as it is when it is short and plain, quoted and cut otherwise.
std::string KeyText(const std::string& key) {
  bool plain = !key.empty() && key.size() <= quotedInputLength;
  for (const char c : key) plain = plain && c > ' ' && c < 0x7F && c != '"';
  return plain ? key : Quoted(key);
}

// One scalar of the file, as the parser reported it.
struct Scalar {
  json value;  // strings are not kept: no message shows them
  bool isString = false;
};

std::string Described(const Scalar& scalar) {
  return scalar.isString ? "a string" : tool::Described(scalar.value);
}

float ReadCoordinate(const Scalar& scalar, const std::string& field) {
  if (!scalar.value.is_number()) Fail(field, "expected a number, got " + Described(scalar));
  const double number = scalar.value.get<double>();
  // The parser refuses infinities already; a double beyond the float range would become one.
  if (!std::isfinite(number) || std::fabs(number) > FLT_MAX)
    Fail(field, "expected a finite number in single precision, got " + scalar.value.dump());
  return static_cast<float>(number);
}

int32_t ReadInt32(const Scalar& scalar, const std::string& field) {
  const json& value = scalar.value;
  if (!value.is_number_integer()) Fail(field, "expected an integer, got " + Described(scalar));
  const bool fits = value.is_number_unsigned()
                        ? value.get<uint64_t>() <= uint64_t{std::numeric_limits<int32_t>::max()}
                        : value.get<int64_t>() >= std::numeric_limits<int32_t>::min() &&
                              value.get<int64_t>() <= std::numeric_limits<int32_t>::max();
  if (!fits) Fail(field, "expected a 32-bit signed integer, got " + value.dump());
  return static_cast<int32_t>(value.get<int64_t>());
}

// The 32-bit signed counts of the job record bound every array.
template <class Entry>
void Append(std::vector<Entry>& list, const Entry& entry, Field field) {
  if (list.size() >= static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    Fail(NameOf(field), "more entries than a 32-bit count can hold");
  list.push_back(entry);
}

// Fills the job from the parse's events. `level_` is where the parse is: 0 outside the job's
// object, 1 in it, 2 in a list field, 3 in a pair of a point or bone list. A pair of more than
// two entries is read to its end (skipping what is nested in its extra entries) so that the
// message can say how many it has.
class JobEvents : public JsonEvents {
 public:
  explicit JobEvents(host::JobInput& job) : job_(job) {}

  bool null() override { return Take(Scalar{json(nullptr)}); }
  bool boolean(bool value) override { return Take(Scalar{json(value)}); }
  bool number_integer(number_integer_t value) override { return Take(Scalar{json(value)}); }
  bool number_unsigned(number_unsigned_t value) override { return Take(Scalar{json(value)}); }
  bool number_float(number_float_t value, const string_t&) override {
    return Take(Scalar{json(value)});
  }
  bool string(string_t&) override { return Take(Scalar{json(), true}); }
  bool binary(binary_t&) override { return Take(Scalar{json()}); }

  bool start_object(std::size_t) override {
    if (skipped_ > 0 || Overflowing()) return Skip();
    if (level_ != 0) Fail(Where(), Expected() + ", got an object");
    level_ = 1;
    return true;
  }
  bool key(string_t& key) override {
    if (skipped_ > 0) return true;
    field_ = Field::None;
    for (const FieldName& entry : fieldNames)
      if (key == entry.name) field_ = entry.field;
    if (field_ == Field::None)
      Fail(KeyText(key),
           "unknown field (the fields are vertices, indices, controlPoints, bones, "
           "samplesPerBone, solverOption, suppressInternalError, uvs)");
    seen_[static_cast<int>(field_)] = true;
    return true;
  }
  bool end_object() override {
    if (skipped_ > 0) return Unskip();
    for (const FieldName& entry : fieldNames)
      if (entry.required && !seen_[static_cast<int>(entry.field)])
        Fail(entry.name, "missing field");
    level_ = 0;
    return true;
  }

  bool start_array(std::size_t) override {
    if (skipped_ > 0 || Overflowing()) return Skip();
    if (level_ == 1 && IsList(field_)) {
      level_ = 2;
      index_ = 0;
      return true;
    }
    if (level_ == 2 && field_ != Field::Indices) {
      level_ = 3;
      pairCount_ = 0;
      return true;
    }
    Fail(Where(), Expected() + ", got an array");
  }
  bool end_array() override {
    if (skipped_ > 0) return Unskip();
    const std::string field = NameOf(field_);
    if (level_ == 3) {
      if (pairCount_ != 2)
        Fail(Item(field, index_),
             PairExpectation() + ", got an array of " + std::to_string(pairCount_));
      if (IsPointList(field_)) {
        Append(PointList(), Point2{pair_[0].x, pair_[1].x}, field_);
      } else {
        Append(job_.bones, BoneEdge{pair_[0].index, pair_[1].index}, field_);
      }
      ++index_;
      level_ = 2;
      return true;
    }
    if (field_ == Field::Indices && job_.indices.size() % 3 != 0)
      Fail(field, std::to_string(job_.indices.size()) +
                      " entries, expected a multiple of 3 (three per triangle)");
    level_ = 1;
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  // One entry of a pair: a coordinate or a control point index.
  union PairEntry {
    float x;
    int32_t index;
  };

  // Texture coordinates are for the formats that draw the mesh: the job does not use them, but
  // a damaged list still makes the file a bad one, so they are read and then dropped.
  std::vector<Point2>& PointList() {
    if (field_ == Field::Uvs) return uvs_;
    return field_ == Field::Vertices ? job_.vertices : job_.controlPoints;
  }

  std::string PairExpectation() const {
    return IsPointList(field_) ? "expected an [x, y] pair"
                               : "expected a [start, end] pair of control point indices";
  }

  // The field, item or pair entry that the next value fills.
  std::string Where() const {
    const std::string field = NameOf(field_);
    if (level_ == 0) return "";
    if (level_ == 1) return field;
    if (level_ == 2) return Item(field, index_);
    return Item(Item(field, index_), pairCount_);
  }

  // What the next value should be.
  std::string Expected() const {
    if (level_ == 0) return "expected a JSON object with the job's fields";
    if (level_ == 1) {
      switch (field_) {
        case Field::Vertices:
        case Field::ControlPoints:
        case Field::Uvs:
          return "expected an array of [x, y] pairs";
        case Field::Indices:
          return "expected a flat array of vertex indices";
        case Field::Bones:
          return "expected an array of [start, end] pairs";
        case Field::SuppressInternalError:
          return "expected true, false or an integer";
        default:
          return "expected an integer";
      }
    }
    if (level_ == 2) return field_ == Field::Indices ? "expected an integer" : PairExpectation();
    return IsPointList(field_) ? "expected a number" : "expected an integer";
  }

  // A pair's entries past the second are counted, whatever they hold.
  bool Overflowing() const { return level_ == 3 && pairCount_ >= 2; }

  bool Skip() {
    if (skipped_ == 0) ++pairCount_;
    ++skipped_;
    return true;
  }
  bool Unskip() {
    --skipped_;
    return true;
  }

  bool Take(const Scalar& scalar) {
    if (skipped_ > 0) return true;
    if (Overflowing()) {
      ++pairCount_;
      return true;
    }
    const std::string where = Where();
    if (level_ == 3) {
      PairEntry& entry = pair_[pairCount_++];
      if (IsPointList(field_)) {
        entry.x = ReadCoordinate(scalar, where);
      } else {
        entry.index = ReadInt32(scalar, where);
      }
      return true;
    }
    if (level_ == 2 && field_ == Field::Indices) {
      Append(job_.indices, ReadInt32(scalar, where), field_);
      ++index_;
      return true;
    }
    if (level_ == 1) {
      if (field_ == Field::SamplesPerBone) {
        job_.samplesPerBone = ReadInt32(scalar, where);
        return true;
      }
      if (field_ == Field::SolverOption) {
        job_.solverOption = ReadInt32(scalar, where);
        return true;
      }
      if (field_ == Field::SuppressInternalError) {
        if (scalar.value.is_boolean()) {
          job_.suppressInternalError = scalar.value.get<bool>() ? 1 : 0;
        } else if (scalar.value.is_number_integer()) {
          job_.suppressInternalError = ReadInt32(scalar, where);
        } else {
          Fail(where, Expected() + ", got " + Described(scalar));
        }
        return true;
      }
    }
    Fail(where, Expected() + ", got " + Described(scalar));
  }

  host::JobInput& job_;
  std::vector<Point2> uvs_;
  int level_ = 0;
  Field field_ = Field::None;
  bool seen_[fieldCount + 1] = {};
  size_t index_ = 0;
  int32_t pairCount_ = 0;
  PairEntry pair_[2] = {};
  int skipped_ = 0;  // levels open inside a pair's extra entries
};

}  // namespace

bool ParseJobText(const std::string& text, const std::string& name, host::JobInput& job,
                  std::string& error) {
  host::JobInput read;
  read.samplesPerBone = defaultSamplesPerBone;
  JobEvents events(read);
  if (!ParseJsonEvents(text, name, events, error)) return false;
  job = std::move(read);
  return true;
}

bool ReadJobFile(const std::string& path, int64_t byteLimit, host::JobInput& job,
                 std::string& error) {
  std::string text;
  return ReadInputText(path, byteLimit, "--max-job-bytes", text, error) &&
         ParseJobText(text, InputName(path), job, error);
}

}  // namespace bbw::tool
