#include "report/AppendDecimal.h"

namespace bbw {

static bool AppendCharacter(char* storage, int32_t& length, int32_t capacity, char character) {
  if (length >= capacity) return false;
  storage[length] = character;
  length = length + 1;
  return true;
}

void AppendDecimal(char* storage, int32_t& length, int32_t capacity, int32_t value) {
  // In 64 bits the magnitude of -2^31 needs no special case.
  const int64_t v = value;

  int32_t digitCount = 0;
  for (int64_t rest = v; digitCount == 0 || rest != 0; rest /= 10) ++digitCount;

  // Remainders of a negative value are negative under truncating division; their magnitude is
  // the digit.
  char digits[10];
  int64_t rest = v;
  for (int32_t position = digitCount - 1; position >= 0; --position) {
    const int64_t remainder = rest % 10;
    digits[position] = static_cast<char>('0' + (remainder < 0 ? -remainder : remainder));
    rest /= 10;
  }

  if (v < 0 && !AppendCharacter(storage, length, capacity, '-')) return;
  for (int32_t i = 0; i < digitCount; ++i) {
    if (!AppendCharacter(storage, length, capacity, digits[i])) return;
  }
}

}  // namespace bbw
