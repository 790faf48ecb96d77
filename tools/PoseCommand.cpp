// bbwjob pose RESULT --rotate BONE=DEGREES ... --png P [--size WxH] [--sprite PNG]
//                    [--attachment SLOT/NAME]
//
// Reads a skinned sprite (the result file of `skin`, or a Spine skeleton, glTF asset or Godot
// scene that the tool wrote), poses its bones, deforms the mesh by linear blend skinning with
// the file's own weights, and draws the rest pose and the posed sprite side by side.
#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/OutputFiles.h"
#include "tools/OutputTargets.h"
#include "tools/Picture.h"
#include "tools/formats/PosableSprite.h"
#include "tools/pose/BonePose.h"
#include "tools/pose/LinearBlendSkinning.h"
#include "tools/pose/PosePicture.h"

namespace bbw::tool {

namespace {

// The command line as typed: rotations and size stay text until Pose parses them, so a malformed
// value is reported by Pose, not by the option parser. A size that is not given stays 1000x500,
// twice as wide as high for the two drawings side by side.
struct PoseSettings {
  std::string resultPath;
  std::vector<std::string> rotations;
  std::string pngPath;
  std::string size = "1000x500";
  PosableOptions reading;
};

// Parses the text options first, then checks the output path, reads the sprite, poses it and
// draws, so that a typing error is reported before any file is opened. Each failure prints `error`
// to stderr and returns exitCannotRun; only a written picture gives exitRan.
int Pose(const PoseSettings& settings) {
  std::string error;
  std::vector<BoneRotation> rotations;
  for (const std::string& text : settings.rotations) {
    BoneRotation rotation;
    if (!ParseBoneRotation(text, rotation, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return exitCannotRun;
    }
    rotations.push_back(rotation);
  }
  PosePictureInput picture;
  if (!ParsePictureSize(settings.size, picture.width, picture.height, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }

  // The picture must not replace the file it shows, nor the sprite drawn on it.
  const std::vector<NamedFile> inputs = {{"result file", settings.resultPath}};
  // The check is made twice. This one needs only the command line, so it comes before the sprite
  // is read; the image path it cannot know yet is checked after reading.
  if (!CheckOutputTargets({{"--png", settings.pngPath}}, inputs, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  PosableSprite posable;
  // The order matters: AnglesByBone matches the rotations against the bones that ReadPosableSprite
  // has just filled in, and || skips it when reading fails. Its result, picture.degrees, is what
  // PoseBones takes below.
  if (!ReadPosableSprite(settings.resultPath, settings.reading, posable, error) ||
      !AnglesByBone(posable.sprite.bones, rotations, picture.degrees, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  if (!CheckOutputTargets({{"--png", settings.pngPath}}, {{"sprite", posable.sprite.mesh.imagePath}},
                          error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  const SkinnedSprite& sprite = posable.sprite;
  // The picture keeps a pointer, so `posable` must stay alive and in place until WritePosePicture
  // has returned.
  picture.posable = &posable;
  // Skinning takes the bone motions, so they are computed first.
  picture.motions = PoseBones(sprite.bones, picture.degrees);
  picture.posed = SkinVertices(sprite, picture.motions);

  // The triangles are a flat list of indices, three to a triangle: 12 indices print as "4
  // triangles".
  std::printf("%s: %s, %s, %s, %s\n", settings.resultPath.c_str(), posable.format.c_str(),
              Counted(sprite.mesh.vertices.size(), "vertex", "vertices").c_str(),
              Counted(sprite.mesh.triangles.size() / 3, "triangle", "triangles").c_str(),
              Counted(sprite.bones.size(), "bone", "bones").c_str());
  double largest = 0.0;
  size_t farthest = 0;
  for (size_t v = 0; v < picture.posed.size(); ++v) {
    // Vertex v has the same index in both lists, so this is the straight distance from its rest
    // place: a shift of 3 across and 4 up counts as 5.0.
    const double moved = std::hypot(picture.posed[v].x - sprite.mesh.vertices[v].x,
                                    picture.posed[v].y - sprite.mesh.vertices[v].y);
    // The strict comparison keeps the first of equally far vertices. When nothing moves, the line
    // reports 0.0 and vertex 0.
    if (moved > largest) {
      largest = moved;
      farthest = v;
    }
  }
  std::printf("posed: largest move %.1f pixels (vertex %zu)\n", largest, farthest);

  const FileWriter draw = [&](const std::string& path, std::string& problem) {
    return WritePosePicture(picture, path, problem);
  };
  const bool written = WriteOutputFile(settings.pngPath, draw, error);
  // Released before `written` is looked at, so that a failed drawing frees the resources too.
  ReleasePictureResources();
  if (!written) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  std::printf("wrote %s\n", settings.pngPath.c_str());
  return exitRan;
}

}  // namespace

// Parsing happens after this function has returned and writes into the fields bound here, so the
// settings live on the heap. The returned callback holds a share of them, which keeps them alive
// until Pose has run.
CommandEntry AddPoseCommand(CLI::App& app) {
  auto settings = std::make_shared<PoseSettings>();
  CLI::App* pose = app.add_subcommand(
      "pose", "Pose a skinned sprite's bones and draw it beside its rest pose");
  pose->add_option("RESULT", settings->resultPath,
                   "The skinned sprite: the result file of skin, or a Spine .json, .gltf, .glb "
                   "or Godot .tscn file written by the tool")
      ->required()
      ->type_name("FILE");
  // Each use adds to the list: --rotate arm=30 --rotate hand=-10 leaves two strings, in that
  // order.
  pose->add_option("--rotate", settings->rotations,
                   "Turn a bone about its start, counterclockwise on screen, passed down to its "
                   "children; repeat for more bones")
      ->type_name("BONE=DEGREES");
  pose->add_option("--png", settings->pngPath, "Draw the rest pose and the posed sprite as PNG")
      ->required()
      ->type_name("P.png");
  pose->add_option("--size", settings->size, "Picture size in pixels; one number for a square")
      ->capture_default_str()
      ->type_name("WxH");
  pose->add_option("--sprite", settings->reading.texturePath,
                   "The texture to draw with, instead of the one the file names")
      ->type_name("PNG");
  pose->add_option("--attachment", settings->reading.attachment,
                   "For a Spine skeleton with several meshes: the one to pose")
      ->type_name("SLOT/NAME");
  return {pose, [settings] { return Pose(*settings); }};
}

}  // namespace bbw::tool
