// End-to-end tests of `bbwjob mesh` and `bbwjob skin`: sprites drawn here with cairo, bones files
// written here, the built tool run in a child process, its files read back.
#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "tools/tests/ToolTestSupport.h"

namespace bbw::tool::test {
namespace {

using SkinToolTest = ToolTest;

// Draws a sprite with cairo, anti-aliasing off so that every pixel is opaque or transparent.
void WriteSprite(const fs::path& path, int width, int height,
                 const std::function<void(cairo_t*)>& paint) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height);
  cairo_t* cr = cairo_create(surface);
  cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
  cairo_set_source_rgba(cr, 0.2, 0.5, 0.8, 1.0);
  paint(cr);
  cairo_destroy(cr);
  ASSERT_EQ(cairo_surface_write_to_png(surface, path.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);
}

// The index of the bone named `name` in a result file.
int64_t BoneIndex(const json& result, const std::string& name) {
  const json& bones = result["bones"];
  for (size_t b = 0; b < bones.size(); ++b)
    if (bones[b]["name"] == name) return static_cast<int64_t>(b);
  ADD_FAILURE() << "no bone " << name;
  return -1;
}

double WeightOf(const json& record, int64_t bone) {
  double weight = 0;
  for (int k = 0; k < 4; ++k)
    if (record["bones"][k] == bone) weight += record["weights"][k].get<double>();
  return weight;
}

// A torso with an arm beside it that shares no pixel edge with it: one transparent pixel
// between them, or a pixel corner only. The arm's weights owe nothing to the torso's bone and
// the torso's nothing to the arm's.
TEST_F(SkinToolTest, SeparatePartsTakeNoWeightFromEachOther) {
  const struct {
    const char* name;
    double armLeft, armTop;  // the torso spans x 10 to 40 and y 10 to 90
  } cases[] = {{"one pixel apart", 41, 10}, {"touching at a corner", 40, 90}};
  WriteFile(Path("bones.json"), R"({"bones": [
    {"name": "torso", "start": [25, 80], "end": [25, 20]},
    {"name": "arm", "parent": "torso", "start": [SX, SY], "end": [SX, EY]}]})");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteSprite(Path("sprite.png"), 80, 180, [&](cairo_t* cr) {
      cairo_rectangle(cr, 10, 10, 30, 80);
      cairo_rectangle(cr, c.armLeft, c.armTop, 14, 80);
      cairo_fill(cr);
    });
    std::string bones = ReadFile(Path("bones.json"));
    auto put = [&](const std::string& key, double value) {
      bones.replace(bones.find(key), key.size(), std::to_string(value));
    };
    put("SX", c.armLeft + 7), put("SY", c.armTop + 10), put("SX", c.armLeft + 7),
        put("EY", c.armTop + 70);
    WriteFile(Path("case-bones.json"), bones);
    const ToolRun run = Run({"skin", Path("sprite.png"), "--bones", Path("case-bones.json"),
                             "--out", Path("result.json"), "--edge-length", "10"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("2 regions"), std::string::npos) << run.out;

    const json result = ReadJson(Path("result.json"));
    ExpectUsableWeights(result, result);
    const int64_t torso = BoneIndex(result, "torso"), arm = BoneIndex(result, "arm");
    int32_t armVertices = 0, torsoVertices = 0;
    for (size_t v = 0; v < result["vertices"].size(); ++v) {
      const double x = result["vertices"][v][0];
      const json& record = result["weights"][v];
      // Vertices on the contact corner belong to either part: judged by the outlines below.
      if (x == c.armLeft) continue;
      const bool onArm = x > c.armLeft;
      ++(onArm ? armVertices : torsoVertices);
      EXPECT_EQ(WeightOf(record, onArm ? torso : arm), 0.0) << "vertex " << v << " at x " << x;
      EXPECT_NEAR(WeightOf(record, onArm ? arm : torso), 1.0, 1e-6) << "vertex " << v;
    }
    EXPECT_GT(armVertices, 20);
    EXPECT_GT(torsoVertices, 20);
    // Each outline vertex takes the weight of its own part's bone, the contact corner included.
    for (const json& loop : result["outlines"]) {
      const int64_t bone = loop["part"] == 0 ? torso : arm;
      const int64_t first = loop["first"], count = loop["count"];
      for (int64_t v = first; v < first + count; ++v)
        EXPECT_NEAR(WeightOf(result["weights"][v], bone), 1.0, 1e-6) << "outline vertex " << v;
    }
  }
}

// The example sprite: each limb follows its own bones, the result file has the documented form,
// the picture is written, and the job that `mesh` writes for the same sprite runs.
TEST_F(SkinToolTest, ExampleSpriteIsWeightedLimbByLimb) {
  const ToolRun run =
      Run({"skin", Example("figure-sprite.png"), "--bones", Example("figure-sprite-bones.json"),
           "--out", Path("result.json"), "--png", Path("result.png"), "--size", "400x300"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find("3 regions, 0 holes"), std::string::npos) << run.out;

  const json result = ReadJson(Path("result.json"));
  for (const char* field : {"sprite", "vertices", "indices", "outlines", "bones", "weights"})
    EXPECT_TRUE(result.contains(field)) << field;
  EXPECT_EQ(result["sprite"]["width"], 256);
  EXPECT_EQ(result["sprite"]["height"], 320);
  EXPECT_TRUE(fs::equivalent(Path(result["sprite"]["path"].get<std::string>()),
                             Example("figure-sprite.png")));
  EXPECT_EQ(result["bones"][0]["parent"], nullptr);
  EXPECT_EQ(result["bones"][1]["parent"], "torso");
  ExpectUsableWeights(result, result);

  // The arms are parts of their own: every vertex above the feet (y 200) and left of the body's
  // left edge (x 103 at the shoulders) has all its weight on the left arm's bones.
  const std::vector<int64_t> leftArm = {BoneIndex(result, "arm-l"), BoneIndex(result, "forearm-l")};
  int32_t checked = 0;
  for (size_t v = 0; v < result["vertices"].size(); ++v) {
    if (result["vertices"][v][0].get<double>() >= 100.0 ||
        result["vertices"][v][1].get<double>() >= 200.0)
      continue;
    const json& record = result["weights"][v];
    ++checked;
    EXPECT_NEAR(WeightOf(record, leftArm[0]) + WeightOf(record, leftArm[1]), 1.0, 1e-6)
        << "vertex " << v;
  }
  EXPECT_GT(checked, 30);

  uint32_t width = 0, height = 0;
  ASSERT_TRUE(PngSize(Path("result.png"), width, height));
  EXPECT_EQ(width, 400u);
  EXPECT_EQ(height, 300u);

  const ToolRun mesh = Run({"mesh", Example("figure-sprite.png"), "--bones",
                            Example("figure-sprite-bones.json"), "--out", Path("job.json")});
  ASSERT_EQ(mesh.status, 0) << mesh.err;
  const json job = ReadJson(Path("job.json"));
  EXPECT_EQ(job["vertices"], result["vertices"]);
  EXPECT_EQ(job["indices"], result["indices"]);
  ASSERT_EQ(job["uvs"].size(), job["vertices"].size());
  for (size_t v = 0; v < job["uvs"].size(); ++v) {
    EXPECT_FLOAT_EQ(job["uvs"][v][0].get<float>(), job["vertices"][v][0].get<float>() / 256);
    EXPECT_FLOAT_EQ(job["uvs"][v][1].get<float>(), job["vertices"][v][1].get<float>() / 320);
  }
  const ToolRun ran = Run({"run", Path("job.json"), "--out", Path("w.json")});
  ASSERT_EQ(ran.status, 0) << ran.err;
  EXPECT_EQ(ReadJson(Path("w.json"))["weights"], result["weights"]);
}

// A part with no bone in it, and a bone outside every part, are named on stderr; a point
// handle or a bone crossing a part's outline holds the part.
TEST_F(SkinToolTest, WarnsOfPartsWithoutBonesAndBonesOutsideTheMesh) {
  WriteSprite(Path("sprite.png"), 60, 30, [](cairo_t* cr) {
    cairo_rectangle(cr, 5, 5, 20, 20);
    cairo_rectangle(cr, 35, 5, 20, 20);
    cairo_fill(cr);
  });
  const std::string noPart =
      "warning: part 1 (x 35 to 55, y 5 to 25) holds no bone: its vertices get the module's "
      "fallback weight, all on bone 0 (a)\n";
  const struct {
    const char* name;
    const char* bones;
    std::string err;
  } cases[] = {
      {"a bone in each part", R"([{"name": "a", "start": [10, 15], "end": [20, 15]},
                                   {"name": "b", "start": [40, 15], "end": [50, 15]}])", ""},
      {"a point handle in the second part", R"([{"name": "a", "start": [10, 15], "end": [20, 15]},
                                   {"name": "b", "start": [45, 15], "end": [45, 15]}])", ""},
      {"a bone reaching in from outside", R"([{"name": "a", "start": [10, 15], "end": [20, 15]},
                                   {"name": "b", "start": [45, 28], "end": [45, 20]}])", ""},
      {"no bone in the second part", R"([{"name": "a", "start": [10, 15], "end": [20, 15]}])",
       noPart},
      {"a bone in the gap", R"([{"name": "a", "start": [10, 15], "end": [20, 15]},
                                {"name": "gap", "start": [30, 5], "end": [30, 25]}])",
       noPart +
           "warning: bone \"gap\" lies outside the mesh: it moves only the vertices nearest to "
           "it, and none when the mesh is farther than a twentieth of its diagonal\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("bones.json"), std::string(R"({"bones": )") + c.bones + "}");
    for (const char* command : {"mesh", "skin"}) {
      const ToolRun run = Run({command, Path("sprite.png"), "--bones", Path("bones.json"), "--out",
                               Path("out.json"), "--edge-length", "8"});
      EXPECT_EQ(run.status, 0) << command << ": " << run.err;
      EXPECT_EQ(run.err, c.err) << command;
    }
  }
}

// A PNG header with the given size and nothing after it: the size check comes first.
std::string PngHeader(uint32_t width, uint32_t height) {
  std::string data = "\x89PNG\r\n\x1a\n";
  data += std::string("\0\0\0\x0d", 4) + "IHDR";
  for (uint32_t value : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) data += static_cast<char>(value >> shift & 0xff);
  return data + std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
}

// One row per kind of bad input: the message on stderr, exit status 2, nothing written.
TEST_F(SkinToolTest, BadSpritesAndBonesGetOneMessageAndNoOutput) {
  WriteSprite(Path("good.png"), 40, 40, [](cairo_t* cr) {
    cairo_rectangle(cr, 5, 5, 30, 30);
    cairo_fill(cr);
  });
  WriteSprite(Path("clear.png"), 40, 40, [](cairo_t*) {});
  const std::string good = ReadFile(Path("good.png"));
  const std::string goodBones =
      R"({"bones": [{"name": "a", "start": [10, 10], "end": [30, 30]}]})";
  // One bit flipped in the CRC of the image data chunk, the last check of the file: the rows
  // decode, and the file is still refused.
  std::string flipped = good;
  const size_t idat = good.find("IDAT");
  size_t idatSize = 0;
  for (size_t i = idat - 4; i < idat; ++i) idatSize = idatSize << 8 | static_cast<uint8_t>(good[i]);
  flipped[idat + 4 + idatSize] ^= 0x01;
  const struct {
    const char* name;
    std::string sprite;  // file content, or empty for good.png
    std::string bones;
    std::string err;     // the message after the file's path
  } cases[] = {
      {"not a PNG", "GIF89a....", goodBones,
       ": not a PNG file (it does not start with the PNG signature)"},
      {"truncated PNG", good.substr(0, good.size() / 2), goodBones, ": damaged PNG: "},
      {"wrong image data CRC", flipped, goodBones, ": damaged PNG: invalid chunk checksum"},
      {"no header", good.substr(0, 12), goodBones,
       ": damaged PNG: the header (IHDR) is missing or cut short"},
      {"zero pixels wide", PngHeader(0, 40), goodBones,
       ": the image is 0 x 40 pixels; a sprite has 1 to 16384 pixels a side"},
      {"100000 pixels high", PngHeader(40, 100000), goodBones,
       ": the image is 40 x 100000 pixels; a sprite has 1 to 16384 pixels a side"},
      {"fully transparent", ReadFile(Path("clear.png")), goodBones,
       ": no pixel has an alpha of at least 1 (--alpha-threshold): nothing to trace"},
      {"unknown parent", "",
       R"({"bones": [{"name": "a", "parent": "hand", "start": [1, 1], "end": [2, 2]}]})",
       ": bones[0].parent: no bone is named \"hand\""},
      {"cycle of parents", "",
       R"({"bones": [{"name": "a", "parent": "b", "start": [1, 1], "end": [2, 2]},
                     {"name": "b", "parent": "a", "start": [2, 2], "end": [3, 3]}]})",
       ": bones[0].parent: the parents form a cycle: \"a\" -> \"b\" -> \"a\"; a skeleton is a "
       "tree"},
      {"bone without an end", "", R"({"bones": [{"name": "a", "start": [1, 1]}]})",
       ": bones[0].end: missing field"},
      {"two bones of one name", "",
       R"({"bones": [{"name": "a", "start": [1, 1], "end": [2, 2]},
                     {"name": "a", "start": [2, 2], "end": [3, 3]}]})",
       ": bones[1].name: \"a\" is the name of bones[0] too"},
      {"coordinate as text", "", R"({"bones": [{"name": "a", "start": [1, "1"], "end": [2, 2]}]})",
       ": bones[0].start[1]: expected a number, got a string"},
      {"bones not JSON", "", "{\"bones\": [", ":1:12: invalid JSON: "},
      {"a key twice", "",
       R"({"bones": [{"name": "a", "name": "b", "start": [1, 1], "end": [2, 2]}]})",
       ":1:26: the key \"name\" appears twice in one object (first at 1:13)"},
      {"a NUL byte", "", std::string("{\"bones\": []}\0garbage", 21),
       ":1:14: invalid JSON: a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path sprite = c.sprite.empty() ? Path("good.png") : Path("bad.png");
    if (!c.sprite.empty()) WriteFile(sprite, c.sprite);
    WriteFile(Path("bones.json"), c.bones);
    const bool boneFault = c.sprite.empty();
    const std::string named = (boneFault ? Path("bones.json") : sprite).string() + c.err;
    for (const char* command : {"skin", "mesh"}) {
      SCOPED_TRACE(command);
      std::vector<std::string> arguments = {command, sprite, "--bones", Path("bones.json"),
                                            "--out", Path("out.json")};
      if (std::string(command) == "skin")
        arguments.insert(arguments.end(), {"--png", Path("p.png")});
      const ToolRun run = Run(arguments);
      EXPECT_EQ(run.status, 2);
      EXPECT_EQ(run.err.rfind(named, 0), 0u) << run.err;
      EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
      EXPECT_EQ(run.out, "");
      EXPECT_FALSE(fs::exists(Path("out.json")));
      EXPECT_FALSE(fs::exists(Path("p.png")));
    }
  }
}

// The bones of a Spine skeleton, placed by the sprite's region attachment: a bar of 120 x 20
// pixels under a chain of two bones, written back into the skeleton as a weighted mesh. Each
// end of the bar follows the bone over it, and every other byte of the skeleton stays.
TEST_F(SkinToolTest, SkeletonGivesTheBonesAndReceivesTheMesh) {
  WriteSprite(Path("bar.png"), 140, 40, [](cairo_t* cr) {
    cairo_rectangle(cr, 10, 10, 120, 20);
    cairo_fill(cr);
  });
  // The region is centred on the root, so the sprite's centre (70, 20) is the root's origin and
  // y turns up: the bones run along the bar's middle from pixel x = 15 to x = 125.
  const std::string skeleton = R"({
"skeleton": {"spine": "4.1.00", "width": 140, "height": 40},
"bones": [
  {"name": "root"},
  {"name": "upper", "parent": "root", "x": -55, "length": 55},
  {"name": "lower", "parent": "upper", "x": 55, "length": 55}
],
"slots": [{"name": "body", "bone": "root", "attachment": "bar"}],
"skins": [{"name": "default", "attachments": {"body": {"bar": {"width": 140, "height": 40}}}}],
"animations": {"wave": {"bones": {"lower": {"rotate": [{"value": 30}]}}}}
})";
  WriteFile(Path("skeleton.json"), skeleton);
  const ToolRun run = Run({"skin", Path("bar.png"), "--skeleton", Path("skeleton.json"),
                           "--out", Path("rigged.json"), "--edge-length", "8"});
  ASSERT_EQ(run.status, 0) << run.err;
  const json rigged = ReadJson(Path("rigged.json"));
  const json original = json::parse(skeleton);
  for (const char* kept : {"skeleton", "bones", "slots", "animations"})
    EXPECT_EQ(rigged[kept], original[kept]) << kept;
  const json& mesh = rigged["skins"][0]["attachments"]["body"]["bar"];
  ASSERT_EQ(mesh["type"], "mesh");
  const json& uvs = mesh["uvs"];
  const json& vertices = mesh["vertices"];
  // Weighted vertices: per vertex the bone count, then (bone, x, y, weight) for each bone.
  size_t at = 0, checked = 0;
  for (size_t v = 0; 2 * v < uvs.size(); ++v) {
    ASSERT_LT(at, vertices.size());
    const int64_t count = vertices[at].get<int64_t>();
    double upper = 0, lower = 0;
    for (int64_t k = 0; k < count; ++k) {
      const int64_t bone = vertices[at + 1 + 4 * k].get<int64_t>();
      const double weight = vertices[at + 4 + 4 * k].get<double>();
      (bone == 1 ? upper : lower) += bone == 0 ? 0.0 : weight;
      EXPECT_NE(bone, 0) << "vertex " << v << " weighted to the root";
    }
    at += 1 + 4 * static_cast<size_t>(count);
    const double x = uvs[2 * v].get<double>() * 140;
    if (x < 30 || x > 110) {
      EXPECT_GT(x < 30 ? upper : lower, 0.9) << "vertex " << v << " at x " << x;
      ++checked;
    }
  }
  EXPECT_EQ(at, vertices.size());
  EXPECT_GT(checked, 4u);

  // A skeleton that names no attachment for the sprite: one line, nothing written.
  const ToolRun missing = Run({"skin", Path("bar.png"), "--skeleton", Path("skeleton.json"),
                               "--attachment", "body/nothing", "--out", Path("other.json")});
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(std::count(missing.err.begin(), missing.err.end(), '\n'), 1) << missing.err;
  EXPECT_FALSE(fs::exists(Path("other.json")));
}

// An output on an input (the sprite, the bones file) or on another output is refused before
// anything is read.
TEST_F(SkinToolTest, OutputsThatWouldReplaceAnInputAreRefused) {
  fs::copy_file(Example("figure-sprite.png"), Path("sprite.png"));
  fs::copy_file(Example("figure-sprite-bones.json"), Path("bones.json"));
  const std::string sprite = Path("sprite.png"), bones = Path("bones.json");
  const std::string before = ReadFile(sprite) + ReadFile(bones);
  const struct {
    std::vector<std::string> arguments;
    std::string err;
  } cases[] = {
      {{"mesh", sprite, "--bones", bones, "--out", sprite},
       "bbwjob: --out " + sprite + ": is the sprite " + sprite + ", which would be replaced"},
      {{"skin", sprite, "--bones", bones, "--out", bones},
       "bbwjob: --out " + bones + ": is the bones file " + bones + ", which would be replaced"},
      {{"skin", sprite, "--bones", bones, "--out", Path("w.json"), "--png", Path("w.json")},
       "bbwjob: --png " + Path("w.json").string() + ": the same file as --out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.arguments.back());
    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Path("w.json")));
  }
  EXPECT_EQ(ReadFile(sprite) + ReadFile(bones), before);
}

}  // namespace
}  // namespace bbw::tool::test
