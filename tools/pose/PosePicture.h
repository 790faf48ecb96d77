// Drawing the posed preview as PNG, with cairo: the sprite textured on its mesh in the rest pose
// on the left and deformed by the pose on the right, at one scale and with one frame of sprite
// pixels for both halves, so that what moved and what stayed is seen by comparing them. Each
// triangle is filled with the texture mapped by the affine map that takes its texture corners
// to its drawn corners (exact for a triangle); fills are not antialiased, so neighbouring
// triangles meet without seams. The mesh's edges are drawn faint on top, then the bones (white
// on a dark outline, a disc at each start; turned bones in orange), then a title per half.
// A checkerboard shows through the sprite's transparent pixels.
#pragma once

#include <string>
#include <vector>

#include "tools/formats/Affine2.h"
#include "tools/formats/PosableSprite.h"

namespace bbw::tool {

struct PosePictureInput {
  const PosableSprite* posable = nullptr;
  std::vector<Vec2> posed;          // per vertex
  std::vector<Affine2> motions;     // per bone
  std::vector<double> degrees;      // per bone, for the title and the highlight
  int32_t width = 1000;             // pixels, each from 16 to 8192
  int32_t height = 500;
};

// Sprite pixels to picture pixels in each half.
struct PoseLayout {
  Affine2 rest;
  Affine2 posed;
};

PoseLayout LayOutPosePicture(const PosePictureInput& input);

// Draws the picture into a new PNG file at `path`. Returns false with `error` naming the file
// when the texture cannot be decoded or the file cannot be written.
bool WritePosePicture(const PosePictureInput& input, const std::string& path, std::string& error);

}  // namespace bbw::tool
