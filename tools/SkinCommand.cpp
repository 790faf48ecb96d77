// bbwjob skin SPRITE.png --bones BONES.json --out W.json [--png P.png] [--svg P.svg]
//                        [--size WxH] [--module PATH] [--solver PATH] [tracing and meshing options]
//
// The whole pipeline in the order it runs: read the bones, read and mesh the sprite, build the
// job, run it through the host and the module, write the result file and the pictures, which draw
// the sprite under its weights.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "tools/BonesFile.h"
#include "tools/Commands.h"
#include "tools/ExplainAbort.h"
#include "tools/ExplainSolverResult.h"
#include "tools/JobRunner.h"
#include "tools/OutputFiles.h"
#include "tools/OutputTargets.h"
#include "tools/Picture.h"
#include "tools/SkinFile.h"
#include "tools/SkinJob.h"
#include "tools/SpriteOptions.h"
#include "tools/sprite/MakeSpriteMesh.h"

namespace bbw::tool {

namespace {

struct SkinSettings {
  std::string spritePath;
  std::string bonesPath;
  std::string outPath;
  std::string pngPath;
  std::string svgPath;
  bool pngGiven = false, svgGiven = false;  // given, even as an empty path (which is refused)
  std::string size = "800x800";
  LibrarySettings libraries;
  SpriteMeshSettings mesh;
};

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

PictureInput SpritePicture(const SkinnedSprite& sprite, const host::JobInput& job,
                           const SpriteImage& image, int32_t width, int32_t height) {
  PictureInput picture;
  picture.vertices = job.vertices.data();
  picture.vertexCount = static_cast<int32_t>(job.vertices.size());
  picture.indices = job.indices.data();
  picture.indexCount = static_cast<int32_t>(job.indices.size());
  picture.controlPoints = job.controlPoints.data();
  picture.controlPointCount = static_cast<int32_t>(job.controlPoints.size());
  picture.bones = job.bones.data();
  picture.boneCount = static_cast<int32_t>(job.bones.size());
  picture.weights = sprite.weights.data();
  picture.weightCount = static_cast<int32_t>(sprite.weights.size());
  picture.yDown = true;
  picture.background = image.rgba.data();
  picture.backgroundWidth = image.width;
  picture.backgroundHeight = image.height;
  for (const SkinBone& bone : sprite.bones) picture.boneNames.push_back(bone.name);
  picture.width = width;
  picture.height = height;
  return picture;
}

int Skin(const SkinSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  auto failed = [&] {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  };
  int32_t width = 0, height = 0;
  if (!ParsePictureSize(settings.size, width, height, error)) return failed();

  LibraryFiles libraries;
  if (!FindLibraryFiles(settings.libraries, libraries, error)) return failed();
  // No output may replace an input: checked before anything is read or run.
  std::vector<NamedFile> outputs = {{"--out", settings.outPath}};
  if (settings.pngGiven) outputs.push_back({"--png", settings.pngPath});
  if (settings.svgGiven) outputs.push_back({"--svg", settings.svgPath});
  const std::vector<NamedFile> inputs = {{"sprite", settings.spritePath},
                                         {"bones file", settings.bonesPath},
                                         {"module", libraries.module},
                                         {"solver", libraries.solver}};
  if (!CheckOutputTargets(outputs, inputs, error)) return failed();

  SkinnedSprite sprite;
  if (!ReadBonesFile(settings.bonesPath, sprite.bones, error)) return failed();
  SpriteImage image;
  SpriteMeshReport report;
  if (!MakeSpriteMesh(settings.spritePath, settings.mesh, sprite.bones, image, sprite.mesh, report,
                      error))
    return failed();
  PrintSpriteMeshReport(settings.spritePath, sprite.mesh, report);
  WarnOfUnmatchedBones(sprite.mesh, sprite.bones);

  const host::JobInput job = BuildSkinJob(sprite.mesh, sprite.bones, settings.mesh.edgeLength);
  const auto solveStart = std::chrono::steady_clock::now();
  host::RunResult result;
  // The lines above already say where the time goes; a sprite's solve takes well under a second.
  Progress quiet;
  StartProgress(quiet, ProgressMode::Never, stderr);
  if (!RunJob(job, libraries, quiet, result, error)) return failed();
  const double solveSeconds = SecondsSince(solveStart);
  for (const host::LogCall& call : result.logs)
    std::fprintf(stderr, "log: %s\n", call.text.c_str());
  const std::string& name = settings.spritePath;
  if (result.aborted) {
    std::fprintf(stderr, "aborted: %s: %s\n", result.exceptionType.c_str(),
                 result.message.c_str());
    const std::string cause = ExplainAbort(job, result);
    if (!cause.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), cause.c_str());
    std::printf("no output written: the module ended the job\n");
    return exitAborted;
  }
  const SolverVerdict verdict = ExplainSolverResult(job, result);
  for (const std::string& line : verdict.lines)
    std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
  sprite.weights = std::move(result.weights);
  std::printf("weights: %s, %s, %s, %.3f s\n",
              Counted(static_cast<long long>(sprite.bones.size()), "bone", "bones").c_str(),
              Counted(static_cast<long long>(job.controlPoints.size()), "control point",
                      "control points")
                  .c_str(),
              Counted(job.samplesPerBone, "sample", "samples").c_str(), solveSeconds);

  bool written = true;
  auto write = [&](const std::string& target, const FileWriter& writer) {
    if (WriteOutputFile(target, writer, error)) {
      std::printf("wrote %s\n", target.c_str());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      written = false;
    }
  };
  const std::string spritePath = SpritePathFrom(settings.outPath, settings.spritePath);
  write(settings.outPath, [&](const std::string& path, std::string& problem) {
    return WriteSkinFile(path, sprite, spritePath, problem);
  });
  const PictureInput picture = SpritePicture(sprite, job, image, width, height);
  auto drawTo = [&](PictureFormat format, const std::string& target) {
    write(target, [&](const std::string& path, std::string& problem) {
      return WritePicture(picture, format, path, problem);
    });
  };
  if (settings.pngGiven) drawTo(PictureFormat::Png, settings.pngPath);
  if (settings.svgGiven) drawTo(PictureFormat::Svg, settings.svgPath);
  if (settings.pngGiven || settings.svgGiven) ReleasePictureResources();
  std::printf("total: %.3f s\n", SecondsSince(start));

  if (!written) return exitCannotRun;
  return verdict.failed ? exitSolverFailure : exitRan;
}

}  // namespace

CommandEntry AddSkinCommand(CLI::App& app) {
  auto settings = std::make_shared<SkinSettings>();
  CLI::App* skin = app.add_subcommand(
      "skin", "Trace and mesh a sprite, weight it to its bones, and write the result");
  skin->add_option("SPRITE", settings->spritePath, "The sprite (PNG)")
      ->required()
      ->type_name("FILE");
  skin->add_option("--bones", settings->bonesPath, "The sprite's bones (JSON, in image pixels)")
      ->required()
      ->type_name("BONES.json");
  skin->add_option("--out", settings->outPath,
                   "The result: mesh, outlines, bones and weights (JSON)")
      ->required()
      ->type_name("W.json");
  CLI::Option* png =
      skin->add_option("--png", settings->pngPath, "Draw the sprite under its weights as PNG")
          ->type_name("P.png");
  CLI::Option* svg =
      skin->add_option("--svg", settings->svgPath, "Draw the sprite under its weights as SVG")
          ->type_name("P.svg");
  skin->add_option("--size", settings->size, "Picture size in pixels; one number for a square")
      ->capture_default_str()
      ->type_name("WxH");
  AddSpriteMeshOptions(skin, settings->mesh);
  skin->add_option("--module", settings->libraries.modulePath,
                   "The module file (default: libbbwjob.so in ../lib or ../lib/bbwjob from this "
                   "program's folder)")
      ->type_name("PATH");
  skin->add_option("--solver", settings->libraries.solverPath,
                   "The solver: a folder holding libvorlund.so, or the library file "
                   "(default: ../lib from this program's folder)")
      ->type_name("PATH");
  return {skin, [settings, png, svg] {
            settings->pngGiven = png->count() > 0;
            settings->svgGiven = svg->count() > 0;
            return Skin(*settings);
          }};
}

}  // namespace bbw::tool
