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
