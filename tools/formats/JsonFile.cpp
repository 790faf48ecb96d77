/*
 * Gives the format readers strict JSON parsing and a set of field checks that share one way of
 * failing. Reading and parsing return false with an error, while the field checks throw
 * JsonFieldError through FailField. The field path in that error is built up by FieldItem and
 * FieldMember as a reader descends, and FieldMessage joins it to the file's name where the error
 * is caught.
 */
#include "tools/formats/JsonFile.h"

#include <cmath>

#include "tools/JsonInput.h"

namespace bbw::tool {

namespace {

// Skeletons with their animations and result files of large meshes run to tens of megabytes;
// the bound only keeps a device or a runaway file from filling the memory.
constexpr int64_t formatFileByteLimit = int64_t{1} << 30;

}  // namespace

bool ReadTextFile(const std::string& path, std::string& text, std::string& error) {
  return ReadInputText(path, formatFileByteLimit, nullptr, text, error);
}

bool ParseJsonText(const std::string& text, const std::string& name, OrderedJson& root,
                   std::string& error) {
  OrderedJson parsed;
  DocumentEvents<OrderedJson> events(parsed);
  if (!ParseJsonEvents(text, name, events, error)) return false;
  // Assigned only after the whole text has parsed, so a failure leaves the caller's root as it
  // was.
  root = std::move(parsed);
  return true;
}

// JsonFieldError has no base class, so a handler for std::exception does not catch it; a reader
// needs a handler for this type.
void FailField(const std::string& field, const std::string& problem) {
  throw JsonFieldError{field, problem};
}

std::string FieldMessage(const std::string& name, const JsonFieldError& failure) {
  return name + ": " + (failure.field.empty() ? "" : failure.field + ": ") + failure.problem;
}

std::string DescribeJson(const OrderedJson& value) { return Described(value); }

std::string FieldItem(const std::string& field, size_t index) {
  return field + "[" + std::to_string(index) + "]";
}

// An empty field stands for the root, whose members are named without a leading dot: "bones", then
// "bones[3].x".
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
  // Tested before get, which would otherwise throw the library's own exception without the field's
  // name.
  if (!value.is_number()) FailField(field, "expected a number, got " + DescribeJson(value));
  const double number = value.get<double>();
  if (!std::isfinite(number)) FailField(field, "expected a finite number, got " + value.dump());
  return number;
}

// The reference points into `value`, so it is valid only while that JSON value lives and is not
// changed.
const std::string& ReadString(const OrderedJson& value, const std::string& field) {
  if (!value.is_string()) FailField(field, "expected a string, got " + DescribeJson(value));
  return value.get_ref<const std::string&>();
}

int32_t ReadIndex(const OrderedJson& value, const std::string& field, size_t count) {
  if (!value.is_number_integer())
    FailField(field, "expected an integer index, got " + DescribeJson(value));
  // The library stores signed and unsigned integers apart. An unsigned one is compared at its full
  // 64 bits, so a huge number cannot turn negative and slip through; a signed one must pass the
  // sign test before its cast. With count 4, 3 passes while 4 and -1 are refused.
  const bool inRange = value.is_number_unsigned() ? value.get<uint64_t>() < count
                                                  : value.get<int64_t>() >= 0 &&
                                                        static_cast<uint64_t>(value.get<int64_t>()) < count;
  if (!inRange)
    FailField(field, value.dump() + " is out of range (" +
                         (count == 0 ? std::string("there are none")
                                     : "0 to " + std::to_string(count - 1)) +
                         ")");
  // The value is below count here, so the narrowing is exact as long as count is no more than
  // 2^31.
  return static_cast<int32_t>(value.get<int64_t>());
}

double OptionalNumber(const OrderedJson& object, const std::string& key, double fallback,
                      const std::string& objectField) {
  const auto found = object.find(key);
  // Only a missing key takes the fallback; a key that holds null is refused as not a number.
  if (found == object.end()) return fallback;
  return ReadFiniteNumber(*found, FieldMember(objectField, key));
}

}  // namespace bbw::tool
