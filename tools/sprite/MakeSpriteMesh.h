// MakeSpriteMesh: a sprite's mesh, from the PNG file to the refined triangles, in the steps
// ReadSpriteImage, TraceRegions, SimplifyOutlines, TriangulateOutlines.
//
// Inputs: the sprite's path (or its decoded image), the settings, and the bones whose
// neighbourhood is meshed finer (may be empty). Outputs: the image, the mesh (with the image
// path as given and its size), and the report of what was made and how long it took. Failure
// modes (false, one line in `error` naming the file): those of ReadSpriteImage; no pixel is
// opaque at the alpha threshold; every region is smaller than the smallest kept.
#pragma once

#include <string>
#include <vector>

#include "tools/SkinnedSprite.h"
#include "tools/sprite/MeasureSpriteMesh.h"
#include "tools/sprite/SpriteImage.h"
#include "tools/sprite/TraceRegions.h"

namespace bbw::tool {

// The default edge length: the benchmark's figure (bench/FigureSprite.h) on a 512-pixel square,
// with two bones in each limb, gets about a thousand vertices (1000 at 30 pixels; 2028 at 16,
// 937 at 32).
constexpr double defaultEdgeLength = 30.0;

// The bounds of the settings, which the tool's options and the Python module enforce; besides
// these, the alpha threshold is 1 to 255 and the pixel counts at most maxSpritePixels.

// The largest edge length: longer than any sprite side (16384 pixels), so that it only ever means
// "as coarse as the angle bound allows".
constexpr double maxEdgeLength = 16384.0;

// The smallest edge length. The mesh's smallest triangles sit on one-pixel steps of the outline,
// where the mesher splits pixel edges when the size bound comes near a pixel: with bounds of 3
// pixels and more (6, halved near the bones) the test sprites keep doubled areas above 1 square
// pixel, twice the module's drop threshold; at 2 (halved to 1) they fall to 0.25.
constexpr double minEdgeLength = 6.0;

// A margin above a few pixels lets a straight outline cut across whole concave features of
// the sprite; 64 is far beyond anything useful and still bounded.
constexpr double maxMargin = 64.0;

struct SpriteMeshSettings {
  TraceSettings trace;
  double margin = 2.0;  // pixels
  double edgeLength = defaultEdgeLength;
};

struct SpriteMeshReport {
  int32_t regionCount = 0;  // the parts of the mesh
  int32_t droppedRegionCount = 0;
  int32_t holeCount = 0;
  int32_t filledHoleCount = 0;
  MeshMeasures measures;
  double seconds = 0;  // wall time, reading the file included
};

bool MakeSpriteMesh(const std::string& path, const SpriteMeshSettings& settings,
                    const std::vector<SkinBone>& bones, SpriteImage& image, SpriteMesh& mesh,
                    SpriteMeshReport& report, std::string& error);

// The same from an image already decoded; `name` stands for it in messages.
bool MeshSpriteImage(const SpriteImage& image, const std::string& name,
                     const SpriteMeshSettings& settings, const std::vector<SkinBone>& bones,
                     SpriteMesh& mesh, SpriteMeshReport& report, std::string& error);

}  // namespace bbw::tool
