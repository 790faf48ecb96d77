// Float bit patterns and a deterministic generator, for tests and test programs that must make
// the same values on every platform and standard library (the Windows differential check runs
// the same job list on Linux and under Wine).
#pragma once

#include <cstdint>
#include <cstring>

namespace bbw::test {

inline uint32_t Bits(float value) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

inline float FromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// xorshift64: the same sequence everywhere, unlike the standard distributions.
struct Generator {
  uint64_t state;
  uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
  int32_t Below(int32_t n) { return static_cast<int32_t>(Next() % static_cast<uint32_t>(n)); }
  bool Chance(int32_t percent) { return Below(100) < percent; }
};

}  // namespace bbw::test
