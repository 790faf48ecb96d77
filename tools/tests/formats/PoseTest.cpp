// The posed preview: bending the strip 90 degrees at a joint moves the far end by the expected
// amount and leaves the near end put, and the picture draws the sprite where the weights take it
// (a preview that ignored the weights would leave the hand's blue at its rest place).
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "tools/formats/PosableSprite.h"
#include "tools/pose/BonePose.h"
#include "tools/pose/LinearBlendSkinning.h"
#include "tools/pose/PosePicture.h"
#include "tools/tests/formats/FormatTestFolder.h"
#include "tools/tests/formats/StripFixture.h"

namespace bbw::tool::test {
namespace {

// The strip's bones: upper 0..32, lower 32..64, hand 64..96 along y = 12. Turning lower by 90
// degrees counterclockwise on screen (y down) takes the point (32 + d, 12) to (32, 12 - d).
std::vector<Vec2> BendAtTheKnee(const SkinnedSprite& sprite, std::vector<Affine2>& motions) {
  std::vector<double> degrees;
  std::string error;
  EXPECT_TRUE(AnglesByBone(sprite.bones, {{"lower", 90.0}}, degrees, error)) << error;
  motions = PoseBones(sprite.bones, degrees);
  return SkinVertices(sprite, motions);
}

TEST(Pose, BendingTheJointMovesTheFarEndAndNotTheNearEnd) {
  const SkinnedSprite sprite = StripSprite();
  std::vector<Affine2> motions;
  const std::vector<Vec2> posed = BendAtTheKnee(sprite, motions);
  ASSERT_EQ(posed.size(), sprite.mesh.vertices.size());
  for (size_t v = 0; v < posed.size(); ++v) {
    const Point2 rest = sprite.mesh.vertices[v];
    SCOPED_TRACE("vertex at (" + std::to_string(rest.x) + ", " + std::to_string(rest.y) + ")");
    if (rest.x <= 16.0f) {
      // Weighted to upper alone: stays.
      EXPECT_NEAR(posed[v].x, rest.x, 1e-9);
      EXPECT_NEAR(posed[v].y, rest.y, 1e-9);
    } else if (rest.x >= 80.0f) {
      // Weighted to hand alone, which follows lower rigidly: turned a quarter about (32, 12).
      EXPECT_NEAR(posed[v].x, 32.0 + (rest.y - 12.0), 1e-4);
      EXPECT_NEAR(posed[v].y, 12.0 - (rest.x - 32.0), 1e-4);
    }
  }
  // The tip's middle, 64 pixels from the knee, swings by 64 sqrt 2.
  const Vec2 tip = Apply(motions[2], {96, 12});
  EXPECT_NEAR(tip.x, 32.0, 1e-9);
  EXPECT_NEAR(tip.y, -52.0, 1e-9);
  EXPECT_NEAR(std::hypot(tip.x - 96, tip.y - 12), 64 * std::sqrt(2.0), 1e-9);
}

TEST(Pose, UnknownBoneIsNamedWithTheBones) {
  std::vector<double> degrees;
  std::string error;
  EXPECT_FALSE(AnglesByBone(StripSprite().bones, {{"elbow", 10.0}}, degrees, error));
  EXPECT_NE(error.find("elbow"), std::string::npos) << error;
  EXPECT_NE(error.find("upper"), std::string::npos) << error;
  BoneRotation rotation;
  EXPECT_FALSE(ParseBoneRotation("lower:90", rotation, error));
  ASSERT_TRUE(ParseBoneRotation("a=b=-12.5", rotation, error)) << error;
  EXPECT_EQ(rotation.bone, "a=b");
  EXPECT_EQ(rotation.degrees, -12.5);
}

// The colour of one picture pixel.
struct Rgb {
  int red, green, blue;
};

Rgb PixelAt(cairo_surface_t* surface, Vec2 at) {
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const uint32_t pixel = *reinterpret_cast<const uint32_t*>(
      data + static_cast<int>(at.y) * stride + 4 * static_cast<int>(at.x));
  return {static_cast<int>(pixel >> 16 & 255), static_cast<int>(pixel >> 8 & 255),
          static_cast<int>(pixel & 255)};
}

bool IsBlue(Rgb c) { return c.blue > 150 && c.red < 100 && c.green < 100; }

TEST_F(FormatTest, PosePictureDrawsTheSpriteWhereTheWeightsTakeIt) {
  const SkinnedSprite sprite = StripSprite();
  const std::string result = WriteStripFiles(sprite, folder_).string();
  PosableSprite posable;
  std::string error;
  ASSERT_TRUE(ReadPosableSprite(result, {}, posable, error)) << error;
  PosePictureInput input;
  input.posable = &posable;
  input.posed = BendAtTheKnee(posable.sprite, input.motions);
  ASSERT_TRUE(AnglesByBone(posable.sprite.bones, {{"lower", 90.0}}, input.degrees, error));
  input.width = 600;
  input.height = 300;
  const std::string png = Path("pose.png").string();
  ASSERT_TRUE(WritePosePicture(input, png, error)) << error;

  cairo_surface_t* surface = cairo_image_surface_create_from_png(png.c_str());
  ASSERT_EQ(cairo_surface_status(surface), CAIRO_STATUS_SUCCESS);
  ASSERT_EQ(cairo_image_surface_get_width(surface), 600);
  cairo_surface_flush(surface);
  const PoseLayout layout = LayOutPosePicture(input);
  // Sample inside mesh triangles, off the drawn edges and bones: the hand's part at rest is
  // around (88, 6); bent, the same texels stand around (26, -44).
  EXPECT_TRUE(IsBlue(PixelAt(surface, Apply(layout.rest, {88, 6}))));
  EXPECT_TRUE(IsBlue(PixelAt(surface, Apply(layout.posed, {26, -44}))));
  EXPECT_FALSE(IsBlue(PixelAt(surface, Apply(layout.posed, {88, 6}))));
  // The upper part did not move: red in both halves.
  const Rgb restUpper = PixelAt(surface, Apply(layout.rest, {6, 6}));
  const Rgb posedUpper = PixelAt(surface, Apply(layout.posed, {6, 6}));
  EXPECT_GT(restUpper.red, 150);
  EXPECT_GT(posedUpper.red, 150);
  cairo_surface_destroy(surface);
  // The titles' fonts stay cached in cairo and fontconfig; free them so leak checks see none.
  cairo_debug_reset_static_data();
  FcFini();
}

}  // namespace
}  // namespace bbw::tool::test
