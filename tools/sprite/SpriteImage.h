// A sprite as the tracer reads it: the size, the colours and alpha at 8 bits (for drawing the
// sprite under its weights, and the alpha for tracing), and for a 16-bit image its alpha at 16
// bits, which the tracer reads instead.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace bbw::tool {

struct SpriteImage {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bitDepth = 8;          // of the file: 1, 2, 4, 8 or 16
  std::vector<uint8_t> rgba;     // row-major, top row first, 4 bytes a pixel, not premultiplied
  // For a 16-bit image only (empty otherwise): every pixel's alpha, row-major, 0 transparent,
  // 65535 opaque. Kept apart from rgba, which rounds it to 8 bits, so that a faint alpha stays.
  std::vector<uint16_t> alpha16;
};

// Pixel i's alpha on the 16-bit scale, where an 8-bit value v stands for v * 257.
inline uint16_t Alpha16(const SpriteImage& image, size_t i) {
  return image.alpha16.empty() ? static_cast<uint16_t>(image.rgba[4 * i + 3] * 257)
                               : image.alpha16[i];
}

}  // namespace bbw::tool
