// A sprite image from a cairo image surface, for the programs that draw their sprites rather than
// read them (the tests and the tracing benchmark). The surface is ARGB32, as cairo draws it: its
// colour channels are premultiplied, which leaves fully opaque and fully transparent pixels, the
// only ones drawn without anti-aliasing, as they are.
#pragma once

#include <cairo.h>
#include <stdint.h>

#include "tools/sprite/SpriteImage.h"

namespace bbw::tool {

// Reads the flushed surface's pixels into an image and destroys the surface.
inline SpriteImage SpriteImageFromSurface(cairo_surface_t* surface) {
  SpriteImage image;
  image.width = cairo_image_surface_get_width(surface);
  image.height = cairo_image_surface_get_height(surface);
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const uint32_t pixel = reinterpret_cast<const uint32_t*>(data + y * stride)[x];
      const uint8_t alpha = pixel >> 24;
      image.rgba.insert(image.rgba.end(), {static_cast<uint8_t>(pixel >> 16),
                                           static_cast<uint8_t>(pixel >> 8),
                                           static_cast<uint8_t>(pixel), alpha});
    }
  }
  cairo_surface_destroy(surface);
  return image;
}

}  // namespace bbw::tool
