// TraceRegions: the opaque regions of a sprite, each with its holes, as outlines along the pixel
// boundaries.
//
// A pixel is opaque when its alpha, on the 0 to 255 scale, is above alphaThreshold - 1: for an
// 8-bit image that is alpha >= alphaThreshold; a 16-bit alpha a (0 to 65535) is opaque when
// a > (alphaThreshold - 1) * 257. That is the one reading of an 8-bit threshold that agrees with
// it exactly on 8-bit values and keeps, at the default of 1, every pixel that is not fully
// transparent, however faint its 16-bit alpha.
//
// Steps: the 4-connected components of opaque pixels are labelled, and those of fewer than
// minRegionPixels pixels are dropped (made transparent). The transparent pixels are labelled
// 8-connected, the outside of the image counting as one transparent component: this is the
// connectivity that pairs with 4-connected regions, so that every enclosed transparent
// component is a hole of exactly one region (the one around it; regions inside it are islands).
// A hole of fewer than minHolePixels pixels with no island in it is filled (its pixels join the
// region). Each region's boundary is then followed with the region on the right of the
// direction of travel (x right, y down, as in the image), so that outer outlines run clockwise
// as seen on the screen and holes anticlockwise; where two pixels of one region touch only at a
// corner, the outline turns to keep them apart, so regions that touch only at a corner stay
// apart and the holes they enclose stay open.
//
// Inputs: the image and the settings. Output: one part per remaining region, in the order of
// their first pixel (row by row, top row first), the runs of pixels of each part and the counts.
// Outline points are pixel corners, one where the outline turns. No failure modes: a sprite
// without opaque pixels gives no part, and the caller says so.
#pragma once

#include <stdint.h>

#include <vector>

#include "tools/sprite/SpriteImage.h"

namespace bbw::tool {

struct PixelCorner {
  int32_t x = 0;
  int32_t y = 0;
  bool operator==(const PixelCorner& other) const { return x == other.x && y == other.y; }
};

// A closed outline: each corner joined to the next, the last to the first.
using Outline = std::vector<PixelCorner>;

struct TracedPart {
  Outline outer;
  std::vector<Outline> holes;
  int64_t pixelCount = 0;  // its opaque pixels, filled holes included
};

struct TraceSettings {
  int32_t alphaThreshold = 1;  // 1 to 255
  int64_t minRegionPixels = 4;
  int64_t minHolePixels = 4;
};

// Pixels start to end - 1 of row y, all of one part.
struct PartRun {
  int32_t y = 0;
  int32_t start = 0;
  int32_t end = 0;
  int32_t part = 0;
};

struct TracedSprite {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<TracedPart> parts;
  std::vector<PartRun> runs;          // every pixel of the parts, row by row, left to right
  int64_t opaquePixelCount = 0;      // before dropping and filling
  int32_t droppedRegionCount = 0;
  int32_t holeCount = 0;             // the holes kept, over all parts
  int32_t filledHoleCount = 0;
};

TracedSprite TraceRegions(const SpriteImage& image, const TraceSettings& settings);

}  // namespace bbw::tool
