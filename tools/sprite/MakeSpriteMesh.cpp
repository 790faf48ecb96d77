/*
 * Runs the chain from image to measured mesh and times it. MeshSpriteImage does the work on a
 * decoded image: it traces regions, simplifies their outlines, triangulates them and fills the
 * report. MakeSpriteMesh puts the file reading in front and widens the timing to include it.
 */
#include "tools/sprite/MakeSpriteMesh.h"

#include <chrono>

#include "tools/sprite/ReadSpriteImage.h"
#include "tools/sprite/SimplifyOutlines.h"
#include "tools/sprite/TriangulateOutlines.h"

namespace bbw::tool {

namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

bool MeshSpriteImage(const SpriteImage& image, const std::string& name,
                     const SpriteMeshSettings& settings, const std::vector<SkinBone>& bones,
                     SpriteMesh& mesh, SpriteMeshReport& report, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  const TracedSprite traced = TraceRegions(image, settings.trace);
  // Tested before the empty part list, so that an image without opaque pixels is reported as a
  // matter of the alpha threshold and not of region size.
  if (traced.opaquePixelCount == 0) {
    error = name + ": no pixel has an alpha of at least " +
            std::to_string(settings.trace.alphaThreshold) +
            " (--alpha-threshold): nothing to trace";
    return false;
  }
  if (traced.parts.empty()) {
    error = name + ": every opaque region is smaller than " +
            std::to_string(settings.trace.minRegionPixels) +
            " pixels (--min-region): nothing to trace";
    return false;
  }
  const std::vector<TracedPart> parts =
      SimplifyOutlines(traced.parts, traced.width, traced.height, settings.margin);
  // Built apart from the output; both failures return earlier, so they leave the caller's mesh and
  // report untouched.
  SpriteMesh made;
  made.imagePath = name;
  made.imageWidth = image.width;
  made.imageHeight = image.height;
  TriangulateOutlines(parts, bones, settings.edgeLength, made);

  mesh = std::move(made);
  // Counts the traced regions that were kept; dropped ones are reported separately.
  report.regionCount = static_cast<int32_t>(traced.parts.size());
  report.droppedRegionCount = traced.droppedRegionCount;
  report.holeCount = traced.holeCount;
  report.filledHoleCount = traced.filledHoleCount;
  // Measures `mesh`, since `made` has been moved from by now.
  report.measures = MeasureSpriteMesh(mesh);
  report.seconds = SecondsSince(start);
  return true;
}

bool MakeSpriteMesh(const std::string& path, const SpriteMeshSettings& settings,
                    const std::vector<SkinBone>& bones, SpriteImage& image, SpriteMesh& mesh,
                    SpriteMeshReport& report, std::string& error) {
  const auto start = std::chrono::steady_clock::now();
  // Meshing runs only if reading succeeded. If meshing then fails, `image` already holds the
  // decoded picture.
  if (!ReadSpriteImage(path, image, error) ||
      !MeshSpriteImage(image, path, settings, bones, mesh, report, error))
    return false;
  // Replaces the time set by MeshSpriteImage, whose clock started only after the file was read.
  report.seconds = SecondsSince(start);
  return true;
}

}  // namespace bbw::tool
