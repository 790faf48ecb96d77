// FixedText: a message record of fixed capacity, a 16-bit length followed directly by N bytes of
// storage. The last storage byte is kept for the NUL, so at most N - 1 characters fit.
#pragma once

#include <stdint.h>

namespace bbw {

template <int32_t N>
struct FixedText {
  uint16_t length;
  char storage[N];
};

}  // namespace bbw
