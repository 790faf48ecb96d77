#include "tools/sprite/SimplifyOutlines.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace bbw::tool {

namespace {

// The longest run of corners one segment replaces. Runs are checked corner by corner for every
// length they pass through, so this bounds the work per segment; 512 corners is a straight
// staircase of about 360 pixels, longer than the mesh's edges.
constexpr int32_t maxRun = 512;

int64_t Cross(const PixelCorner& o, const PixelCorner& a, const PixelCorner& b) {
  return int64_t{a.x - o.x} * (b.y - o.y) - int64_t{a.y - o.y} * (b.x - o.x);
}

int64_t Dot(const PixelCorner& o, const PixelCorner& a, const PixelCorner& b) {
  return int64_t{a.x - o.x} * (b.x - o.x) + int64_t{a.y - o.y} * (b.y - o.y);
}

int64_t Squared(const PixelCorner& a, const PixelCorner& b) {
  return int64_t{b.x - a.x} * (b.x - a.x) + int64_t{b.y - a.y} * (b.y - a.y);
}

// The angle at corner `a` between the outline coming from `previous` and going to `next`,
// measured inside the part, which lies to the right of the direction of travel (y down).
double InsideAngleDegrees(const PixelCorner& previous, const PixelCorner& a,
                          const PixelCorner& next) {
  const double angle = std::atan2(static_cast<double>(Cross(a, next, previous)),
                                  static_cast<double>(Dot(a, next, previous))) *
                       (180.0 / M_PI);
  return angle < 0 ? angle + 360.0 : angle;
}

long double PointSegmentSquared(const PixelCorner& p, const PixelCorner& a, const PixelCorner& b) {
  const int64_t length = Squared(a, b);
  const int64_t along = Dot(a, b, p);
  if (along <= 0) return static_cast<long double>(Squared(a, p));
  if (along >= length) return static_cast<long double>(Squared(b, p));
  const long double across = static_cast<long double>(Cross(a, b, p));
  return across * across / static_cast<long double>(length);
}

int Sign(int64_t value) { return (value > 0) - (value < 0); }

bool OnSegment(const PixelCorner& p, const PixelCorner& a, const PixelCorner& b) {
  return Cross(a, b, p) == 0 && std::min(a.x, b.x) <= p.x && p.x <= std::max(a.x, b.x) &&
         std::min(a.y, b.y) <= p.y && p.y <= std::max(a.y, b.y);
}

bool Intersect(const PixelCorner& a, const PixelCorner& b, const PixelCorner& c,
               const PixelCorner& d) {
  const int o1 = Sign(Cross(a, b, c)), o2 = Sign(Cross(a, b, d));
  const int o3 = Sign(Cross(c, d, a)), o4 = Sign(Cross(c, d, b));
  if (o1 != o2 && o3 != o4) return true;
  return (o1 == 0 && OnSegment(c, a, b)) || (o2 == 0 && OnSegment(d, a, b)) ||
         (o3 == 0 && OnSegment(a, c, d)) || (o4 == 0 && OnSegment(b, c, d));
}

long double SegmentSquared(const PixelCorner& a, const PixelCorner& b, const PixelCorner& c,
                           const PixelCorner& d) {
  if (Intersect(a, b, c, d)) return 0;
  return std::min({PointSegmentSquared(a, c, d), PointSegmentSquared(b, c, d),
                   PointSegmentSquared(c, a, b), PointSegmentSquared(d, a, b)});
}

// Strictly inside the closed polygon (points on its boundary are not).
bool StrictlyInside(const PixelCorner& p, const std::vector<PixelCorner>& polygon) {
  bool inside = false;
  for (size_t i = 0, k = polygon.size() - 1; i < polygon.size(); k = i++) {
    const PixelCorner& a = polygon[k];
    const PixelCorner& b = polygon[i];
    if (OnSegment(p, a, b)) return false;
    if ((a.y > p.y) != (b.y > p.y)) {
      // The edge crosses the horizontal line through p; count it when it does so right of p.
      const int64_t side = Cross(a, b, p);
      if ((side > 0) == (b.y > a.y)) inside = !inside;
    }
  }
  return inside;
}

struct Segment {
  PixelCorner a, b;
  int32_t loop = 0;
  int32_t edge = -1;  // for an original pixel edge, the index of its first corner in the loop
  bool alive = true;
};

// The segments of all outlines, found by area through a grid of square cells.
class SegmentGrid {
 public:
  SegmentGrid(int32_t width, int32_t height)
      : columns_(width / cellSize + 1), rows_(height / cellSize + 1),
        cells_(static_cast<size_t>(columns_) * rows_) {}

  int32_t Add(const Segment& segment) {
    const int32_t id = static_cast<int32_t>(segments_.size());
    segments_.push_back(segment);
    stamps_.push_back(0);
    ForCells(std::min(segment.a.x, segment.b.x), std::min(segment.a.y, segment.b.y),
             std::max(segment.a.x, segment.b.x), std::max(segment.a.y, segment.b.y),
             [&](std::vector<int32_t>& cell) { cell.push_back(id); });
    return id;
  }

  Segment& operator[](int32_t id) { return segments_[id]; }

  // Calls visit(id, segment) once for each live segment whose cells meet the box.
  template <class Visit>
  bool AllNear(double minX, double minY, double maxX, double maxY, const Visit& visit) {
    ++stamp_;
    bool all = true;
    ForCells(static_cast<int64_t>(std::floor(minX)), static_cast<int64_t>(std::floor(minY)),
             static_cast<int64_t>(std::ceil(maxX)), static_cast<int64_t>(std::ceil(maxY)),
             [&](std::vector<int32_t>& cell) {
               for (int32_t id : cell) {
                 if (!all) return;
                 if (stamps_[id] == stamp_ || !segments_[id].alive) continue;
                 stamps_[id] = stamp_;
                 all = visit(id, segments_[id]);
               }
             });
    return all;
  }

 private:
  static constexpr int32_t cellSize = 16;

  template <class Each>
  void ForCells(int64_t minX, int64_t minY, int64_t maxX, int64_t maxY, const Each& each) {
    const int64_t c0 = std::clamp<int64_t>(minX / cellSize, 0, columns_ - 1);
    const int64_t c1 = std::clamp<int64_t>(maxX / cellSize, 0, columns_ - 1);
    const int64_t r0 = std::clamp<int64_t>(minY / cellSize, 0, rows_ - 1);
    const int64_t r1 = std::clamp<int64_t>(maxY / cellSize, 0, rows_ - 1);
    for (int64_t r = r0; r <= r1; ++r)
      for (int64_t c = c0; c <= c1; ++c) each(cells_[r * columns_ + c]);
  }

  int32_t columns_, rows_;
  std::vector<std::vector<int32_t>> cells_;
  std::vector<Segment> segments_;
  std::vector<uint32_t> stamps_;
  uint32_t stamp_ = 0;
};

struct CornerKey {
  size_t operator()(const PixelCorner& c) const {
    return std::hash<int64_t>()(int64_t{c.x} << 32 ^ static_cast<uint32_t>(c.y));
  }
};

class Simplifier {
 public:
  Simplifier(std::vector<Outline*> outlines, int32_t width, int32_t height, double margin)
      : outlines_(std::move(outlines)), grid_(width, height), margin_(margin) {
    for (const Outline* outline : outlines_)
      for (const PixelCorner& corner : *outline) ++uses_[corner];
  }

  void Run() {
    for (size_t k = 0; k < outlines_.size(); ++k) StartAtKeptCorner(*outlines_[k]);
    edges_.resize(outlines_.size());
    for (size_t k = 0; k < outlines_.size(); ++k) {
      const Outline& outline = *outlines_[k];
      for (size_t i = 0; i < outline.size(); ++i)
        edges_[k].push_back(grid_.Add({outline[i], outline[(i + 1) % outline.size()],
                                       static_cast<int32_t>(k), static_cast<int32_t>(i)}));
    }
    for (size_t k = 0; k < outlines_.size(); ++k) Simplify(static_cast<int32_t>(k));
  }

 private:
  bool Shared(const PixelCorner& corner) const { return uses_.at(corner) > 1; }

  // Rotates the outline to start at a shared corner, when it has one, which must be kept.
  void StartAtKeptCorner(Outline& outline) const {
    for (size_t i = 0; i < outline.size(); ++i) {
      if (Shared(outline[i])) {
        std::rotate(outline.begin(), outline.begin() + i, outline.end());
        return;
      }
    }
  }

  void Simplify(int32_t k) {
    const Outline& corners = *outlines_[k];
    const int32_t n = static_cast<int32_t>(corners.size());
    Outline kept = {corners[0]};
    keptSegments_.clear();
    int32_t i = 0;
    while (i < n) {
      const PixelCorner previous = i == 0 ? corners[n - 1] : kept[kept.size() - 2];
      const int32_t last = i == 0 ? n - 1 : n;  // a segment from 0 may not close the outline
      std::vector<int32_t> candidates = {i + 1};
      for (int32_t j = i + 2; j <= std::min(last, i + maxRun); ++j) {
        if (Shared(corners[j - 1]) || !RunFits(corners, i, j)) break;
        const PixelCorner& a = corners[i];
        const PixelCorner& b = corners[j % n];
        const PixelCorner& next = j < n ? corners[(j + 1) % n] : kept[1];
        if (InsideAngleDegrees(previous, a, b) >= minOutlineAngleDegrees &&
            InsideAngleDegrees(a, b, next) >= minOutlineAngleDegrees)
          candidates.push_back(j);
      }
      int32_t chosen = i + 1;
      for (auto c = candidates.rbegin(); c != candidates.rend(); ++c) {
        if (*c == i + 1 || Clear(k, i, *c)) {
          chosen = *c;
          break;
        }
      }
      if (chosen == i + 1) {
        keptSegments_.push_back(edges_[k][i]);
      } else {
        for (int32_t e = i; e < chosen; ++e) grid_[edges_[k][e]].alive = false;
        keptSegments_.push_back(grid_.Add({corners[i], corners[chosen % n], k, -1}));
      }
      i = chosen;
      if (i < n) kept.push_back(corners[i]);
    }
    *outlines_[k] = std::move(kept);
  }

  // Every corner strictly between i and j lies on the part's side of the segment from corner i
  // to corner j, within the margin of its line.
  bool RunFits(const Outline& corners, int32_t i, int32_t j) const {
    const int32_t n = static_cast<int32_t>(corners.size());
    const PixelCorner& a = corners[i];
    const PixelCorner& b = corners[j % n];
    const long double bound = static_cast<long double>(margin_) * margin_ * Squared(a, b);
    for (int32_t m = i + 1; m < j; ++m) {
      const int64_t side = Cross(a, b, corners[m]);
      if (side < 0 || static_cast<long double>(side) * side > bound) return false;
    }
    return true;
  }

  // The segment from corner i to corner j of outline k keeps its distance from the other
  // segments and sweeps over no other corner.
  bool Clear(int32_t k, int32_t i, int32_t j) {
    const Outline& corners = *outlines_[k];
    const int32_t n = static_cast<int32_t>(corners.size());
    const PixelCorner a = corners[i];
    const PixelCorner b = corners[j % n];
    auto replaced = [&](const Segment& s) { return s.loop == k && s.edge >= i && s.edge < j; };
    // The segments the new one joins: the one before it and the one after it.
    const int32_t before = keptSegments_.empty() ? edges_[k][n - 1] : keptSegments_.back();
    const int32_t after = j < n ? edges_[k][j] : keptSegments_.front();
    const bool apart = grid_.AllNear(
        std::min(a.x, b.x) - outlineClearance, std::min(a.y, b.y) - outlineClearance,
        std::max(a.x, b.x) + outlineClearance, std::max(a.y, b.y) + outlineClearance,
        [&](int32_t id, const Segment& s) {
          if (replaced(s) || id == before || id == after) return true;
          const bool atA = s.a == a || s.b == a, atB = s.a == b || s.b == b;
          if (atA && atB) return false;
          if (atA || atB) {
            // Outlines meet at a shared corner. They may leave it in different directions, with
            // each far end kept clear of the other segment: a narrower wedge would squeeze the
            // triangles between the two into slivers.
            const PixelCorner& at = atA ? a : b;
            const PixelCorner& mine = atA ? b : a;
            const PixelCorner& theirs = s.a == at ? s.b : s.a;
            const long double clearance = outlineClearance * outlineClearance;
            return (Cross(at, mine, theirs) != 0 || Dot(at, mine, theirs) < 0) &&
                   PointSegmentSquared(theirs, a, b) >= clearance &&
                   PointSegmentSquared(mine, s.a, s.b) >= clearance;
          }
          return SegmentSquared(a, b, s.a, s.b) >= outlineClearance * outlineClearance;
        });
    if (!apart) return false;

    Outline swept(corners.begin() + i, corners.begin() + std::min(j, n - 1) + 1);
    if (j == n) swept.push_back(corners[0]);
    int32_t minX = a.x, minY = a.y, maxX = a.x, maxY = a.y;
    for (const PixelCorner& c : swept) {
      minX = std::min(minX, c.x), maxX = std::max(maxX, c.x);
      minY = std::min(minY, c.y), maxY = std::max(maxY, c.y);
    }
    return grid_.AllNear(minX, minY, maxX, maxY, [&](int32_t, const Segment& s) {
      return replaced(s) || (!StrictlyInside(s.a, swept) && !StrictlyInside(s.b, swept));
    });
  }

  std::vector<Outline*> outlines_;
  SegmentGrid grid_;
  double margin_;
  std::unordered_map<PixelCorner, int32_t, CornerKey> uses_;
  std::vector<std::vector<int32_t>> edges_;  // per outline, its original edges' segment ids
  std::vector<int32_t> keptSegments_;        // of the outline being simplified, in order
};

}  // namespace

std::vector<TracedPart> SimplifyOutlines(const std::vector<TracedPart>& parts, int32_t width,
                                         int32_t height, double margin) {
  std::vector<TracedPart> simplified = parts;
  std::vector<Outline*> outlines;
  for (TracedPart& part : simplified) {
    outlines.push_back(&part.outer);
    for (Outline& hole : part.holes) outlines.push_back(&hole);
  }
  Simplifier(std::move(outlines), width, height, margin).Run();
  return simplified;
}

}  // namespace bbw::tool
