// The Spine writer: skinning the written mesh in the setup pose gives every vertex back where the
// sprite's pixel stands, the weights survive, and a skeleton that receives the mesh keeps every
// other byte. The world transforms are checked on hand-computed cases of nested rotation, scale,
// shear and inherit modes.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tools/formats/PosableSprite.h"
#include "tools/formats/SkinExport.h"
#include "tools/formats/SpinePlacement.h"
#include "tools/formats/SpineSkeleton.h"
#include "tools/tests/formats/FormatTestFolder.h"
#include "tools/tests/formats/StripFixture.h"

namespace bbw::tool::test {
namespace {

using nlohmann::json;

// Within this of the expected position: float32 bind positions of a sprite of a few hundred
// pixels carry about 1e-5 px of rounding, so anything near 1e-3 is a real misplacement.
constexpr double positionTolerance = 1e-3;

// One vertex of the weighted form: its bones, bind positions and weights.
struct WeightedVertex {
  std::vector<int> bones;
  std::vector<Vec2> binds;
  std::vector<double> weights;
};

std::vector<WeightedVertex> DecodeWeighted(const json& vertices, size_t count) {
  std::vector<WeightedVertex> decoded;
  size_t at = 0;
  for (size_t v = 0; v < count; ++v) {
    WeightedVertex vertex;
    const int bones = vertices.at(at++).get<int>();
    for (int k = 0; k < bones; ++k) {
      vertex.bones.push_back(vertices.at(at).get<int>());
      vertex.binds.push_back({vertices.at(at + 1).get<double>(), vertices.at(at + 2).get<double>()});
      vertex.weights.push_back(vertices.at(at + 3).get<double>());
      at += 4;
    }
    decoded.push_back(vertex);
  }
  EXPECT_EQ(at, vertices.size()) << "the weighted vertices run past the mesh's vertex count";
  return decoded;
}

// Checks the mesh attachment `mesh` of `skeleton` against `sprite`: skinned in the setup pose,
// vertex v lands on toWorld(pixel v); its weights sum to 1 and match the sprite's, bone b of the
// sprite being Spine bone b + boneOffset.
void ExpectSkinsBack(const SpineSkeleton& skeleton, const json& mesh, const SkinnedSprite& sprite,
                     const Affine2& toWorld, int boneOffset) {
  const size_t count = sprite.mesh.vertices.size();
  ASSERT_EQ(mesh.at("type"), "mesh");
  ASSERT_EQ(mesh.at("uvs").size(), 2 * count);
  EXPECT_EQ(mesh.at("hull").get<int>(), sprite.mesh.outerOutlineVertexCount);
  EXPECT_EQ(mesh.at("triangles").get<std::vector<int>>(), sprite.mesh.triangles);
  const std::vector<WeightedVertex> vertices = DecodeWeighted(mesh.at("vertices"), count);
  ASSERT_EQ(vertices.size(), count);
  for (size_t v = 0; v < count; ++v) {
    const Point2 pixel = sprite.mesh.vertices[v];
    EXPECT_NEAR(mesh["uvs"][2 * v].get<double>(), pixel.x / sprite.mesh.imageWidth, 1e-6);
    EXPECT_NEAR(mesh["uvs"][2 * v + 1].get<double>(), pixel.y / sprite.mesh.imageHeight, 1e-6);
    Vec2 skinned;
    double sum = 0.0;
    for (size_t k = 0; k < vertices[v].bones.size(); ++k) {
      const int bone = vertices[v].bones[k];
      ASSERT_LT(bone, static_cast<int>(skeleton.bones.size()));
      const Vec2 world = Apply(skeleton.bones[bone].world, vertices[v].binds[k]);
      skinned.x += vertices[v].weights[k] * world.x;
      skinned.y += vertices[v].weights[k] * world.y;
      sum += vertices[v].weights[k];
      double expected = 0.0;
      for (int s = 0; s < 4; ++s)
        if (sprite.weights[v].boneIndex[s] + boneOffset == bone) expected += sprite.weights[v].weight[s];
      EXPECT_NEAR(vertices[v].weights[k], expected, 1e-6) << "vertex " << v << ", bone " << bone;
    }
    EXPECT_NEAR(sum, 1.0, 1e-6) << "vertex " << v;
    const Vec2 expected = Apply(toWorld, {pixel.x, pixel.y});
    EXPECT_NEAR(skinned.x, expected.x, positionTolerance) << "vertex " << v;
    EXPECT_NEAR(skinned.y, expected.y, positionTolerance) << "vertex " << v;
  }
}

TEST_F(FormatTest, NewSpineSkeletonSkinsBackToTheSprite) {
  const SkinnedSprite sprite = StripSprite();
  WriteStripFiles(sprite, folder_);
  SkinnedSprite placed = sprite;
  placed.mesh.imagePath = Path("strip.png").string();
  ExportSettings settings;
  settings.format = ExportFormat::Spine;
  std::string error;
  const std::string out = Path("strip-spine.json").string();
  ASSERT_TRUE(WriteSkinnedSprite(placed, settings, out, error)) << error;

  SpineSkeleton skeleton;
  ASSERT_TRUE(ReadSpineSkeleton(out, skeleton, error)) << error;
  ASSERT_EQ(skeleton.bones.size(), sprite.bones.size() + 1);
  for (size_t b = 0; b < sprite.bones.size(); ++b) {
    EXPECT_EQ(skeleton.bones[b + 1].name, sprite.bones[b].name);
    EXPECT_EQ(skeleton.bones[b + 1].parent, sprite.bones[b].parent + 1);
  }
  ASSERT_EQ(skeleton.attachments.size(), 1u);
  // The new skeleton stands the sprite on its origin, y up, one unit a pixel.
  const Affine2 toWorld{1, 0, 0, -1, -sprite.mesh.imageWidth / 2.0,
                        static_cast<double>(sprite.mesh.imageHeight)};
  ExpectSkinsBack(skeleton, AttachmentJson(skeleton, skeleton.attachments[0]), sprite, toWorld, 1);
}

// A skeleton with nested bones that rotate, scale and shear, and a region attachment that is
// itself moved, turned and scaled. The text is split where the writer must make its one change.
const std::string skeletonHead = R"({
"skeleton": { "hash": "x1", "spine": "4.2.19", "width": 96, "height": 24 },
"bones": [
  { "name": "root" },
  { "name": "hip", "parent": "root", "x": 12.5, "y": -4, "rotation": 20, "scaleX": 1.5, "scaleY": 0.75 },
  { "name": "knee", "parent": "hip", "length": 40, "x": 30, "y": 2, "rotation": -35, "shearX": 10, "shearY": -5 },
  { "name": "foot", "parent": "knee", "length": 25, "x": 40, "rotation": 15, "scaleX": 0.8 }
],
"slots": [ { "name": "body", "bone": "hip", "attachment": "strip" } ],
"skins": [ { "name": "default", "attachments": { "body": { "strip": )";
const std::string skeletonRegion =
    R"({ "x": 14.25, "y": 3, "rotation": 33, "scaleX": 1.25, "scaleY": -0.9, "width": 96, "height": 24, "path": "strip" })";
const std::string skeletonTail = R"( } } } ],
"animations": { "walk": { "bones": { "knee": { "rotate": [ { "value": 12.50 } ] } } } }
}
)";

TEST_F(FormatTest, SpineMeshReplacesTheRegionAndNothingElse) {
  const std::string input = skeletonHead + skeletonRegion + skeletonTail;
  const std::string skeletonPath = Path("skeleton.json").string();
  WriteWholeFile(skeletonPath, input);
  SkinnedSprite sprite = StripSprite();
  WriteStripFiles(sprite, folder_);
  sprite.mesh.imagePath = Path("strip.png").string();

  std::string error;
  std::vector<SkinBone> bones;
  ASSERT_TRUE(ReadSkeletonBones(skeletonPath, "body/strip", sprite.mesh.imagePath,
                                sprite.mesh.imageWidth, sprite.mesh.imageHeight, bones, error))
      << error;
  ASSERT_EQ(bones.size(), 4u);
  sprite.bones = bones;
  // The fixture's weights go to hip, knee and foot; the root keeps none.
  for (BoneWeightRecord& record : sprite.weights)
    for (int32_t& bone : record.boneIndex) bone += 1;

  ExportSettings settings;
  settings.skeletonPath = skeletonPath;
  const std::string out = Path("out.json").string();
  ASSERT_TRUE(WriteSkinnedSprite(sprite, settings, out, error)) << error;
  const std::string output = ReadWholeFile(out);
  ASSERT_GT(output.size(), skeletonHead.size() + skeletonTail.size());
  EXPECT_EQ(output.substr(0, skeletonHead.size()), skeletonHead);
  EXPECT_EQ(output.substr(output.size() - skeletonTail.size()), skeletonTail);

  // Where the region drew the sprite, from the input skeleton. Its centre pixel is where the
  // region's (x, y) stands in the slot's bone.
  SpineSkeleton original;
  ASSERT_TRUE(ReadSpineSkeleton(skeletonPath, original, error)) << error;
  SpinePlacement placement;
  ASSERT_TRUE(PlaceSprite(original, 0, sprite.mesh.imageWidth, sprite.mesh.imageHeight, placement,
                          error))
      << error;
  const Vec2 centre = Apply(placement.pixelToWorld, {48, 12});
  const Vec2 expectedCentre = Apply(original.bones[1].world, {14.25, 3});
  EXPECT_NEAR(centre.x, expectedCentre.x, 1e-9);
  EXPECT_NEAR(centre.y, expectedCentre.y, 1e-9);

  SpineSkeleton skeleton;
  ASSERT_TRUE(ReadSpineSkeleton(out, skeleton, error)) << error;
  sprite.weights = StripSprite().weights;
  ExpectSkinsBack(skeleton, AttachmentJson(skeleton, skeleton.attachments[0]), sprite,
                  placement.pixelToWorld, 1);
  const json mesh = AttachmentJson(skeleton, skeleton.attachments[0]);
  EXPECT_EQ(mesh.at("path"), "strip");
  EXPECT_EQ(mesh.at("width").get<double>(), 96.0);
  EXPECT_EQ(mesh.at("height").get<double>(), 24.0);

  // The posed preview finds the texture by the skeleton's lookup (its folder, the path, .png)
  // and brings the skinned setup pose back into the sprite's pixels.
  PosableSprite posable;
  ASSERT_TRUE(ReadPosableSprite(out, {}, posable, error)) << error;
  ASSERT_EQ(posable.sprite.mesh.vertices.size(), sprite.mesh.vertices.size());
  for (size_t v = 0; v < sprite.mesh.vertices.size(); ++v) {
    EXPECT_NEAR(posable.sprite.mesh.vertices[v].x, sprite.mesh.vertices[v].x, 1e-3) << v;
    EXPECT_NEAR(posable.sprite.mesh.vertices[v].y, sprite.mesh.vertices[v].y, 1e-3) << v;
  }
}

// World origins and axes computed by hand from the format's definitions.
struct WorldCase {
  const char* name;
  const char* bones;  // the "bones" array; the case checks the last bone
  Vec2 origin, xAxis, yAxis;
};

TEST(SpineWorldTransform, MatchesHandComputedCases) {
  const double h = std::sqrt(0.5);
  const double c30 = std::cos(Radians(30)), s30 = 0.5;
  const WorldCase cases[] = {
      {"rotated parent", R"([{"name":"a","rotation":90},{"name":"b","parent":"a","x":10}])",
       {0, 10}, {0, 1}, {-1, 0}},
      {"scaled parent", R"([{"name":"a","scaleX":2,"scaleY":3},{"name":"b","parent":"a","x":10,"y":1}])",
       {20, 3}, {2, 0}, {0, 3}},
      {"sheared y axis", R"([{"name":"a","shearY":-45},{"name":"b","parent":"a","y":10}])",
       {10 * h, 10 * h}, {1, 0}, {h, h}},
      {"nested rotations",
       R"([{"name":"a","x":5,"rotation":30},{"name":"b","parent":"a","x":10,"rotation":60}])",
       {5 + 10 * c30, 10 * s30}, {0, 1}, {-1, 0}},
      {"only translation",
       R"([{"name":"a","rotation":90,"scaleX":2},{"name":"b","parent":"a","x":10,"inherit":"onlyTranslation"}])",
       {0, 20}, {1, 0}, {0, 1}},
      {"no scale",
       R"([{"name":"a","scaleX":2,"scaleY":2,"rotation":90},{"name":"b","parent":"a","x":1,"inherit":"noScale"}])",
       {0, 2}, {0, 1}, {-1, 0}},
      {"no scale, reflected parent",
       R"([{"name":"a","scaleX":-2},{"name":"b","parent":"a","x":1,"transform":"noScale"}])",
       {-2, 0}, {-1, 0}, {0, 1}},
  };
  for (const WorldCase& c : cases) {
    SCOPED_TRACE(c.name);
    SpineSkeleton skeleton;
    std::string error;
    ASSERT_TRUE(ParseSpineSkeleton(std::string(R"({"bones":)") + c.bones + "}", "case.json",
                                   skeleton, error))
        << error;
    const Affine2& world = skeleton.bones.back().world;
    EXPECT_NEAR(world.tx, c.origin.x, 1e-9);
    EXPECT_NEAR(world.ty, c.origin.y, 1e-9);
    EXPECT_NEAR(world.a, c.xAxis.x, 1e-9);
    EXPECT_NEAR(world.c, c.xAxis.y, 1e-9);
    EXPECT_NEAR(world.b, c.yAxis.x, 1e-9);
    EXPECT_NEAR(world.d, c.yAxis.y, 1e-9);
  }
}

}  // namespace
}  // namespace bbw::tool::test
