#include "tools/sprite/TraceRegions.h"

#include <algorithm>
#include <numeric>

namespace bbw::tool {

namespace {

constexpr int32_t transparent = -1;

// Pixels start to end - 1 of one row, and their component (or part).
struct Run {
  int32_t start, end;
  int32_t label;
};

// An image's runs row by row: those of row y are runs[rowStart[y]] to runs[rowStart[y + 1] - 1],
// left to right. Sprites have long runs (a transparent row is one), so the steps below work on
// runs and touch single pixels only along the outlines.
struct RowRuns {
  std::vector<Run> runs;
  std::vector<int32_t> rowStart;  // height + 1 entries
};

// The runs of the pixels whose alpha (every `step`th value from `alpha` on, row-major) is above
// `below`, read once in memory order.
template <class Value>
RowRuns OpaqueRuns(int32_t width, int32_t height, const Value* alpha, int32_t step,
                   uint32_t below) {
  RowRuns rows;
  rows.rowStart.reserve(static_cast<size_t>(height) + 1);
  for (int32_t y = 0; y < height; ++y) {
    rows.rowStart.push_back(static_cast<int32_t>(rows.runs.size()));
    const Value* row = alpha + int64_t{y} * width * step;
    for (int32_t x = 0; x < width;) {
      if (row[x * step] <= below) {
        ++x;
        continue;
      }
      const int32_t start = x;
      while (x < width && row[x * step] > below) ++x;
      rows.runs.push_back({start, x, transparent});
    }
  }
  rows.rowStart.push_back(static_cast<int32_t>(rows.runs.size()));
  return rows;
}

// Labels the connected components of the runs: a run joins the runs of the row above that it
// touches (overlapping, or for 8-connectivity also diagonally at an end) through a union-find
// over the runs. Components are numbered from 0 in the order of their first pixel; returns their
// count.
int32_t LabelRuns(RowRuns& rows, bool eightConnected) {
  std::vector<Run>& runs = rows.runs;
  std::vector<int32_t> parent(runs.size());
  std::iota(parent.begin(), parent.end(), 0);
  auto find = [&](int32_t k) {
    while (parent[k] != k) k = parent[k] = parent[parent[k]];
    return k;
  };
  const int32_t reach = eightConnected ? 1 : 0;
  const int32_t height = static_cast<int32_t>(rows.rowStart.size()) - 1;
  for (int32_t y = 1; y < height; ++y) {
    int32_t above = rows.rowStart[y - 1];
    const int32_t aboveEnd = rows.rowStart[y];
    for (int32_t k = rows.rowStart[y]; k < rows.rowStart[y + 1]; ++k) {
      // The runs above are in order: skip those that end before this one can touch them.
      while (above < aboveEnd && runs[above].end + reach <= runs[k].start) ++above;
      for (int32_t j = above; j < aboveEnd && runs[j].start < runs[k].end + reach; ++j) {
        const int32_t a = find(k), b = find(j);
        if (a != b) parent[std::max(a, b)] = std::min(a, b);
      }
    }
  }
  // Roots are the first run of their component in row order, so they are numbered first.
  int32_t count = 0;
  for (int32_t k = 0; k < static_cast<int32_t>(runs.size()); ++k) {
    const int32_t root = find(k);
    runs[k].label = root == k ? count++ : runs[root].label;
  }
  return count;
}

// Calls visit(x) for the pixels of `run` that no run of its label among `other` to `otherEnd`
// (the runs of a neighbouring row from the first that ends after run.start) covers.
template <class Visit>
void ForEachUncovered(const Run& run, const Run* other, const Run* otherEnd, const Visit& visit) {
  int32_t x = run.start;
  for (; other < otherEnd && other->start < run.end; ++other) {
    if (other->label != run.label) continue;
    for (; x < other->start; ++x) visit(x);
    x = std::max(x, other->end);
  }
  for (; x < run.end; ++x) visit(x);
}

// The first of the runs `from` to `end` that ends after x; the runs are in order.
const Run* FirstEndingAfter(const Run* from, const Run* end, int32_t x) {
  while (from < end && from->end <= x) ++from;
  return from;
}

// Fills the small enclosed transparent components that touch one region only. The outside of
// the image is transparent, so a component on the image's border is not enclosed. The
// transparent runs are the gaps between the opaque ones, labelled 8-connected.
void FillSmallHoles(int32_t width, int64_t minHolePixels, RowRuns& opaque, int32_t& filled) {
  const int32_t height = static_cast<int32_t>(opaque.rowStart.size()) - 1;
  RowRuns background;
  for (int32_t y = 0; y < height; ++y) {
    background.rowStart.push_back(static_cast<int32_t>(background.runs.size()));
    int32_t x = 0;
    for (int32_t k = opaque.rowStart[y]; k < opaque.rowStart[y + 1]; ++k) {
      if (opaque.runs[k].start > x) background.runs.push_back({x, opaque.runs[k].start, -1});
      x = opaque.runs[k].end;
    }
    if (x < width) background.runs.push_back({x, width, -1});
  }
  background.rowStart.push_back(static_cast<int32_t>(background.runs.size()));
  const int32_t count = LabelRuns(background, true);

  struct Hole {
    int64_t size = 0;
    int32_t region = transparent;
    bool fillable = true;
  };
  std::vector<Hole> holes(count);
  const Run* opaqueRuns = opaque.runs.data();
  for (int32_t y = 0; y < height; ++y) {
    const Run* rowBegin = opaqueRuns + opaque.rowStart[y];
    const Run* rowEnd = opaqueRuns + opaque.rowStart[y + 1];
    // The rows above and below; none at the image's border, where no hole is fillable.
    const Run* above = y > 0 ? opaqueRuns + opaque.rowStart[y - 1] : rowBegin;
    const Run* aboveEnd = rowBegin;
    const Run* below = rowEnd;
    const Run* belowEnd = y + 1 < height ? opaqueRuns + opaque.rowStart[y + 2] : rowEnd;
    const Run* left = rowBegin;  // the opaque run after the gaps seen so far
    for (int32_t k = background.rowStart[y]; k < background.rowStart[y + 1]; ++k) {
      const Run& run = background.runs[k];
      Hole& hole = holes[run.label];
      while (left < rowEnd && left->end <= run.start) ++left;
      above = FirstEndingAfter(above, aboveEnd, run.start);
      below = FirstEndingAfter(below, belowEnd, run.start);
      // Most transparent pixels lie outside the figure, which touches the border from its first
      // run on: once a component is known to stay open, its other runs need no look.
      if (!hole.fillable) continue;
      hole.size += run.end - run.start;
      if (y == 0 || y + 1 == height || run.start == 0 || run.end == width) {
        hole.fillable = false;
        continue;
      }
      // The regions around a hole are its 4-neighbours: the opaque runs just left and right of
      // its runs and those overlapping them above and below; a diagonal neighbour alone does not
      // enclose it. A hole next to two regions has an island in it and stays open.
      auto around = [&](int32_t region) {
        if (hole.region == transparent) hole.region = region;
        if (region != hole.region) hole.fillable = false;
      };
      around((left - 1)->label);  // a gap inside the row has opaque runs on both sides
      around(left->label);
      for (const Run* r = above; r < aboveEnd && r->start < run.end; ++r) around(r->label);
      for (const Run* r = below; r < belowEnd && r->start < run.end; ++r) around(r->label);
    }
  }
  for (Hole& hole : holes) {
    hole.fillable = hole.fillable && hole.region != transparent && hole.size < minHolePixels;
    if (hole.fillable) ++filled;
  }
  if (filled == 0) return;

  // The filled runs join the runs of their region beside them.
  RowRuns joined;
  joined.runs.reserve(opaque.runs.size());
  for (int32_t y = 0; y < height; ++y) {
    joined.rowStart.push_back(static_cast<int32_t>(joined.runs.size()));
    const size_t rowFirst = joined.runs.size();
    auto append = [&](const Run& run) {
      if (joined.runs.size() > rowFirst && joined.runs.back().end == run.start &&
          joined.runs.back().label == run.label) {
        joined.runs.back().end = run.end;
      } else {
        joined.runs.push_back(run);
      }
    };
    int32_t gap = background.rowStart[y];
    for (int32_t k = opaque.rowStart[y]; k <= opaque.rowStart[y + 1]; ++k) {
      const int32_t until = k < opaque.rowStart[y + 1] ? opaque.runs[k].start : width;
      for (; gap < background.rowStart[y + 1] && background.runs[gap].start < until; ++gap) {
        const Run& run = background.runs[gap];
        if (holes[run.label].fillable) append({run.start, run.end, holes[run.label].region});
      }
      if (k < opaque.rowStart[y + 1]) append(opaque.runs[k]);
    }
  }
  joined.rowStart.push_back(static_cast<int32_t>(joined.runs.size()));
  opaque = std::move(joined);
}

// Directions of travel along pixel edges: east, south, west, north (y down).
constexpr int32_t stepX[4] = {1, 0, -1, 0};
constexpr int32_t stepY[4] = {0, 1, 0, -1};

struct Tracer {
  int32_t width, height;
  const RowRuns& parts;
  // Per pixel, whether its top side and its bottom side (the sides that start outlines, see
  // TraceRegions) have been followed: one bit a pixel each.
  std::vector<uint64_t> topVisited, bottomVisited;

  static bool Test(const std::vector<uint64_t>& bits, int64_t i) {
    return bits[i >> 6] >> (i & 63) & 1;
  }
  static void Set(std::vector<uint64_t>& bits, int64_t i) {
    bits[i >> 6] |= uint64_t{1} << (i & 63);
  }

  bool In(int32_t x, int32_t y, int32_t region) const {
    if (x < 0 || y < 0 || x >= width || y >= height) return false;
    const Run* first = parts.runs.data() + parts.rowStart[y];
    const Run* last = parts.runs.data() + parts.rowStart[y + 1];
    // The run after the last that starts at or before x.
    const Run* after =
        std::upper_bound(first, last, x, [](int32_t at, const Run& run) { return at < run.start; });
    return after != first && x < (after - 1)->end && (after - 1)->label == region;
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

  // Follows the outline of `region` from corner (x0, y0) in direction d0, which leaves the
  // region on the right, until it returns there.
  Outline Follow(int32_t x0, int32_t y0, int32_t d0, int32_t region) {
    Outline outline;
    int32_t x = x0, y = y0, d = d0;
    do {
      // East along the top of the pixel below, west along the bottom of the pixel above.
      if (d == 0) Set(topVisited, int64_t{y} * width + x);
      if (d == 2) Set(bottomVisited, int64_t{y - 1} * width + x - 1);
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
  const int32_t width = image.width, height = image.height;
  // Above alphaThreshold - 1, on the 16-bit scale for a 16-bit alpha, where an 8-bit value v
  // stands for v * 257.
  const uint32_t below = static_cast<uint32_t>(settings.alphaThreshold - 1);
  RowRuns opaque = image.alpha16.empty()
                       ? OpaqueRuns(width, height, image.rgba.data() + 3, 4, below)
                       : OpaqueRuns(width, height, image.alpha16.data(), 1, below * 257u);
  const int32_t regionCount = LabelRuns(opaque, false);
  std::vector<int64_t> sizes(regionCount, 0);
  for (const Run& run : opaque.runs) sizes[run.label] += run.end - run.start;
  for (int64_t size : sizes) traced.opaquePixelCount += size;

  // Regions kept, renumbered in the order of their first pixel; the runs of the others go.
  std::vector<int32_t> kept(sizes.size(), transparent);
  int32_t partCount = 0;
  for (size_t r = 0; r < sizes.size(); ++r) {
    if (sizes[r] < settings.minRegionPixels) {
      ++traced.droppedRegionCount;
    } else {
      kept[r] = partCount++;
    }
  }
  if (traced.droppedRegionCount > 0) {
    int32_t keptRuns = 0;
    for (int32_t y = 0; y < height; ++y) {
      const int32_t first = keptRuns;
      for (int32_t k = opaque.rowStart[y]; k < opaque.rowStart[y + 1]; ++k) {
        const Run& run = opaque.runs[k];
        if (kept[run.label] != transparent)
          opaque.runs[keptRuns++] = {run.start, run.end, kept[run.label]};
      }
      opaque.rowStart[y] = first;
    }
    opaque.rowStart[height] = keptRuns;
    opaque.runs.resize(keptRuns);
  }
  FillSmallHoles(width, settings.minHolePixels, opaque, traced.filledHoleCount);

  traced.parts.resize(partCount);
  traced.runs.reserve(opaque.runs.size());
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t k = opaque.rowStart[y]; k < opaque.rowStart[y + 1]; ++k) {
      const Run& run = opaque.runs[k];
      traced.runs.push_back({y, run.start, run.end, run.label});
      traced.parts[run.label].pixelCount += run.end - run.start;
    }
  }

  // Every outline has a top side of a pixel on it (an edge going east) and a bottom side (going
  // west). In row order, the first side that an outer outline has is the top side of its region's
  // first pixel, and the first that a hole has is the bottom side of the first pixel above it: so
  // outlines are started there, each at the first pixel side on it in row order, and no other
  // side of a pixel needs a look.
  const size_t words = (static_cast<size_t>(width) * height + 63) / 64;
  Tracer tracer{width, height, opaque, std::vector<uint64_t>(words, 0),
                std::vector<uint64_t>(words, 0)};
  auto follow = [&](int32_t x, int32_t y, int32_t d, int32_t region) {
    Outline outline = tracer.Follow(x, y, d, region);
    TracedPart& part = traced.parts[region];
    if (DoubledArea(outline) > 0) {
      part.outer = std::move(outline);
    } else {
      part.holes.push_back(std::move(outline));
      ++traced.holeCount;
    }
  };
  const Run* runs = opaque.runs.data();
  for (int32_t y = 0; y < height; ++y) {
    const Run* rowEnd = runs + opaque.rowStart[y + 1];
    const Run* above = y > 0 ? runs + opaque.rowStart[y - 1] : runs;
    const Run* aboveEnd = y > 0 ? runs + opaque.rowStart[y] : runs;
    const Run* under = rowEnd;
    const Run* underEnd = y + 1 < height ? runs + opaque.rowStart[y + 2] : rowEnd;
    const int64_t row = int64_t{y} * width;
    for (const Run* run = runs + opaque.rowStart[y]; run < rowEnd; ++run) {
      above = FirstEndingAfter(above, aboveEnd, run->start);
      under = FirstEndingAfter(under, underEnd, run->start);
      // A run's top sides first: where one of its bottom sides is the first side of a hole, no
      // top side of that row is on the hole, and an outer outline that has a top side in the
      // run starts at the run's first pixel, unless it started in a row above.
      ForEachUncovered(*run, above, aboveEnd, [&](int32_t x) {
        if (!Tracer::Test(tracer.topVisited, row + x)) follow(x, y, 0, run->label);
      });
      ForEachUncovered(*run, under, underEnd, [&](int32_t x) {
        if (!Tracer::Test(tracer.bottomVisited, row + x)) follow(x + 1, y + 1, 2, run->label);
      });
    }
  }
  return traced;
}

}  // namespace bbw::tool
