// Tests of the picture writer on its own (tools/Picture.h): large meshes are drawn whole, and a
// picture that cannot be written gets cairo's reason.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/Picture.h"

namespace bbw::tool::test {
namespace {

// An n by n grid of unit squares, two triangles each, every record all on bone 0, with one bone
// across the middle.
struct Grid {
  std::vector<Point2> vertices;
  std::vector<int32_t> indices;
  std::vector<BoneWeightRecord> weights;
  Point2 controlPoints[2];
  BoneEdge bone{0, 1};

  explicit Grid(int32_t n) {
    for (int32_t y = 0; y < n; ++y)
      for (int32_t x = 0; x < n; ++x) vertices.push_back({float(x), float(y)});
    for (int32_t y = 0; y + 1 < n; ++y) {
      for (int32_t x = 0; x + 1 < n; ++x) {
        const int32_t a = y * n + x;
        indices.insert(indices.end(), {a, a + 1, a + n + 1, a, a + n + 1, a + n});
      }
    }
    BoneWeightRecord record{};
    record.weight[0] = 1.0f;
    weights.assign(vertices.size(), record);
    controlPoints[0] = {0.0f, float(n / 2)};
    controlPoints[1] = {float(n - 1), float(n / 2)};
  }

  PictureInput Input() const {
    PictureInput input;
    input.vertices = vertices.data();
    input.vertexCount = static_cast<int32_t>(vertices.size());
    input.indices = indices.data();
    input.indexCount = static_cast<int32_t>(indices.size());
    input.controlPoints = controlPoints;
    input.controlPointCount = 2;
    input.bones = &bone;
    input.boneCount = 1;
    input.weights = weights.data();
    input.weightCount = static_cast<int32_t>(weights.size());
    return input;
  }
};

// cairo and fontconfig keep caches until they are released.
class PictureTest : public ::testing::Test {
 protected:
  void TearDown() override { ReleasePictureResources(); }
};

std::string TemporaryPath(const char* name) { return ::testing::TempDir() + name; }

// The red channel of each row at one column of a PNG file.
std::vector<int> RedColumn(const std::string& path, int column) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::vector<int> reds;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    const unsigned char* data = cairo_image_surface_get_data(image);
    const int stride = cairo_image_surface_get_stride(image);
    for (int y = 0; y < cairo_image_surface_get_height(image); ++y) {
      uint32_t pixel;
      std::memcpy(&pixel, data + y * stride + 4 * column, 4);
      reds.push_back((pixel >> 16) & 255);
    }
  }
  cairo_surface_destroy(image);
  return reds;
}

// A 1,000,000-vertex grid at 800 pixels has edges closer than a pixel everywhere, so every row of
// the mesh is darker than bone 0's colour; one path of all its edges lost the top sixth of them.
TEST_F(PictureTest, LargeMeshHasEveryEdge) {
  const Grid grid(1000);
  PictureInput input = grid.Input();
  const std::string path = TemporaryPath("bbwjob-large-grid.png");
  std::string error;
  ASSERT_TRUE(WritePicture(input, PictureFormat::Png, path, error)) << error;
  const std::vector<int> reds = RedColumn(path, 200);
  unlink(path.c_str());
  ASSERT_EQ(reds.size(), 800u);
  const int boneZeroRed = 227;  // 0.89 of 255: the shading alone
  int meshRows = 0;
  for (size_t y = 0; y < reds.size(); ++y) {
    if (reds[y] > 240) continue;  // the margin around the square mesh, and its blurred border
    ++meshRows;
    if (y > 380 && y < 420) continue;  // the bone across the middle
    EXPECT_LT(reds[y], boneZeroRed - 40) << "row " << y << " has no edges";
  }
  EXPECT_GT(meshRows, 500);
}

TEST_F(PictureTest, UnwritablePictureGivesCairosReason) {
  const Grid grid(4);
  const std::string path = "/nonexistent-folder/p.png";
  std::string error;
  EXPECT_FALSE(WritePicture(grid.Input(), PictureFormat::Png, path, error));
  EXPECT_EQ(error, path + ": cannot write the picture: error while writing to output stream");
}

}  // namespace
}  // namespace bbw::tool::test
