// Generated sprite-like meshes for the benchmarks.
//
// MakeSpriteMesh(approximateVertexCount) lays a square grid of jittered vertices (spacing 8, the
// jitter a multiple of 0.25 up to 2, so every coordinate is exact in single precision), keeps the
// cells inside a rounded silhouette and outside a few round holes, and triangulates each kept cell
// with a random diagonal. About 1.5% of the cells carry a T-junction: a vertex at the midpoint of
// the cell's lower edge used only by a collinear triangle, which degenerate-triangle removal drops,
// so the vertex is loose and lies on the lines of the two triangles beside that edge. Another 1.5%
// carry a sliver: the lower edge's midpoint raised by 0.375 (twice the area 3, so it is kept) and
// the cell fanned around it. The grid vertices inside the holes stay in the vertex list without a
// triangle (loose), and two vertices lie outside the silhouette. A skeleton of 17 control points
// and 16 bones (a spine of four and four limbs of three) lies inside the silhouette; bones are
// sampled 8 times each.
//
// The same count always gives the same mesh: the generator has its own pseudo-random sequence.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "module/Records.h"

namespace bbw::bench {

struct SpriteMesh {
  std::vector<Point2> vertices;
  std::vector<int32_t> indices;
  std::vector<Point2> controlPoints;
  std::vector<BoneEdge> bones;
  int32_t samplesPerBone = 8;
};

// A small deterministic sequence (splitmix64), so that meshes do not depend on the standard
// library's distributions.
struct MeshRandom {
  uint64_t state;
  uint64_t Next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, 1).
  double Unit() { return static_cast<double>(Next() >> 11) * (1.0 / 9007199254740992.0); }
  int32_t Below(int32_t bound) {
    return static_cast<int32_t>(Next() % static_cast<uint64_t>(bound));
  }
};

inline SpriteMesh MakeSpriteMesh(int32_t approximateVertexCount) {
  constexpr float spacing = 8.0f;
  MeshRandom random{0x5EED0000ull + static_cast<uint64_t>(approximateVertexCount)};
  SpriteMesh mesh;

  const int32_t side =
      std::max<int32_t>(6, static_cast<int32_t>(std::lround(std::sqrt(approximateVertexCount))));
  const int32_t cells = side - 1;
  const double extent = cells * static_cast<double>(spacing);
  auto gridIndex = [side](int32_t i, int32_t j) { return j * side + i; };

  std::vector<Point2> grid(static_cast<size_t>(side) * side);
  for (int32_t j = 0; j < side; ++j) {
    for (int32_t i = 0; i < side; ++i) {
      const float jx = 0.25f * static_cast<float>(random.Below(17) - 8);
      const float jy = 0.25f * static_cast<float>(random.Below(17) - 8);
      grid[gridIndex(i, j)] = {static_cast<float>(i) * spacing + jx,
                               static_cast<float>(j) * spacing + jy};
    }
  }

  // Silhouette: |u|^4 + |v|^4 <= 1 in coordinates centred on the grid, which cuts the corners.
  auto insideSilhouette = [extent](double x, double y) {
    const double u = (x - extent / 2) / (extent / 2);
    const double v = (y - extent / 2) / (extent / 2);
    return u * u * u * u + v * v * v * v <= 1.0;
  };
  struct Hole {
    double x, y, radius;
  };
  std::vector<Hole> holes;
  const int32_t holeCount = std::max<int32_t>(1, side / 28);
  for (int32_t h = 0; h < holeCount; ++h) {
    holes.push_back({extent * (0.2 + 0.6 * random.Unit()), extent * (0.2 + 0.6 * random.Unit()),
                     spacing * (1.5 + 1.5 * random.Unit())});
  }
  auto insideHole = [&holes](double x, double y) {
    for (const Hole& hole : holes) {
      const double dx = x - hole.x, dy = y - hole.y;
      if (dx * dx + dy * dy <= hole.radius * hole.radius) return true;
    }
    return false;
  };

  enum CellKind : uint8_t { Empty, Plain, TJunction, Sliver };
  std::vector<uint8_t> kinds(static_cast<size_t>(cells) * cells, Empty);
  std::vector<uint8_t> diagonals(kinds.size(), 0);
  std::vector<uint8_t> used(grid.size(), 0);
  for (int32_t j = 0; j < cells; ++j) {
    for (int32_t i = 0; i < cells; ++i) {
      const double cx = (i + 0.5) * spacing, cy = (j + 0.5) * spacing;
      if (!insideSilhouette(cx, cy) || insideHole(cx, cy)) continue;
      const int32_t roll = random.Below(1000);
      const size_t cell = static_cast<size_t>(j) * cells + i;
      kinds[cell] = roll < 15 ? TJunction : roll < 30 ? Sliver : Plain;
      diagonals[cell] = static_cast<uint8_t>(random.Below(2));
      used[gridIndex(i, j)] = used[gridIndex(i + 1, j)] = 1;
      used[gridIndex(i, j + 1)] = used[gridIndex(i + 1, j + 1)] = 1;
    }
  }

  // Grid vertices used by a cell, and those inside a hole (loose), in row-major order.
  std::vector<int32_t> remap(grid.size(), -1);
  for (int32_t j = 0; j < side; ++j) {
    for (int32_t i = 0; i < side; ++i) {
      const Point2 p = grid[gridIndex(i, j)];
      if (used[gridIndex(i, j)] || (insideHole(p.x, p.y) && insideSilhouette(p.x, p.y))) {
        remap[gridIndex(i, j)] = static_cast<int32_t>(mesh.vertices.size());
        mesh.vertices.push_back(p);
      }
    }
  }

  auto triangle = [&mesh](int32_t a, int32_t b, int32_t c) {
    mesh.indices.insert(mesh.indices.end(), {a, b, c});
  };
  auto addVertex = [&mesh](Point2 p) {
    mesh.vertices.push_back(p);
    return static_cast<int32_t>(mesh.vertices.size() - 1);
  };
  for (int32_t j = 0; j < cells; ++j) {
    for (int32_t i = 0; i < cells; ++i) {
      const size_t cell = static_cast<size_t>(j) * cells + i;
      if (kinds[cell] == Empty) continue;
      // Counterclockwise corners, y up: p00 lower left, p10 lower right, p11, p01.
      const int32_t p00 = remap[gridIndex(i, j)], p10 = remap[gridIndex(i + 1, j)];
      const int32_t p11 = remap[gridIndex(i + 1, j + 1)], p01 = remap[gridIndex(i, j + 1)];
      const Point2 a = mesh.vertices[p00], b = mesh.vertices[p10];
      const Point2 middle = {(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f};
      if (kinds[cell] == Sliver) {
        const int32_t m = addVertex({middle.x, middle.y + 0.375f});
        triangle(p00, p10, m);
        triangle(p00, m, p01);
        triangle(m, p10, p11);
        triangle(m, p11, p01);
        continue;
      }
      if (diagonals[cell]) {
        triangle(p00, p10, p11);
        triangle(p00, p11, p01);
      } else {
        triangle(p00, p10, p01);
        triangle(p10, p11, p01);
      }
      if (kinds[cell] == TJunction) triangle(p00, addVertex(middle), p10);
    }
  }
  // Two stray vertices in the cut-off corners.
  addVertex({static_cast<float>(0.25 * spacing), static_cast<float>(0.5 * spacing)});
  addVertex(
      {static_cast<float>(extent - 0.5 * spacing), static_cast<float>(extent - 0.25 * spacing)});

  // The skeleton, in units of the extent: a spine from hips to head, then two legs from the hips
  // and two arms from the shoulders.
  auto at = [extent](double u, double v) {
    return Point2{static_cast<float>(extent * u), static_cast<float>(extent * v)};
  };
  mesh.controlPoints = {at(0.50, 0.30), at(0.50, 0.42), at(0.50, 0.54), at(0.50, 0.66),
                        at(0.50, 0.80)};
  for (int32_t b = 0; b < 4; ++b) mesh.bones.push_back({b, b + 1});
  const struct {
    int32_t joint;
    double du, dv;
  } limbs[4] = {{0, -0.07, -0.06}, {0, 0.07, -0.06}, {3, -0.09, -0.02}, {3, 0.09, -0.02}};
  for (const auto& limb : limbs) {
    int32_t previous = limb.joint;
    const Point2 start = mesh.controlPoints[limb.joint];
    for (int32_t k = 1; k <= 3; ++k) {
      mesh.controlPoints.push_back(
          at(start.x / extent + limb.du * k, start.y / extent + limb.dv * k));
      const int32_t current = static_cast<int32_t>(mesh.controlPoints.size() - 1);
      mesh.bones.push_back({previous, current});
      previous = current;
    }
  }
  return mesh;
}

}  // namespace bbw::bench
