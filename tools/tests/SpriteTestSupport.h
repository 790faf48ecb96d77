// Small sprites for the tracer's tests, and the checks that read its meshes.
//
// A sprite is drawn either as text (one string per row, '#' opaque, '.' transparent, digits
// 1 to 9 an alpha of that many 25ths of 255) or with cairo, its anti-aliasing turned off so that
// every pixel is fully opaque or fully transparent.
#pragma once

#include <cairo.h>
#include <stdint.h>

#include <functional>
#include <string>
#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/sprite/CairoSpriteImage.h"
#include "tools/sprite/SpriteImage.h"
#include "tools/sprite/TraceRegions.h"

namespace bbw::tool::test {

inline SpriteImage SpriteFromText(const std::vector<std::string>& rows) {
  SpriteImage image;
  image.height = static_cast<int32_t>(rows.size());
  image.width = rows.empty() ? 0 : static_cast<int32_t>(rows[0].size());
  for (const std::string& row : rows) {
    for (char c : row) {
      const uint8_t alpha = c == '#' ? 255 : c >= '1' && c <= '9' ? (c - '0') * 255 / 25 : 0;
      image.rgba.insert(image.rgba.end(), {200, 100, 50, alpha});
    }
  }
  return image;
}

// Draws with `paint` on a transparent width x height surface, in pixels, y down.
inline SpriteImage SpriteFromDrawing(int32_t width, int32_t height,
                                     const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgba(cr, 0.8, 0.4, 0.2, 1.0);
  paint(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  return SpriteImageFromSurface(surface);
}

// The part of every pixel of a traced sprite, row-major; -1 for transparent pixels.
inline std::vector<int32_t> PartOfPixel(const TracedSprite& traced) {
  std::vector<int32_t> parts(static_cast<size_t>(traced.width) * traced.height, -1);
  for (const PartRun& run : traced.runs)
    for (int32_t x = run.start; x < run.end; ++x)
      parts[static_cast<size_t>(run.y) * traced.width + x] = run.part;
  return parts;
}

// The part of each triangle: triangles that share a vertex belong to one part, and a part is
// named by the loop of any of its outline vertices. -1 for a triangle with no outline vertex in
// reach (which a traced mesh never has).
inline std::vector<int32_t> TriangleParts(const SpriteMesh& mesh) {
  const size_t vertexCount = mesh.vertices.size();
  std::vector<int32_t> root(vertexCount);
  for (size_t v = 0; v < vertexCount; ++v) root[v] = static_cast<int32_t>(v);
  std::function<int32_t(int32_t)> find = [&](int32_t v) {
    return root[v] == v ? v : root[v] = find(root[v]);
  };
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
    for (int c = 1; c < 3; ++c) root[find(mesh.triangles[t + c])] = find(mesh.triangles[t]);
  std::vector<int32_t> partOfRoot(vertexCount, -1);
  for (const OutlineLoop& loop : mesh.loops)
    for (int32_t v = loop.first; v < loop.first + loop.count; ++v)
      partOfRoot[find(v)] = loop.part;
  std::vector<int32_t> parts;
  for (size_t t = 0; t + 2 < mesh.triangles.size(); t += 3)
    parts.push_back(partOfRoot[find(mesh.triangles[t])]);
  return parts;
}

}  // namespace bbw::tool::test
