/*
 * Ties the sprite tracing and meshing settings to the command line, then tells the user what they
 * produced. The options write straight into the caller's settings object during the parse, so that
 * object has to outlive the command. Once a mesh exists, the report goes to stdout and the
 * warnings about bones and parts that do not meet go to stderr. Both only read the mesh, and both
 * rely on its outline vertices and loops being consistent with its vertex array.
 */
#include "tools/SpriteOptions.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "tools/Commands.h"
#include "tools/sprite/MatchBonesToParts.h"
#include "tools/sprite/ReadSpriteImage.h"

namespace bbw::tool {

// Every option keeps a reference to its field of `settings`, and capture_default_str() puts the
// field's present value in the help text, so the defaults have to be in place before this call.
void AddSpriteMeshOptions(CLI::App* command, SpriteMeshSettings& settings) {
  command
      ->add_option("--alpha-threshold", settings.trace.alphaThreshold,
                   "A pixel is opaque when its alpha (0 to 255) is at least this")
      ->check(CLI::Range(1, 255))
      ->capture_default_str();
  // The bounds are spelled int64_t{1} and int64_t{0} below because CLI::Range deduces one type
  // from both arguments. A minimum of 1 drops nothing, since a region has at least one pixel.
  command
      ->add_option("--min-region", settings.trace.minRegionPixels,
                   "Opaque regions of fewer pixels are dropped")
      ->check(CLI::Range(int64_t{1}, maxSpritePixels))
      ->capture_default_str()
      ->type_name("PIXELS");
  command
      ->add_option("--min-hole", settings.trace.minHolePixels,
                   "Holes of fewer pixels are filled")
      ->check(CLI::Range(int64_t{0}, maxSpritePixels))
      ->capture_default_str()
      ->type_name("PIXELS");
  // A margin of 0 is allowed and keeps the outline from reaching over transparent pixels at all.
  command
      ->add_option("--margin", settings.margin,
                   "How far the outline may reach over transparent pixels")
      ->check(CLI::Range(0.0, maxMargin))
      ->capture_default_str()
      ->type_name("PIXELS");
  command
      ->add_option("--edge-length", settings.edgeLength,
                   "The mesh's longest edge, halved near the bones")
      ->check(CLI::Range(minEdgeLength, maxEdgeLength))
      ->capture_default_str()
      ->type_name("PIXELS");
}

// The strings made by Counted are temporaries that last until their printf call ends, so the
// c_str() pointers are valid there and must not be kept for later.
void PrintSpriteMeshReport(const std::string& spritePath, const SpriteMesh& mesh,
                           const SpriteMeshReport& report) {
  std::printf("%s: %d x %d pixels, %s, %s\n", spritePath.c_str(), mesh.imageWidth,
              mesh.imageHeight, Counted(report.regionCount, "region", "regions").c_str(),
              Counted(report.holeCount, "hole", "holes").c_str());
  // Printed only when a threshold took effect; one nonzero count is enough, and the other is then
  // shown as zero.
  if (report.droppedRegionCount > 0 || report.filledHoleCount > 0)
    std::printf("dropped %s below --min-region, filled %s below --min-hole\n",
                Counted(report.droppedRegionCount, "region", "regions").c_str(),
                Counted(report.filledHoleCount, "hole", "holes").c_str());
  const int32_t vertexCount = static_cast<int32_t>(mesh.vertices.size());
  // Interior vertices are what is left after the outline ones: 120 vertices with 45 on outlines
  // give 75 interior. Triangles are stored as three indices each, so 600 indices count as 200.
  std::printf("mesh: %s (%d on outlines, %d interior), %s, smallest angle %.1f degrees, "
              "longest edge %.1f pixels, smallest doubled area %.2f px^2, %.3f s\n",
              Counted(vertexCount, "vertex", "vertices").c_str(), mesh.outlineVertexCount,
              vertexCount - mesh.outlineVertexCount,
              Counted(static_cast<long long>(mesh.triangles.size() / 3), "triangle", "triangles")
                  .c_str(),
              report.measures.smallestAngleDegrees, report.measures.longestEdge,
              report.measures.smallestDoubledArea, report.seconds);
}

void WarnOfUnmatchedBones(const SpriteMesh& mesh, const std::vector<SkinBone>& bones) {
  // Besides keeping quiet for a mesh without bones, this guarantees that bones[0] exists for the
  // warning below.
  if (bones.empty()) return;
  std::fflush(stdout);  // the warnings follow the report above them
  const BonePartMatch match = MatchBonesToParts(mesh, bones);
  for (int32_t part : match.bonelessParts) {
    // The box starts inside out, so the first vertex sets all four sides.
    float minX = INFINITY, minY = INFINITY, maxX = -INFINITY, maxY = -INFINITY;
    for (const OutlineLoop& loop : mesh.loops) {
      // Hole loops are skipped because a hole lies within its part's outer outline and cannot
      // widen the box.
      if (loop.part != part || loop.hole) continue;
      // A loop owns a contiguous run of vertices: first 10 and count 4 cover vertices 10 to 13.
      for (int32_t v = loop.first; v < loop.first + loop.count; ++v) {
        minX = std::min(minX, mesh.vertices[v].x), maxX = std::max(maxX, mesh.vertices[v].x);
        minY = std::min(minY, mesh.vertices[v].y), maxY = std::max(maxY, mesh.vertices[v].y);
      }
    }
    std::fprintf(stderr,
                 "warning: part %d (x %.0f to %.0f, y %.0f to %.0f) holds no bone: its vertices "
                 "get the module's fallback weight, all on bone 0 (%s)\n",
                 part, minX, maxX, minY, maxY, bones[0].name.c_str());
  }
  // The match gives bones as indices into `bones`, which is how the name is found again.
  for (int32_t bone : match.partlessBones)
    std::fprintf(stderr,
                 "warning: bone \"%s\" lies outside the mesh: it moves only the vertices nearest "
                 "to it, and none when the mesh is farther than a twentieth of its diagonal\n",
                 bones[bone].name.c_str());
}

}  // namespace bbw::tool
