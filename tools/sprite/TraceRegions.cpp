#include "tools/sprite/TraceRegions.h"

#include <algorithm>

namespace bbw::tool {

namespace {

constexpr int32_t transparent = -1;

// The connected components of the pixels for which member(i) holds (i = y * width + x). Each
// row is cut into runs of member pixels; a run joins the runs of the row above that it touches
// (overlapping, or for 8-connectivity also diagonally at an end) through a union-find of
// provisional labels, one per run. Sprites have long runs (a transparent row is one), so this
// does a few operations per run instead of per pixel, and reads the image once in memory order.
// Returns the component of each pixel (-1 for the others), numbered from 0 in the order of their
// first pixel, and sets `count`.
template <class Member>
std::vector<int32_t> LabelComponents(int32_t width, int32_t height, bool eightConnected,
                                     const Member& member, int32_t& count) {
  struct Run {
    int32_t y, start, end;  // pixels start to end - 1 of row y
    int32_t label;          // provisional
  };
  std::vector<Run> runs;
  std::vector<int32_t> parent;
  auto find = [&](int32_t label) {
    while (parent[label] != label) label = parent[label] = parent[parent[label]];
    return label;
  };
  const int32_t reach = eightConnected ? 1 : 0;
  size_t above = 0, aboveEnd = 0;  // the runs of the row above
  for (int32_t y = 0; y < height; ++y) {
    const int64_t row = int64_t{y} * width;
    const size_t first = runs.size();
    for (int32_t x = 0; x < width;) {
      if (!member(row + x)) {
        ++x;
        continue;
      }
      Run run{y, x, x, -1};
      while (x < width && member(row + x)) ++x;
      run.end = x;
      // The runs above are in order: skip those that end before this one can touch them.
      while (above < aboveEnd && runs[above].end + reach <= run.start) ++above;
      for (size_t k = above; k < aboveEnd && runs[k].start < run.end + reach; ++k) {
        if (run.label < 0) {
          run.label = find(runs[k].label);
        } else {
          const int32_t a = find(run.label), b = find(runs[k].label);
          if (a != b) parent[std::max(a, b)] = std::min(a, b);
          run.label = std::min(a, b);
        }
      }
      if (run.label < 0) {
        run.label = static_cast<int32_t>(parent.size());
        parent.push_back(run.label);
      }
      runs.push_back(run);
    }
    above = first;
    aboveEnd = runs.size();
  }
  // Roots are the smallest label of their component, met first in row order.
  std::vector<int32_t> final(parent.size(), -1);
  count = 0;
  for (size_t label = 0; label < parent.size(); ++label) {
    const int32_t root = find(static_cast<int32_t>(label));
    if (final[root] < 0) final[root] = count++;
    final[label] = final[root];
  }
  std::vector<int32_t> labels(static_cast<size_t>(width) * height, -1);
  for (const Run& run : runs) {
    int32_t* start = labels.data() + int64_t{run.y} * width;
    std::fill(start + run.start, start + run.end, final[run.label]);
  }
  return labels;
}

// Fills the small enclosed transparent components that touch one region only. The outside of
// the image is transparent, so a component on the image's border is not enclosed.
void FillSmallHoles(int32_t width, int32_t height, int64_t minHolePixels,
                    std::vector<int32_t>& labels, int32_t& filled) {
  int32_t count = 0;
  const std::vector<int32_t> background = LabelComponents(
      width, height, true, [&](int64_t i) { return labels[i] == transparent; }, count);
  struct Hole {
    int64_t size = 0;
    int32_t region = transparent;
    bool fillable = true;
  };
  std::vector<Hole> holes(count);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const int64_t i = int64_t{y} * width + x;
      if (background[i] < 0) continue;
      Hole& hole = holes[background[i]];
      // Most transparent pixels lie outside the figure, which touches the border from its first
      // pixel on: once a component is known to stay open, its other pixels need no look.
      if (!hole.fillable) continue;
      ++hole.size;
      if (x == 0 || y == 0 || x + 1 == width || y + 1 == height) hole.fillable = false;
      // The regions around a hole are its 4-neighbours; a diagonal neighbour alone does not
      // enclose it. A hole next to two regions has an island in it and stays open.
      auto around = [&](int64_t neighbour) {
        const int32_t region = labels[neighbour];
        if (region < 0) return;
        if (hole.region == transparent) hole.region = region;
        if (region != hole.region) hole.fillable = false;
      };
      if (x > 0) around(i - 1);
      if (x + 1 < width) around(i + 1);
      if (y > 0) around(i - width);
      if (y + 1 < height) around(i + width);
    }
  }
  for (Hole& hole : holes) {
    hole.fillable = hole.fillable && hole.region != transparent && hole.size < minHolePixels;
    if (hole.fillable) ++filled;
  }
  for (size_t i = 0; i < labels.size(); ++i)
    if (background[i] >= 0 && holes[background[i]].fillable)
      labels[i] = holes[background[i]].region;
}

// Directions of travel along pixel edges: east, south, west, north (y down).
constexpr int32_t stepX[4] = {1, 0, -1, 0};
constexpr int32_t stepY[4] = {0, 1, 0, -1};

struct Tracer {
  int32_t width, height;
  const std::vector<int32_t>& labels;
  // Per pixel, one bit per side: the edge with the pixel on its right has been followed.
  std::vector<uint8_t> visited;

  bool In(int32_t x, int32_t y, int32_t region) const {
    return x >= 0 && y >= 0 && x < width && y < height &&
           labels[int64_t{y} * width + x] == region;
  }

  // The pixels to the right and to the left of the edge leaving corner (x, y) in direction d.
  static void Sides(int32_t x, int32_t y, int32_t d, int32_t& rx, int32_t& ry, int32_t& lx,
                    int32_t& ly) {
    switch (d) {
      case 0: rx = x, ry = y, lx = x, ly = y - 1; break;
      case 1: rx = x - 1, ry = y, lx = x, ly = y; break;
      case 2: rx = x - 1, ry = y - 1, lx = x - 1, ly = y; break;
      default: rx = x, ry = y - 1, lx = x - 1, ly = y - 1; break;
    }
  }

  void MarkVisited(int32_t x, int32_t y, int32_t d) {
    int32_t rx, ry, lx, ly;
    Sides(x, y, d, rx, ry, lx, ly);
    visited[int64_t{ry} * width + rx] |= static_cast<uint8_t>(1u << d);
  }

  // Follows the outline of `region` from corner (x0, y0) in direction d0, which leaves the
  // region on the right, until it returns there.
  Outline Follow(int32_t x0, int32_t y0, int32_t d0, int32_t region) {
    Outline outline;
    int32_t x = x0, y = y0, d = d0;
    do {
      MarkVisited(x, y, d);
      x += stepX[d];
      y += stepY[d];
      int32_t rx, ry, lx, ly;
      Sides(x, y, d, rx, ry, lx, ly);
      int32_t next = d;
      if (!In(rx, ry, region)) {
        next = (d + 1) % 4;  // turn right: also where the region's pixels touch at a corner only
      } else if (In(lx, ly, region)) {
        next = (d + 3) % 4;  // turn left
      }
      if (next != d) outline.push_back({x, y});
      d = next;
    } while (x != x0 || y != y0 || d != d0);
    return outline;
  }
};

// Twice the signed area, y down: positive for outlines that run clockwise on the screen.
int64_t DoubledArea(const Outline& outline) {
  int64_t sum = 0;
  for (size_t i = 0; i < outline.size(); ++i) {
    const PixelCorner& a = outline[i];
    const PixelCorner& b = outline[(i + 1) % outline.size()];
    sum += int64_t{a.x} * b.y - int64_t{b.x} * a.y;
  }
  return sum;
}

}  // namespace

TracedSprite TraceRegions(const SpriteImage& image, const TraceSettings& settings) {
  TracedSprite traced;
  traced.width = image.width;
  traced.height = image.height;
  const int64_t pixelCount = int64_t{image.width} * image.height;
  // On the 16-bit scale, where an 8-bit value v stands for v * 257.
  const uint32_t below = static_cast<uint32_t>(settings.alphaThreshold - 1) * 257u;
  const uint16_t* alpha = image.alpha.data();
  int32_t regionCount = 0;
  std::vector<int32_t> labels = LabelComponents(
      image.width, image.height, false, [&](int64_t i) { return alpha[i] > below; }, regionCount);
  std::vector<int64_t> sizes(regionCount, 0);
  for (int32_t label : labels) {
    if (label >= 0) ++sizes[label];
  }
  for (int64_t size : sizes) traced.opaquePixelCount += size;

  // Regions kept, renumbered in the order of their first pixel.
  std::vector<int32_t> kept(sizes.size(), transparent);
  int32_t partCount = 0;
  for (size_t r = 0; r < sizes.size(); ++r) {
    if (sizes[r] < settings.minRegionPixels) {
      ++traced.droppedRegionCount;
    } else {
      kept[r] = partCount++;
    }
  }
  for (int32_t& label : labels)
    if (label >= 0) label = kept[label];
  FillSmallHoles(image.width, image.height, settings.minHolePixels, labels,
                 traced.filledHoleCount);

  traced.parts.resize(partCount);
  for (int32_t label : labels)
    if (label >= 0) ++traced.parts[label].pixelCount;

  traced.partOfPixel = std::move(labels);
  const std::vector<int32_t>& partOf = traced.partOfPixel;
  Tracer tracer{image.width, image.height, partOf, std::vector<uint8_t>(pixelCount, 0)};
  for (int32_t y = 0; y < image.height; ++y) {
    for (int32_t x = 0; x < image.width; ++x) {
      const int32_t region = partOf[int64_t{y} * image.width + x];
      if (region < 0) continue;
      // Side d of a pixel is the edge that leaves one of its corners in direction d with the
      // pixel on its right: top (east, from the top-left corner), right (south, from the
      // top-right), bottom (west, from the bottom-right), left (north, from the bottom-left).
      const int32_t cornerX[4] = {x, x + 1, x + 1, x};
      const int32_t cornerY[4] = {y, y, y + 1, y + 1};
      for (int32_t d = 0; d < 4; ++d) {
        const int32_t nx = x + (d == 1) - (d == 3), ny = y + (d == 2) - (d == 0);
        if (tracer.In(nx, ny, region) ||
            (tracer.visited[int64_t{y} * image.width + x] & (1u << d)))
          continue;
        Outline outline = tracer.Follow(cornerX[d], cornerY[d], d, region);
        TracedPart& part = traced.parts[region];
        if (DoubledArea(outline) > 0) {
          part.outer = std::move(outline);
        } else {
          part.holes.push_back(std::move(outline));
          ++traced.holeCount;
        }
      }
    }
  }
  return traced;
}

}  // namespace bbw::tool
