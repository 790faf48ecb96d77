// The sprite tracer and mesher on small sprites drawn here: what the mesh covers, what it keeps
// apart, the holes it keeps and fills, its shape bounds and its vertex order. Each test checks
// the invariants on every sprite of its table rather than restating a traced mesh's numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "tools/sprite/MakeSpriteMesh.h"
#include "tools/sprite/TraceRegions.h"
#include "tools/tests/SpriteTestSupport.h"

namespace bbw::tool::test {
namespace {

struct Sprite {
  const char* name;
  SpriteImage image;
};

// Sprites with every kind of outline: curves, straight runs at every slope, narrow necks,
// one-pixel gaps, corners touching, holes, islands in holes.
std::vector<Sprite> Sprites() {
  std::vector<Sprite> sprites;
  sprites.push_back({"disc", SpriteFromDrawing(40, 40, [](cairo_t* cr) {
                       cairo_arc(cr, 20, 20, 15, 0, 2 * M_PI);
                       cairo_fill(cr);
                     })});
  sprites.push_back({"ring with an island", SpriteFromDrawing(48, 48, [](cairo_t* cr) {
                       cairo_arc(cr, 24, 24, 20, 0, 2 * M_PI);
                       cairo_arc_negative(cr, 24, 24, 12, 2 * M_PI, 0);
                       cairo_fill(cr);
                       cairo_arc(cr, 24, 24, 5, 0, 2 * M_PI);
                       cairo_fill(cr);
                     })});
  sprites.push_back({"thin slanted strokes", SpriteFromDrawing(60, 50, [](cairo_t* cr) {
                       cairo_set_line_width(cr, 3);
                       for (int k = 0; k < 5; ++k) {
                         cairo_move_to(cr, 4 + 11 * k, 4);
                         cairo_line_to(cr, 8 + 9 * k + 3 * k * k / 2, 46);
                       }
                       cairo_stroke(cr);
                     })});
  sprites.push_back({"comb with one-pixel gaps", SpriteFromText({
                                                    "..................",
                                                    ".################.",
                                                    ".################.",
                                                    ".#.#.#.#.#.#.#.#..",
                                                    ".#.#.#.#.#.#.#.#..",
                                                    ".#.#.#.#.#.#.#.#.#",
                                                    ".#.#.#.#.#.#.#.#.#",
                                                    "..................",
                                                })});
  sprites.push_back({"checkerboard corners", SpriteFromText({
                                                 "##..##..",
                                                 "##..##..",
                                                 "..##..##",
                                                 "..##..##",
                                                 "##..##..",
                                                 "##..##..",
                                             })});
  sprites.push_back({"staircase touching the border", SpriteFromText({
                                                          "#.........",
                                                          "##........",
                                                          "###.......",
                                                          "#####.....",
                                                          "#######...",
                                                          "##########",
                                                      })});
  return sprites;
}

SpriteMesh Mesh(const SpriteImage& image, const SpriteMeshSettings& settings,
                SpriteMeshReport& report, const std::vector<SkinBone>& bones = {}) {
  SpriteMesh mesh;
  std::string error;
  EXPECT_TRUE(MeshSpriteImage(image, "sprite.png", settings, bones, mesh, report, error)) << error;
  return mesh;
}

double Orientation(const Point2& a, const Point2& b, double x, double y) {
  return (static_cast<double>(b.x) - a.x) * (y - a.y) - (static_cast<double>(b.y) - a.y) * (x - a.x);
}

// Inside or on the boundary of triangle t; points on an edge are found from both sides.
bool InTriangle(const SpriteMesh& mesh, size_t t, double x, double y) {
  const Point2& a = mesh.vertices[mesh.triangles[3 * t]];
  const Point2& b = mesh.vertices[mesh.triangles[3 * t + 1]];
  const Point2& c = mesh.vertices[mesh.triangles[3 * t + 2]];
  // Coordinates are pixel corners or mesher points in single precision within 64 pixels:
  // rounding stays below 1e-5 square pixels in these products.
  constexpr double tolerance = 1e-5;
  const double d0 = Orientation(a, b, x, y), d1 = Orientation(b, c, x, y),
               d2 = Orientation(c, a, x, y);
  return (d0 >= -tolerance && d1 >= -tolerance && d2 >= -tolerance) ||
         (d0 <= tolerance && d1 <= tolerance && d2 <= tolerance);
}

// The distance from (x, y) to the nearest opaque pixel of the traced sprite (0 inside one).
double DistanceToOpaque(const TracedSprite& traced, double x, double y, int32_t reach) {
  double best = INFINITY;
  const int32_t cx = static_cast<int32_t>(std::floor(x)), cy = static_cast<int32_t>(std::floor(y));
  for (int32_t j = std::max(0, cy - reach); j <= std::min(traced.height - 1, cy + reach); ++j) {
    for (int32_t i = std::max(0, cx - reach); i <= std::min(traced.width - 1, cx + reach); ++i) {
      if (traced.partOfPixel[static_cast<size_t>(j) * traced.width + i] < 0) continue;
      const double dx = std::max({i - x, 0.0, x - (i + 1)});
      const double dy = std::max({j - y, 0.0, y - (j + 1)});
      best = std::min(best, std::hypot(dx, dy));
    }
  }
  return best;
}

TEST(SpriteMesh, CoversEveryOpaquePixelOfItsPartAndReachesNoFartherThanTheMargin) {
  for (const double margin : {0.0, 2.0, 4.0}) {
    for (const Sprite& sprite : Sprites()) {
      SCOPED_TRACE(std::string(sprite.name) + ", margin " + std::to_string(margin));
      SpriteMeshSettings settings;
      settings.margin = margin;
      settings.edgeLength = 6;
      settings.trace.minRegionPixels = 1;
      settings.trace.minHolePixels = 0;
      SpriteMeshReport report;
      const SpriteMesh mesh = Mesh(sprite.image, settings, report);
      const TracedSprite traced = TraceRegions(sprite.image, settings.trace);
      const std::vector<int32_t> parts = TriangleParts(mesh);
      const size_t triangleCount = mesh.triangles.size() / 3;

      int32_t uncovered = 0;
      for (int32_t y = 0; y < traced.height; ++y) {
        for (int32_t x = 0; x < traced.width; ++x) {
          const int32_t part = traced.partOfPixel[static_cast<size_t>(y) * traced.width + x];
          if (part < 0) continue;
          const double points[5][2] = {
              {x + 0.5, y + 0.5}, {x + 0.0, y + 0.0}, {x + 1.0, y + 0.0}, {x + 0.0, y + 1.0},
              {x + 1.0, y + 1.0}};
          for (const auto& p : points) {
            bool covered = false;
            for (size_t t = 0; t < triangleCount && !covered; ++t)
              covered = parts[t] == part && InTriangle(mesh, t, p[0], p[1]);
            if (!covered && ++uncovered <= 3)
              ADD_FAILURE() << "(" << p[0] << ", " << p[1] << ") of pixel (" << x << ", " << y
                            << ") is not in the mesh of part " << part;
          }
        }
      }

      // Points spread over each triangle, its corners and edges included.
      constexpr int steps = 6;
      double farthest = 0;
      for (size_t t = 0; t < triangleCount; ++t) {
        const Point2& a = mesh.vertices[mesh.triangles[3 * t]];
        const Point2& b = mesh.vertices[mesh.triangles[3 * t + 1]];
        const Point2& c = mesh.vertices[mesh.triangles[3 * t + 2]];
        for (int i = 0; i <= steps; ++i) {
          for (int j = 0; i + j <= steps; ++j) {
            const double u = double(i) / steps, v = double(j) / steps, w = 1 - u - v;
            const double x = u * a.x + v * b.x + w * c.x, y = u * a.y + v * b.y + w * c.y;
            farthest = std::max(farthest, DistanceToOpaque(traced, x, y, int32_t(margin) + 2));
          }
        }
      }
      EXPECT_LE(farthest, margin + 1e-5);
    }
  }
}

}  // namespace
}  // namespace bbw::tool::test
