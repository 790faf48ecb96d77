// bbwjob export RESULT.json --format spine|gltf|godot|godot3 --out FILE
//                           [--skeleton SKELETON.json [--attachment SLOT/NAME]]
//                           [--prune W] [--max-influences N]
//
// Reads the result file of `skin` (mesh, bones, weights) and writes it in a format that an
// animator's editor or engine reads. The sprite is the one the result file names, taken from the
// result file's folder. Nothing is written when any input is wrong.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/Commands.h"
#include "tools/OutputTargets.h"
#include "tools/formats/FilePaths.h"
#include "tools/formats/SkinExport.h"
#include "tools/formats/SkinFileReader.h"

namespace bbw::tool {

namespace {

struct ExportCommandSettings {
  std::string resultPath;
  std::string format;
  std::string outPath;
  ExportSettings writing;
};

int Export(ExportCommandSettings& settings) {
  std::string error;
  if (settings.format.empty())
    settings.format = settings.writing.skeletonPath.empty() ? "gltf" : "spine";
  if (!ParseExportFormat(settings.format, settings.writing.format, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  if (!settings.writing.attachment.empty() && settings.writing.skeletonPath.empty()) {
    std::fprintf(stderr, "bbwjob: --attachment needs --skeleton\n");
    return exitCannotRun;
  }
  if (!settings.writing.skeletonPath.empty() && settings.writing.format != ExportFormat::Spine) {
    std::fprintf(stderr, "bbwjob: --skeleton is for --format spine\n");
    return exitCannotRun;
  }
  SkinnedSprite sprite;
  if (!ReadSkinFile(settings.resultPath, sprite, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  sprite.mesh.imagePath = ResolveFromFileFolder(settings.resultPath, sprite.mesh.imagePath);
  // No input may be replaced, the skeleton included: the written skeleton goes to a file of its
  // own, and the user moves it over the original once it loads.
  std::vector<NamedFile> inputs = {{"result file", settings.resultPath},
                                   {"sprite", sprite.mesh.imagePath}};
  if (!settings.writing.skeletonPath.empty())
    inputs.push_back({"skeleton", settings.writing.skeletonPath});
  if (!CheckOutputTargets({{"--out", settings.outPath}}, inputs, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  if (!WriteSkinnedSprite(sprite, settings.writing, settings.outPath, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  std::printf("wrote %s (%s, %s, %s)\n", settings.outPath.c_str(), settings.format.c_str(),
              Counted(sprite.mesh.vertices.size(), "vertex", "vertices").c_str(),
              Counted(sprite.bones.size(), "bone", "bones").c_str());
  return exitRan;
}

}  // namespace

CommandEntry AddExportCommand(CLI::App& app) {
  auto settings = std::make_shared<ExportCommandSettings>();
  CLI::App* command = app.add_subcommand(
      "export", "Write a skinned sprite as a Spine skeleton, glTF asset or Godot scene");
  command->add_option("RESULT", settings->resultPath, "The result file of skin (JSON)")
      ->required()
      ->type_name("FILE");
  command->add_option("--format", settings->format,
                      "spine, gltf, godot (Godot 4) or godot3; default spine with --skeleton, "
                      "else gltf")
      ->type_name("FORMAT");
  command->add_option("--out", settings->outPath,
                      "The file to write (.json, .gltf or .glb, .tscn)")
      ->required()
      ->type_name("FILE");
  command->add_option("--skeleton", settings->writing.skeletonPath,
                      "Put the mesh into this Spine skeleton, whose bones the result was made "
                      "with; without it, spine writes a new skeleton")
      ->type_name("SKELETON.json");
  command->add_option("--attachment", settings->writing.attachment,
                      "The region attachment the mesh replaces; default the one named after "
                      "the sprite's file")
      ->type_name("SLOT/NAME");
  command->add_option("--prune", settings->writing.limits.prune,
                      "Drop weights below this share of a vertex's weight, then renormalise")
      ->capture_default_str()
      ->type_name("W");
  command->add_option("--max-influences", settings->writing.limits.maxInfluences,
                      "Bones kept per vertex")
      ->capture_default_str()
      ->type_name("N");
  return {command, [settings] { return Export(*settings); }};
}

}  // namespace bbw::tool
