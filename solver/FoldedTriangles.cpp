#include "solver/FoldedTriangles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <iterator>
#include <map>
#include <set>

namespace bbw::solver {

namespace {

uint64_t EdgeKey(int32_t u, int32_t v) {
  const uint32_t low = static_cast<uint32_t>(u < v ? u : v);
  const uint32_t high = static_cast<uint32_t>(u < v ? v : u);
  return (uint64_t{high} << 32) | low;
}

double Orientation(const Vec2& a, const Vec2& b, const Vec2& c) {
  return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

// Whether triangle t runs along its edge from u to v (rather than from v to u).
bool RunsFrom(const Triangle& t, int32_t u, int32_t v) {
  for (int k = 0; k < 3; ++k) {
    if (t.corner[k] == u && t.corner[(k + 1) % 3] == v) return true;
  }
  return false;
}

double SignedArea(const std::vector<Vec2>& positions, const Triangle& t) {
  return Orientation(positions[t.corner[0]], positions[t.corner[1]], positions[t.corner[2]]);
}

bool IsMeshTriangle(const Triangle& t, int32_t meshVertexCount) {
  return t.corner[0] < meshVertexCount && t.corner[1] < meshVertexCount &&
         t.corner[2] < meshVertexCount;
}

std::array<int32_t, 3> Corners(const Triangle& t) {
  std::array<int32_t, 3> corners = {t.corner[0], t.corner[1], t.corner[2]};
  std::sort(corners.begin(), corners.end());
  return corners;
}

int32_t Third(const Triangle& t, int32_t u, int32_t v) {
  for (int32_t corner : t.corner) {
    if (corner != u && corner != v) return corner;
  }
  return -1;
}

// The triangles along each edge, in the order they were entered: an open-addressing table of
// edges, each with a list threaded through one array, so that a mesh's tens of thousands of
// edges cost no allocation each.
class EdgeTriangles {
 public:
  explicit EdgeTriangles(size_t expectedEdges) {
    size_t capacity = 16;
    while (capacity < 2 * expectedEdges) capacity *= 2;
    table_.assign(capacity, -1);
    edges_.reserve(expectedEdges);
    links_.reserve(2 * expectedEdges);
  }

  // Adds triangle t to the edge's list; returns the edge's number.
  int32_t Add(uint64_t key, int32_t t) {
    const int32_t edge = Find(key);
    const int32_t link = static_cast<int32_t>(links_.size());
    links_.push_back(Link{t, -1});
    Edge& e = edges_[edge];
    (e.last < 0 ? e.first : links_[e.last].next) = link;
    e.last = link;
    return edge;
  }

  uint64_t Key(int32_t edge) const { return edges_[edge].key; }

  // The edge's triangles, in order, into `out`.
  void Triangles(int32_t edge, std::vector<int32_t>& out) const {
    out.clear();
    for (int32_t link = edges_[edge].first; link >= 0; link = links_[link].next) {
      out.push_back(links_[link].triangle);
    }
  }

 private:
  struct Edge {
    uint64_t key;
    int32_t first, last;
  };
  struct Link {
    int32_t triangle, next;
  };

  int32_t Find(uint64_t key) {
    if (2 * (edges_.size() + 1) > table_.size()) Grow();
    const size_t mask = table_.size() - 1;
    for (size_t i = Hash(key) & mask;; i = (i + 1) & mask) {
      if (table_[i] < 0) {
        table_[i] = static_cast<int32_t>(edges_.size());
        edges_.push_back(Edge{key, -1, -1});
        return table_[i];
      }
      if (edges_[table_[i]].key == key) return table_[i];
    }
  }

  void Grow() {
    std::vector<int32_t> grown(2 * table_.size(), -1);
    const size_t mask = grown.size() - 1;
    for (int32_t edge = 0; edge < static_cast<int32_t>(edges_.size()); ++edge) {
      size_t i = Hash(edges_[edge].key) & mask;
      while (grown[i] >= 0) i = (i + 1) & mask;
      grown[i] = edge;
    }
    table_.swap(grown);
  }

  static size_t Hash(uint64_t key) {
    return static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> 20);
  }

  std::vector<int32_t> table_;  // edge numbers, -1 for free places
  std::vector<Edge> edges_;
  std::vector<Link> links_;
};

}  // namespace

std::vector<Triangle> UnfoldTriangles(const std::vector<Vec2>& positions,
                                      const std::vector<Triangle>& triangles,
                                      int32_t meshVertexCount, double collinearDoubleArea) {
  std::vector<Triangle> all = triangles;
  std::vector<char> alive(all.size(), 1);
  std::vector<int32_t> mergedInto(all.size(), -1);  // for a half put back: the triangle it became
  // The triangles along each edge, and the edges still to look at, by number. Only the mesh's
  // own triangles take part: the fans of inserted points, often most of the triangles, do not.
  size_t meshTriangles = 0;
  for (const Triangle& t : all) meshTriangles += IsMeshTriangle(t, meshVertexCount) ? 1 : 0;
  EdgeTriangles byEdge(meshTriangles * 3 / 2);
  std::deque<int32_t> pending;
  auto enter = [&](int32_t t) {
    if (!IsMeshTriangle(all[t], meshVertexCount)) return;
    for (int k = 0; k < 3; ++k) {
      const uint64_t key = EdgeKey(all[t].corner[k], all[t].corner[(k + 1) % 3]);
      pending.push_back(byEdge.Add(key, t));
    }
  };
  for (int32_t t = 0; t < static_cast<int32_t>(all.size()); ++t) enter(t);

  // Whether (a, q, c) and (q, b, c), sharing qc, are a fold of (a, b, c) about q.
  auto folds = [&](int32_t a, int32_t b, int32_t q) {
    if (a == b) return false;
    const Vec2 &pa = positions[a], &pb = positions[b], &pq = positions[q];
    if (!(std::fabs(Orientation(pa, pb, pq)) <= collinearDoubleArea)) return false;
    // q outside the segment: a and b on the same side of it.
    return (pa.x - pq.x) * (pb.x - pq.x) + (pa.y - pq.y) * (pb.y - pq.y) > 0.0;
  };

  std::vector<int32_t> sharing;
  while (!pending.empty()) {
    const int32_t edge = pending.front();
    pending.pop_front();
    const int32_t u = static_cast<int32_t>(byEdge.Key(edge) & 0xFFFFFFFFu);
    const int32_t v = static_cast<int32_t>(byEdge.Key(edge) >> 32);
    byEdge.Triangles(edge, sharing);
    bool merged = false;
    for (size_t i = 0; i < sharing.size() && !merged; ++i) {
      for (size_t j = i + 1; j < sharing.size() && !merged; ++j) {
        const int32_t t1 = sharing[i], t2 = sharing[j];
        if (!alive[t1] || !alive[t2]) continue;
        // The halves of a split run along their shared edge in opposite directions, as two
        // neighbours of one consistently wound mesh do; folded, they have opposite windings.
        if (RunsFrom(all[t1], u, v) == RunsFrom(all[t2], u, v)) continue;
        if ((SignedArea(positions, all[t1]) > 0.0) == (SignedArea(positions, all[t2]) > 0.0))
          continue;
        const int32_t a = Third(all[t1], u, v), b = Third(all[t2], u, v);
        for (const auto& [q, c] : {std::pair<int32_t, int32_t>{u, v}, {v, u}}) {
          if (!folds(a, b, q)) continue;
          alive[t1] = alive[t2] = 0;
          const Vec2 &pa = positions[a], &pb = positions[b], &pc = positions[c];
          if (std::fabs(Orientation(pa, pb, pc)) > collinearDoubleArea) {
            all.push_back(Triangle{{a, b, c}});
            alive.push_back(1);
            mergedInto.push_back(-1);
            mergedInto[t1] = mergedInto[t2] = static_cast<int32_t>(all.size()) - 1;
            enter(static_cast<int32_t>(all.size()) - 1);
          }
          merged = true;
          break;
        }
      }
    }
    if (merged) pending.push_back(edge);  // the edge may hold a further pair
  }

  // The fans of the points inserted into a half that a merge took away still reach the fold's
  // far vertex: they are made again over the triangle that half became, or, where the point lies
  // in the fold outside it, over the restored triangle that holds it. Other fans stay as they
  // are.
  std::map<std::array<int32_t, 3>, int32_t> removedHalf;
  for (size_t t = 0; t < triangles.size(); ++t) {
    if (!alive[t] && IsMeshTriangle(all[t], meshVertexCount))
      removedHalf.emplace(Corners(all[t]), static_cast<int32_t>(t));
  }
  for (size_t t = triangles.size(); t < all.size(); ++t) {
    if (!alive[t]) removedHalf.emplace(Corners(all[t]), static_cast<int32_t>(t));
  }
  std::map<int32_t, std::vector<int32_t>> fanOf;  // inserted point -> its fan triangles
  if (!removedHalf.empty()) {
    for (size_t t = 0; t < all.size(); ++t) {
      if (!alive[t]) continue;
      int32_t point = -1, inserted = 0;
      for (int32_t corner : all[t].corner) {
        if (corner >= meshVertexCount) point = corner, ++inserted;
      }
      if (inserted == 1) fanOf[point].push_back(static_cast<int32_t>(t));
    }
  }
  auto holds = [&](int32_t t, const Vec2& p) {
    const Triangle& home = all[t];
    const double sign = SignedArea(positions, home) > 0.0 ? 1.0 : -1.0;
    for (int k = 0; k < 3; ++k) {
      if (!(sign * Orientation(positions[home.corner[k]], positions[home.corner[(k + 1) % 3]],
                               p) > 0.0))
        return false;
    }
    return true;
  };
  const size_t restoredFirst = triangles.size();
  for (const auto& [point, fan] : fanOf) {
    std::set<int32_t> container;
    for (int32_t t : fan) {
      for (int32_t corner : all[t].corner) {
        if (corner != point) container.insert(corner);
      }
    }
    if (container.size() != 3) continue;
    const auto found = removedHalf.find(
        {*container.begin(), *std::next(container.begin()), *container.rbegin()});
    if (found == removedHalf.end()) continue;
    for (int32_t t : fan) alive[t] = 0;
    const Vec2& p = positions[point];
    int32_t home = found->second;
    while (home >= 0 && !alive[home]) home = mergedInto[home];
    if (home < 0 || !holds(home, p)) {
      home = -1;
      for (size_t t = restoredFirst; t < all.size() && home < 0; ++t) {
        if (alive[t] && IsMeshTriangle(all[t], meshVertexCount) &&
            holds(static_cast<int32_t>(t), p))
          home = static_cast<int32_t>(t);
      }
    }
    if (home < 0) continue;  // in no restored triangle: the point is left without one
    const Triangle around = all[home];
    for (int k = 0; k < 3; ++k) {
      all.push_back(Triangle{{around.corner[k], around.corner[(k + 1) % 3], point}});
      alive.push_back(1);
      mergedInto.push_back(-1);
    }
  }

  std::vector<Triangle> result;
  result.reserve(all.size());
  for (size_t t = 0; t < all.size(); ++t) {
    if (alive[t]) result.push_back(all[t]);
  }
  return result;
}

}  // namespace bbw::solver
