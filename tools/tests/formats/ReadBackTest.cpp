// Every format read back as the posed preview reads it: the skin result file, a new Spine
// skeleton, glTF in both containers, Godot 4 and Godot 3 scenes. Each must give the sprite's
// vertices back in sprite pixels (from the file's own skinning of its rest pose), its bones'
// names, parents and starts, and each vertex's weights. The Godot 4 scene is also checked for
// its version's spelling, which only this test reads.
#include <gtest/gtest.h>

#include <string>

#include "tools/formats/PosableSprite.h"
#include "tools/formats/SkinExport.h"
#include "tools/tests/formats/FormatTestFolder.h"
#include "tools/tests/formats/StripFixture.h"

namespace bbw::tool::test {
namespace {

// The weight that `record` gives `bone`.
double WeightOf(const BoneWeightRecord& record, int32_t bone) {
  double weight = 0.0;
  for (int k = 0; k < 4; ++k)
    if (record.boneIndex[k] == bone) weight += record.weight[k];
  return weight;
}

struct ReadBackCase {
  const char* file;
  const char* format;  // for export; empty: the skin result file itself
  const char* reads;   // what the reader calls the format
  int boneOffset;      // the new Spine skeleton adds a root bone before the sprite's
};

TEST_F(FormatTest, EveryFormatReadsBackAsTheSprite) {
  const SkinnedSprite sprite = StripSprite();
  WriteStripFiles(sprite, folder_);
  SkinnedSprite placed = sprite;
  placed.mesh.imagePath = Path("strip.png").string();
  const ReadBackCase cases[] = {
      {"strip.json", "", "skin result", 0},     {"spine.json", "spine", "Spine", 1},
      {"strip.gltf", "gltf", "glTF", 0},        {"strip.glb", "gltf", "glTF", 0},
      {"strip4.tscn", "godot", "Godot 4", 0},   {"strip3.tscn", "godot3", "Godot 3", 0},
  };
  for (const ReadBackCase& c : cases) {
    SCOPED_TRACE(c.file);
    std::string error;
    if (*c.format != '\0') {
      ExportSettings settings;
      ASSERT_TRUE(ParseExportFormat(c.format, settings.format, error)) << error;
      ASSERT_TRUE(WriteSkinnedSprite(placed, settings, Path(c.file).string(), error)) << error;
    }
    PosableSprite posable;
    ASSERT_TRUE(ReadPosableSprite(Path(c.file).string(), {}, posable, error)) << error;
    EXPECT_EQ(posable.format, c.reads);
    EXPECT_EQ(posable.texture, ReadWholeFile(Path("strip.png")));
    const SkinnedSprite& read = posable.sprite;
    ASSERT_EQ(read.mesh.vertices.size(), sprite.mesh.vertices.size());
    EXPECT_EQ(read.mesh.triangles, sprite.mesh.triangles);
    ASSERT_EQ(read.bones.size(), sprite.bones.size() + c.boneOffset);
    for (size_t b = 0; b < sprite.bones.size(); ++b) {
      const SkinBone& bone = read.bones[b + c.boneOffset];
      EXPECT_EQ(bone.name, sprite.bones[b].name);
      EXPECT_EQ(bone.parent, sprite.bones[b].parent + c.boneOffset) << bone.name;
      EXPECT_NEAR(bone.start.x, sprite.bones[b].start.x, 1e-3) << bone.name;
      EXPECT_NEAR(bone.start.y, sprite.bones[b].start.y, 1e-3) << bone.name;
    }
    for (size_t v = 0; v < sprite.mesh.vertices.size(); ++v) {
      EXPECT_NEAR(read.mesh.vertices[v].x, sprite.mesh.vertices[v].x, 1e-3) << "vertex " << v;
      EXPECT_NEAR(read.mesh.vertices[v].y, sprite.mesh.vertices[v].y, 1e-3) << "vertex " << v;
      for (int32_t b = 0; b < static_cast<int32_t>(sprite.bones.size()); ++b)
        EXPECT_NEAR(WeightOf(read.weights[v], b + c.boneOffset), WeightOf(sprite.weights[v], b),
                    1e-6)
            << "vertex " << v << ", bone " << b;
    }
  }
  const std::string godot4 = ReadWholeFile(Path("strip4.tscn"));
  for (const char* spelling : {"format=3", "PackedVector2Array(", "PackedFloat32Array(",
                               "type=\"Texture2D\"", "Bone2D"})
    EXPECT_NE(godot4.find(spelling), std::string::npos) << spelling;
  EXPECT_EQ(godot4.find("Pool"), std::string::npos);
}

}  // namespace
}  // namespace bbw::tool::test
