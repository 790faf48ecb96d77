// Drawing a job's mesh with its output weights, as PNG or SVG.
//
// The mesh fills the picture, less a margin and a legend column on the right, with its y axis
// pointing up, or down for a mesh in image coordinates. A sprite can be drawn under the mesh,
// which is then shaded half-transparent so that the sprite shows through. Each triangle is
// shaded from its three corners: at a vertex, the colours of the bones of its record blended by
// their weights, or, for a heat map, the weight of one bone on a colour ramp. The triangle edges
// are drawn thin, the bones on top with their indices.
#pragma once

#include <string>
#include <vector>

#include "host/Host.h"
#include "module/Records.h"

namespace bbw::tool {

enum class PictureFormat { Png, Svg };

// The job's arrays and the output records. Triangles with an index outside the vertices or
// the records, and bones with a control point index outside the control points, are left out.
struct PictureInput {
  const Point2* vertices = nullptr;
  int32_t vertexCount = 0;
  const int32_t* indices = nullptr;
  int32_t indexCount = 0;
  const Point2* controlPoints = nullptr;
  int32_t controlPointCount = 0;
  const BoneEdge* bones = nullptr;
  int32_t boneCount = 0;
  const BoneWeightRecord* weights = nullptr;
  int32_t weightCount = 0;
  int32_t heatBone = -1;  // the bone of the heat map, or -1 for the blend of bone colours
  bool yDown = false;     // y pointing down, as in images, instead of up
  // Optional: an image drawn under the mesh, its pixel (i, j) covering [i, i + 1] x [j, j + 1]
  // of the mesh's coordinates; RGBA, 8 bits a channel, not premultiplied, row by row.
  const uint8_t* background = nullptr;
  int32_t backgroundWidth = 0;
  int32_t backgroundHeight = 0;
  std::vector<std::string> boneNames;  // optional: the legend's names, one per bone
  int32_t width = 800;    // pixels
  int32_t height = 800;
};

// Reads a picture size: "WIDTHxHEIGHT" or one number for a square, each from 16 to 8192 pixels.
// Returns false with `error` saying what is expected.
bool ParsePictureSize(const std::string& text, int32_t& width, int32_t& height, std::string& error);

// The input for a job's mesh and bones with `weights`, one record per mesh vertex; the size,
// the heat bone and the sprite under the mesh are left to the caller.
inline PictureInput PictureOfJob(const host::JobInput& job,
                                 const std::vector<BoneWeightRecord>& weights) {
  PictureInput picture;
  picture.vertices = job.vertices.data();
  picture.vertexCount = static_cast<int32_t>(job.vertices.size());
  picture.indices = job.indices.data();
  picture.indexCount = static_cast<int32_t>(job.indices.size());
  picture.controlPoints = job.controlPoints.data();
  picture.controlPointCount = static_cast<int32_t>(job.controlPoints.size());
  picture.bones = job.bones.data();
  picture.boneCount = static_cast<int32_t>(job.bones.size());
  picture.weights = weights.data();
  picture.weightCount = static_cast<int32_t>(weights.size());
  return picture;
}

// Draws `input` into a new file at `path`. Returns false with `error` naming the file when it
// cannot be written. Preconditions: the counts are not negative; width and height are from 16 to
// 8192.
bool WritePicture(const PictureInput& input, PictureFormat format, const std::string& path,
                  std::string& error);

// Frees what cairo and fontconfig keep for later pictures (font caches and configuration), so that
// nothing is held at exit and leak checks stay meaningful. Call it once, after the last picture.
void ReleasePictureResources();

}  // namespace bbw::tool
