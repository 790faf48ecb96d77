// AppendDecimal: appends the decimal text of a 32-bit signed value to a text's storage.
//
// Inputs: storage, the first storage byte; length, the working length (read and advanced);
// capacity; value. Characters go to storage[length] onward: a "-" for a negative value, then the
// digits, most significant first, with no leading zeros. Each character is written only while
// length < capacity, and the first that does not fit ends the operation, so a minus sign that
// does not fit means no digits either. No NUL is written.
#pragma once

#include <stdint.h>

namespace bbw {

void AppendDecimal(char* storage, int32_t& length, int32_t capacity, int32_t value);

}  // namespace bbw
