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

// Meshes small sprites and checks the result against a second trace of the same image, or against
// rules on edges, angles and vertex order. Sprites() supplies the table that three of the tests
// loop over; Mesh() runs the mesher and hands back mesh and report, recording a failure without
// ending the test. The coverage test turns the trace into a part per pixel and the mesh into a
// part per triangle, then puts single points to InTriangle and DistanceToOpaque. The other tests
// read the mesh's loops, the report's counts and the measures directly.
struct Sprite {
  const char* name;
  SpriteImage image;
  // The bounds test reads this flag: it then asks for a doubled area of 0.5 instead of 1.0 and
  // drops the angle bound for triangles with an edge below one pixel.
  bool subPixelFeatures = false;  // strips and notches narrower than a pixel
};

// Blobs grown from random pixels by a few rounds of majority smoothing: many parts, narrow gaps,
// corner contacts, holes and islands, the same on every run (its own linear congruential
// sequence). `rounds` 1 leaves a speckle of single pixels.
SpriteImage RandomBlobs(int32_t width, int32_t height, int rounds) {
  // The fixed start value makes the sprite repeatable, and the unsigned 32-bit type lets the
  // product below wrap around with a defined result.
  uint32_t state = 12345;
  std::vector<std::string> rows(height, std::string(width, '.'));
  for (std::string& row : rows)
    for (char& c : row) {
      // The first step gives 12345 * 1664525 + 1013904223 = 21562465348, which wraps to 87628868;
      // its top byte is 5, below 120, so the first pixel is opaque.
      state = state * 1664525u + 1013904223u;
      // The top byte is used because the low bits of such a sequence repeat after short periods.
      // 120 of its 256 values give an opaque pixel, a little under half.
      c = (state >> 24) < 120 ? '#' : '.';
    }
  // Counting starts at 1 because the random fill is the first round: `rounds` 1 smooths nothing
  // and 7 smooths six times.
  for (int round = 1; round < rounds; ++round) {
    // The new round is written to a copy so that each pixel is judged by its neighbours of the
    // round before; changing `rows` in place would mix old and new values.
    std::vector<std::string> next = rows;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        int opaque = 0;
        for (int32_t j = y - 1; j <= y + 1; ++j)
          for (int32_t i = x - 1; i <= x + 1; ++i)
            opaque += j >= 0 && i >= 0 && j < height && i < width && rows[j][i] == '#';
        // Five of the nine pixels, the pixel itself included, are a majority. Positions outside
        // the image count as transparent, so a corner pixel, with only four positions inside,
        // turns transparent in the first smoothing round, and an edge pixel needs five of its six.
        next[y][x] = opaque >= 5 ? '#' : '.';
      }
    rows = next;
  }
  return SpriteFromText(rows);
}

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
                       // The inner circle runs the other way round, so under cairo's default
                       // winding rule the two turns cancel inside radius 12 and leave a hole. With
                       // both in the same direction the whole disc would be filled.
                       cairo_arc_negative(cr, 24, 24, 12, 2 * M_PI, 0);
                       cairo_fill(cr);
                       // The island's radius of 5 in a hole of radius 12 leaves 7 transparent
                       // pixels all round, so ring and island are separate parts.
                       cairo_arc(cr, 24, 24, 5, 0, 2 * M_PI);
                       cairo_fill(cr);
                     })});
  sprites.push_back({"crescent and notch", SpriteFromDrawing(50, 44, [](cairo_t* cr) {
                       cairo_rectangle(cr, 3, 3, 44, 38);
                       cairo_fill(cr);
                       // From here on the shapes erase what the rectangle has filled.
                       cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                       // The circle reaches down to y = 12. At the rectangle's top edge, y = 3, it
                       // spans x from about 5.3 to 44.7, which leaves two horns little more than 2
                       // pixels wide.
                       cairo_arc(cr, 25, -14, 26, 0, 2 * M_PI);
                       cairo_fill(cr);
                       // The notch has its base on the rectangle's lower edge, y = 41, and its tip
                       // at (25, 25); the fill closes the triangle.
                       cairo_move_to(cr, 15, 41);
                       cairo_line_to(cr, 25, 25);
                       cairo_line_to(cr, 35, 41);
                       cairo_fill(cr);
                     })});
  sprites.push_back({"thin slanted strokes", SpriteFromDrawing(60, 50, [](cairo_t* cr) {
                       cairo_set_line_width(cr, 3);
                       for (int k = 0; k < 5; ++k) {
                         cairo_move_to(cr, 4 + 11 * k, 4);
                         // Integer division gives lower ends at x = 8, 18, 32, 48 and 68 for upper
                         // ends at 4, 15, 26, 37 and 48, so no two strokes have the same slope.
                         // The last one leaves the 60-pixel surface at its right side and is cut
                         // off there.
                         cairo_line_to(cr, 8 + 9 * k + 3 * k * k / 2, 46);
                       }
                       cairo_stroke(cr);
                     })});
  // The two pixels at the right end of the longer rows touch no tooth, so they form a part of
  // their own on the image border.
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
  sprites.push_back({"random blobs", RandomBlobs(64, 56, 7)});
  sprites.push_back({"random speckle", RandomBlobs(40, 40, 1), true});
  // The six squares meet only at corners, so a tracer that joined pixels diagonally would make one
  // part of them.
  sprites.push_back({"checkerboard corners", SpriteFromText({
                                                 "##..##..",
                                                 "##..##..",
                                                 "..##..##",
                                                 "..##..##",
                                                 "##..##..",
                                                 "##..##..",
                                             })});
  // The single part touches all four image sides: its first pixel lies in the top left corner and
  // its last row spans the full width.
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
  // A failure is recorded but the mesh is still returned, so the caller's own checks run too and
  // may fail in turn.
  EXPECT_TRUE(MeshSpriteImage(image, "sprite.png", settings, bones, mesh, report, error)) << error;
  return mesh;
}

// Twice the signed area of the triangle a, b, (x, y); its sign tells on which side of the line a-b
// the point lies. For a = (0, 0), b = (4, 0) and the point (1, 2) it is 4 * 2 - 0 * 1 = 8. The
// coordinates are widened to double before they are subtracted.
double Orientation(const Point2& a, const Point2& b, double x, double y) {
  return (double{b.x} - a.x) * (y - a.y) - (double{b.y} - a.y) * (x - a.x);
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
  // Equal signs mean inside, and both signs are accepted so that the triangle's winding does not
  // matter. In (0, 0), (4, 0), (0, 4) the point (1, 1) gives 4, 8, 4 and is inside; (1, -1) gives
  // -4, 16, 4 and is outside.
  return (d0 >= -tolerance && d1 >= -tolerance && d2 >= -tolerance) ||
         (d0 <= tolerance && d1 <= tolerance && d2 <= tolerance);
}

// The distance from (x, y) to the nearest opaque pixel of the traced sprite (0 inside one).
double DistanceToOpaque(const TracedSprite& traced, const std::vector<int32_t>& partOfPixel,
                        double x, double y, int32_t reach) {
  // Stays infinite when no opaque pixel lies within `reach`, so a point that far off fails any
  // finite bound.
  double best = INFINITY;
  // Rounding down rather than truncating matters left of and above the image, where a margin can
  // put mesh points: -0.5 belongs to pixel -1, not 0.
  const int32_t cx = static_cast<int32_t>(std::floor(x)), cy = static_cast<int32_t>(std::floor(y));
  // The window is clamped to the image, so a point outside it is still measured against the pixels
  // at the border.
  for (int32_t j = std::max(0, cy - reach); j <= std::min(traced.height - 1, cy + reach); ++j) {
    for (int32_t i = std::max(0, cx - reach); i <= std::min(traced.width - 1, cx + reach); ++i) {
      if (partOfPixel[static_cast<size_t>(j) * traced.width + i] < 0) continue;
      // Distance from x to the span [i, i + 1], zero within it: for i = 3 and x = 5.5 the terms
      // are -2.5, 0 and 1.5, so dx is 1.5.
      const double dx = std::max({i - x, 0.0, x - (i + 1)});
      const double dy = std::max({j - y, 0.0, y - (j + 1)});
      best = std::min(best, std::hypot(dx, dy));
    }
  }
  return best;
}

TEST(SpriteMesh, CoversEveryOpaquePixelOfItsPartAndReachesNoFartherThanTheMargin) {
  for (const double margin : {0.0, 1.0, 2.0}) {
    for (const Sprite& sprite : Sprites()) {
      SCOPED_TRACE(std::string(sprite.name) + ", margin " + std::to_string(margin));
      SpriteMeshSettings settings;
      settings.margin = margin;
      settings.edgeLength = 6;
      // Sizes this low are meant to keep single pixels as parts and small holes open. A filled
      // hole would put triangles over transparent pixels and break the bound at margin 0.
      settings.trace.minRegionPixels = 1;
      settings.trace.minHolePixels = 0;
      SpriteMeshReport report;
      const SpriteMesh mesh = Mesh(sprite.image, settings, report);
      // The expected parts come from a trace of their own with the same settings. The comparison
      // below relies on both numbering the parts alike.
      const TracedSprite traced = TraceRegions(sprite.image, settings.trace);
      const std::vector<int32_t> partOfPixel = PartOfPixel(traced);
      const std::vector<int32_t> parts = TriangleParts(mesh);
      const size_t triangleCount = mesh.triangles.size() / 3;

      int32_t uncovered = 0;
      for (int32_t y = 0; y < traced.height; ++y) {
        for (int32_t x = 0; x < traced.width; ++x) {
          const int32_t part = partOfPixel[static_cast<size_t>(y) * traced.width + x];
          if (part < 0) continue;
          // The centre and the four corners. A corner shared with a diagonal neighbour is asked
          // for once per pixel, each time in the mesh of that pixel's own part.
          const double points[5][2] = {
              {x + 0.5, y + 0.5}, {x + 0.0, y + 0.0}, {x + 1.0, y + 0.0}, {x + 0.0, y + 1.0},
              {x + 1.0, y + 1.0}};
          for (const auto& p : points) {
            bool covered = false;
            // Only triangles of the pixel's part count; otherwise the margin of a neighbouring
            // part could hide a gap.
            for (size_t t = 0; t < triangleCount && !covered; ++t)
              covered = parts[t] == part && InTriangle(mesh, t, p[0], p[1]);
            // Only the first three misses of a sprite are written out, which is enough to fail the
            // test without flooding the log.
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
        // Visits 28 points per triangle, as weights in sixths that sum to 1: i = 6 gives corner a,
        // j = 6 gives b and i = j = 0 gives c.
        for (int i = 0; i <= steps; ++i) {
          for (int j = 0; i + j <= steps; ++j) {
            const double u = double(i) / steps, v = double(j) / steps, w = 1 - u - v;
            const double x = u * a.x + v * b.x + w * c.x, y = u * a.y + v * b.y + w * c.y;
            // The reach is 2 pixels beyond the margin, so any pixel close enough to satisfy the
            // bound is in the window; what lies outside it could only turn up for a point that
            // fails anyway.
            farthest = std::max(
                farthest, DistanceToOpaque(traced, partOfPixel, x, y, int32_t(margin) + 2));
          }
        }
      }
      EXPECT_LE(farthest, margin + 1e-5);
    }
  }
}

// Parts that share no pixel edge stay apart: no triangle joins them, no vertex is shared.
TEST(SpriteMesh, KeepsPartsApartAcrossOnePixelGapsAndCornerContacts) {
  // In the second case the arm starts at the column and row where the torso ends, so they share
  // one corner point and stay two parts. In the last case column 4 is opaque in both the second
  // and the third row, so the halves share a pixel edge and count as one.
  const struct {
    const char* name;
    std::vector<std::string> rows;
    int32_t parts;
  } cases[] = {
      {"arm one pixel from the torso", {"............",
                                        ".#####.###..",
                                        ".#####.###..",
                                        ".#####.###..",
                                        ".#####......",
                                        ".#####......",
                                        "............"}, 2},
      {"arm touching the torso at a corner", {"...........",
                                              ".#####.....",
                                              ".#####.....",
                                              ".#####.....",
                                              "......####.",
                                              "......####.",
                                              "..........."}, 2},
      {"three squares along a diagonal", {"##....",
                                          "##....",
                                          "..##..",
                                          "..##..",
                                          "....##",
                                          "....##"}, 3},
      {"one pixel edge joins them", {"#####....",
                                     "#####....",
                                     "....#####",
                                     "....#####"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteMeshSettings settings;
    settings.trace.minRegionPixels = 1;
    settings.edgeLength = 4;
    SpriteMeshReport report;
    const SpriteMesh mesh = Mesh(SpriteFromText(c.rows), settings, report);
    EXPECT_EQ(report.regionCount, c.parts);
    const std::vector<int32_t> parts = TriangleParts(mesh);
    // Each region must have received triangles, not just a number in the report.
    for (int32_t part = 0; part < c.parts; ++part)
      EXPECT_NE(std::find(parts.begin(), parts.end(), part), parts.end()) << "part " << part;
    // TriangleParts joins triangles through shared vertices: a -1 or a part index beyond the
    // count would mean two outlines ended up in one connected piece.
    for (int32_t part : parts) EXPECT_TRUE(part >= 0 && part < c.parts) << part;
    // One outer loop per part: none would mean a part without outline, two would mean separate
    // outlines under one number.
    std::vector<int32_t> loopsOfPart(c.parts, 0);
    for (const OutlineLoop& loop : mesh.loops)
      if (!loop.hole) ++loopsOfPart[loop.part];
    for (int32_t count : loopsOfPart) EXPECT_EQ(count, 1);
  }
}

TEST(SpriteMesh, KeepsHolesFillsPinholesDropsSpecks) {
  // The ring's hole has 12 pixels and stays, the pinhole has one and is filled. In the last case
  // two opaque pixels meet at a corner, and the enclosed space still counts as neither hole nor
  // filled hole: transparent pixels connect diagonally, so it belongs to the outside, while opaque
  // ones connect through edges only.
  const struct {
    const char* name;
    std::vector<std::string> rows;
    int32_t regions, dropped, holes, filled;
  } cases[] = {
      {"ring", {"..........",
                ".########.",
                ".########.",
                ".##....##.",
                ".##....##.",
                ".##....##.",
                ".########.",
                ".########.",
                ".........."}, 1, 0, 1, 0},
      {"pinhole", {".......",
                   ".#####.",
                   ".#####.",
                   ".##.##.",
                   ".#####.",
                   ".#####.",
                   "......."}, 1, 0, 0, 1},
      {"speck beside a square", {"......",
                                 ".###..",
                                 ".###..",
                                 ".###..",
                                 ".....#"}, 1, 1, 0, 0},
      {"hole opened by a corner contact", {".####.",
                                           ".#..#.",
                                           ".#...#",
                                           ".#####"}, 1, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SpriteMeshSettings settings;  // the default sizes of dropped regions and filled holes
    settings.edgeLength = 4;
    SpriteMeshReport report;
    const SpriteMesh mesh = Mesh(SpriteFromText(c.rows), settings, report);
    EXPECT_EQ(report.regionCount, c.regions);
    EXPECT_EQ(report.droppedRegionCount, c.dropped);
    EXPECT_EQ(report.holeCount, c.holes);
    EXPECT_EQ(report.filledHoleCount, c.filled);
    // The loops are counted apart from the report so that the two must agree; a filled hole may
    // leave no loop behind.
    const int32_t holeLoops = static_cast<int32_t>(
        std::count_if(mesh.loops.begin(), mesh.loops.end(), [](const OutlineLoop& loop) {
          return loop.hole;
        }));
    EXPECT_EQ(holeLoops, c.holes);
  }

  // The ring's hole has no triangle over it; the pinhole's pixel has one.
  SpriteMeshSettings settings;
  SpriteMeshReport report;
  // The numbers 0 and 1 are positions in `cases`, so the ring and the pinhole must stay its first
  // two rows. The ring's hole spans x 3 to 7 and y 3 to 6 with its centre at (5, 4.5); the
  // pinhole's pixel has its centre at (3.5, 3.5).
  for (const auto& [index, x, y, covered] :
       {std::tuple{0, 5.0, 4.5, false}, std::tuple{1, 3.5, 3.5, true}}) {
    const SpriteMesh mesh = Mesh(SpriteFromText(cases[index].rows), settings, report);
    bool found = false;
    for (size_t t = 0; t < mesh.triangles.size() / 3; ++t)
      found = found || InTriangle(mesh, t, x, y);
    EXPECT_EQ(found, covered) << cases[index].name;
  }
}

// The angle, edge and area bounds, on every sprite and with bones that halve the edge length,
// from the smallest edge length the tool accepts.
TEST(SpriteMesh, KeepsTheAngleEdgeAndAreaBounds) {
  // The second bone starts and ends at (5, 35), so a bone without length is covered as well.
  const std::vector<SkinBone> bones = {{"a", -1, {10, 10}, {30, 30}}, {"b", -1, {5, 35}, {5, 35}}};
  for (const double edgeLength : {6.0, 10.0, 40.0}) {
    for (const Sprite& sprite : Sprites()) {
      SCOPED_TRACE(std::string(sprite.name) + ", edge length " + std::to_string(edgeLength));
      SpriteMeshSettings settings;
      settings.edgeLength = edgeLength;
      SpriteMeshReport report;
      const SpriteMesh mesh = Mesh(sprite.image, settings, report, bones);
      const MeshMeasures& measures = report.measures;
      EXPECT_LE(measures.longestEdge, edgeLength + 1e-4);
      // The report holds the extremes over the whole mesh, so a single tiny triangle would decide
      // them. Sprites with features below a pixel are therefore checked triangle by triangle
      // further down.
      if (!sprite.subPixelFeatures) {
        EXPECT_GE(measures.smallestAngleDegrees, 20.0);
        // Twice the module's 0.5 drop threshold at the least.
        EXPECT_GE(measures.smallestDoubledArea, 1.0);
        continue;
      }
      // Where features are narrower than a pixel, triangles with an edge below a pixel keep
      // the module's threshold; the others keep the angle bound.
      EXPECT_GE(measures.smallestDoubledArea, 0.5);
      for (size_t t = 0; t < mesh.triangles.size(); t += 3) {
        double shortest = INFINITY;
        for (int c = 0; c < 3; ++c) {
          const Point2& a = mesh.vertices[mesh.triangles[t + c]];
          const Point2& b = mesh.vertices[mesh.triangles[t + (c + 1) % 3]];
          shortest = std::min(shortest, std::hypot(double{a.x} - b.x, double{a.y} - b.y));
        }
        if (shortest < 1.0) continue;
        // A mesh of one triangle lets MeasureSpriteMesh give its angle by the same code as the
        // report. The vertices are copied whole because the triangle's indices refer to the full
        // list.
        SpriteMesh one;
        one.vertices = mesh.vertices;
        one.triangles.assign(mesh.triangles.begin() + t, mesh.triangles.begin() + t + 3);
        EXPECT_GE(MeasureSpriteMesh(one).smallestAngleDegrees, 20.0) << "triangle " << t / 3;
      }
    }
  }
}

// Near a bone the edges are at most half as long as elsewhere.
TEST(SpriteMesh, IsFinerNearTheBones) {
  const SpriteImage image = SpriteFromText(std::vector<std::string>(40, std::string(80, '#')));
  SpriteMeshSettings settings;
  settings.edgeLength = 12;
  SpriteMeshReport report;
  const SpriteMesh plain = Mesh(image, settings, report);
  // The same image and settings as before with a level bone at y = 20 added, so a difference in
  // vertex count comes from the bone.
  const SpriteMesh boned = Mesh(image, settings, report, {{"bone", -1, {10, 20}, {30, 20}}});
  double longestNear = 0;
  for (size_t t = 0; t < boned.triangles.size(); t += 3) {
    double cx = 0, cy = 0;
    for (int c = 0; c < 3; ++c) {
      cx += boned.vertices[boned.triangles[t + c]].x / 3.0;
      cy += boned.vertices[boned.triangles[t + c]].y / 3.0;
    }
    // The bone is level, so dx and the height difference give the distance to it. A centre at (36,
    // 28) has dx = 6 and a distance of 10, within the edge length of 12, and counts as near.
    const double dx = std::max({10.0 - cx, 0.0, cx - 30.0});
    if (std::hypot(dx, cy - 20.0) > settings.edgeLength) continue;
    for (int c = 0; c < 3; ++c) {
      const Point2& a = boned.vertices[boned.triangles[t + c]];
      const Point2& b = boned.vertices[boned.triangles[t + (c + 1) % 3]];
      longestNear = std::max(longestNear, std::hypot(double{a.x} - b.x, double{a.y} - b.y));
    }
  }
  // Without a triangle near the bone the next check would pass on the initial 0.
  EXPECT_GT(longestNear, 0);
  EXPECT_LE(longestNear, settings.edgeLength / 2 + 1e-4);
  EXPECT_GT(boned.vertices.size(), plain.vertices.size());
}

// Outer outlines part by part, then holes, then interior vertices; each loop's consecutive
// vertices joined by a boundary edge of the mesh (an edge of one triangle only), and no interior
// vertex on the boundary.
TEST(SpriteMesh, OrdersOuterOutlinesThenHolesThenInteriorVertices) {
  for (const Sprite& sprite : Sprites()) {
    SCOPED_TRACE(sprite.name);
    SpriteMeshSettings settings;
    settings.edgeLength = 5;
    settings.trace.minRegionPixels = 1;
    SpriteMeshReport report;
    const SpriteMesh mesh = Mesh(sprite.image, settings, report);
    // Counts the triangles at each edge. The smaller index comes first in the key, so two
    // neighbours that run along the edge in opposite directions meet in one entry.
    std::map<std::pair<int32_t, int32_t>, int32_t> edgeUses;
    for (size_t t = 0; t < mesh.triangles.size(); t += 3)
      for (int c = 0; c < 3; ++c) {
        const int32_t a = mesh.triangles[t + c], b = mesh.triangles[t + (c + 1) % 3];
        ++edgeUses[{std::min(a, b), std::max(a, b)}];
      }
    // `next` is the vertex at which the coming loop must start, so loops can neither overlap nor
    // leave a gap. `outerCount` is also the part number due for the next outer loop.
    int32_t next = 0, outerCount = 0, holePart = 0;
    bool inHoles = false;
    for (const OutlineLoop& loop : mesh.loops) {
      EXPECT_EQ(loop.first, next);
      EXPECT_GE(loop.count, 3);
      if (loop.hole && !inHoles) {
        EXPECT_EQ(loop.first, mesh.outerOutlineVertexCount);
        inHoles = true;
      }
      // `inHoles` is not reset, so an outer loop after the first hole fails here.
      EXPECT_EQ(loop.hole, inHoles);
      if (loop.hole) {
        // Equal numbers are allowed because one part can have several holes.
        EXPECT_GE(loop.part, holePart);  // part by part
        EXPECT_LT(loop.part, outerCount);
        holePart = loop.part;
      } else {
        EXPECT_EQ(loop.part, outerCount++);
      }
      for (int32_t i = 0; i < loop.count; ++i) {
        // The last vertex joins back to the first: a loop of 4 from vertex 10 has the edges 10-11,
        // 11-12, 12-13 and 13-10.
        const int32_t a = loop.first + i, b = loop.first + (i + 1) % loop.count;
        // An outline edge that no triangle uses is looked up as 0 and fails as well. The extra
        // parentheses keep the comma in the braces from splitting the macro's arguments.
        EXPECT_EQ((edgeUses[{std::min(a, b), std::max(a, b)}]), 1)
            << "outline edge " << a << "-" << b;
      }
      next += loop.count;
    }
    // Without holes the check at the first hole did not run, so the end of the outer outlines is
    // compared here.
    if (!inHoles) EXPECT_EQ(next, mesh.outerOutlineVertexCount);
    EXPECT_EQ(next, mesh.outlineVertexCount);
    EXPECT_EQ(report.regionCount, outerCount);
    // An edge with one triangle is on the boundary and must join two outline vertices; more than
    // two triangles at an edge would mean that triangles overlap or fold.
    for (const auto& [edge, uses] : edgeUses) {
      if (uses == 1) {
        EXPECT_LT(edge.first, mesh.outlineVertexCount);
        EXPECT_LT(edge.second, mesh.outlineVertexCount);
      }
      EXPECT_LE(uses, 2);
    }
  }
}

}  // namespace
}  // namespace bbw::tool::test
