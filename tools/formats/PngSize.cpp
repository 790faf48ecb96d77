/*
 * Reads a PNG's size from fixed places: the 8-byte signature, the chunk type at 12, the width at
 * 16 and the height at 20, which ends at byte 24.
 */
#include "tools/formats/PngSize.h"

namespace bbw::tool {

bool PngSize(const std::string& bytes, const std::string& name, int32_t& width, int32_t& height,
             std::string& error) {
  if (bytes.size() < 24 || bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      bytes.compare(12, 4, "IHDR") != 0) {
    error = name + ": not a PNG image";
    return false;
  }
  auto bigEndian = [&](size_t at) {
    uint32_t value = 0;
    // The cast to uint8_t stops bytes from 0x80 up being sign-extended. Bytes 00 00 01 2C give
    // 300.
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(bytes[at + i]);
    return value;
  };
  const uint32_t w = bigEndian(16), h = bigEndian(20);
  // The format allows up to 2^31 - 1 a side; zero is not an image.
  if (w == 0 || h == 0 || w > INT32_MAX || h > INT32_MAX) {
    error = name + ": a PNG image of " + std::to_string(w) + " by " + std::to_string(h) + " pixels";
    return false;
  }
  width = static_cast<int32_t>(w);
  height = static_cast<int32_t>(h);
  return true;
}

}  // namespace bbw::tool
