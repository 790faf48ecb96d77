// The records that the sprite pipeline passes from step to step: the mesh traced from a sprite
// (tools/sprite), the bones placed on it (the bones file, or a skeleton file in tools/formats),
// and the weight records the job gave its vertices. The writers of tools/formats and the posed
// preview of tools/pose read them.
//
// Everything here is in sprite pixels: x to the right, y down, the origin at the top-left corner
// of the image, as image editors and the bones file measure.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "module/Records.h"

namespace bbw::tool {

// One closed outline of the traced mesh: `count` consecutive vertices from `first`, in order
// along the outline (each joined to the next, the last to the first).
struct OutlineLoop {
  int32_t first = 0;
  int32_t count = 0;
  int32_t part = 0;   // which opaque region of the sprite it bounds, counted from 0
  bool hole = false;  // false: the part's outer outline; true: the outline of one of its holes
};

// A mesh traced from a sprite. Vertex order: the outer outline of each part (part by part), then
// the outlines of the holes, then the interior vertices; `loops` lists the outlines in that order,
// so the outline vertices are exactly the first `outlineVertexCount` ones.
struct SpriteMesh {
  std::string imagePath;  // the sprite as the user named it
  int32_t imageWidth = 0;
  int32_t imageHeight = 0;
  std::vector<Point2> vertices;
  std::vector<int32_t> triangles;  // three vertex indices per triangle
  std::vector<OutlineLoop> loops;
  int32_t outerOutlineVertexCount = 0;  // the outer outlines' vertices, the first ones
  int32_t outlineVertexCount = 0;       // all outlines' vertices (outer and holes)
};

// A bone in sprite pixels. A bone whose start and end coincide is a point handle.
struct SkinBone {
  std::string name;
  int32_t parent = -1;  // index of the parent bone (lower than this bone's own), or -1
  Point2 start{};
  Point2 end{};
};

// The result of the pipeline: the mesh, its bones, and one weight record per mesh vertex whose
// bone indices refer to `bones`.
struct SkinnedSprite {
  SpriteMesh mesh;
  std::vector<SkinBone> bones;
  std::vector<BoneWeightRecord> weights;
};

}  // namespace bbw::tool
