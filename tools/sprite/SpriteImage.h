// A sprite as the tracer reads it: the size, every pixel's alpha at 16 bits, and the colours at 8
// bits for drawing the sprite under its weights.
#pragma once

#include <stdint.h>

#include <vector>

namespace bbw::tool {

struct SpriteImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitDepth = 8;          // of the file: 1, 2, 4, 8 or 16
  std::vector<uint16_t> alpha;   // row-major, top row first; 0 transparent, 65535 opaque
  std::vector<uint8_t> rgba;     // row-major, 4 bytes a pixel, not premultiplied
};

}  // namespace bbw::tool
