// bbwjob skin SPRITE.png (--bones BONES.json | --skeleton SKELETON.json [--attachment SLOT/NAME])
//                        --out FILE [--format F] [--prune W] [--max-influences N]
//                        [--png P.png] [--svg P.svg] [--size WxH] [--module PATH] [--solver PATH]
//                        [tracing and meshing options]
//
// The whole pipeline in the order it runs: read the sprite and its bones (from the tool's bones
// file, or from a Spine skeleton placed by the sprite's region attachment), mesh the sprite,
// build the job, run it through the host and the module, write the result (the tool's result
// file, or with --format or --skeleton a file of that format) and the pictures, which draw the
// sprite under its weights.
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
#include "tools/formats/SkinExport.h"
#include "tools/sprite/MakeSpriteMesh.h"
#include "tools/sprite/ReadSpriteImage.h"

namespace bbw::tool {

namespace {

// The option parser writes into these fields and Skin reads them. The defaults stand wherever an
// option is left out: Skin takes an empty skeletonPath to mean bones from a bones file, and an
// empty format to mean that no format was chosen.
struct SkinSettings {
  std::string spritePath;
  std::string bonesPath;
  std::string outPath;
  std::string pngPath;
  std::string svgPath;
  bool pngGiven = false, svgGiven = false;  // given, even as an empty path (which is refused)
  std::string skeletonPath;  // the bones from this Spine skeleton instead of a bones file
  std::string format;        // empty: the tool's result file, or spine with a skeleton
  ExportSettings writing;
  std::string size = "800x800";
  LibrarySettings libraries;
  SpriteMeshSettings mesh;
};

// The steady clock only moves forward, so a change of the system time during a run cannot distort
// the reported durations.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The picture refers to the pixels of `image` by pointer instead of copying them, so `image` must
// stay alive and unchanged until the last drawing is done. Skin keeps both in the same scope for
// that reason.
PictureInput SpritePicture(const SkinnedSprite& sprite, const host::JobInput& job,
                           const SpriteImage& image, int32_t width, int32_t height) {
  PictureInput picture = PictureOfJob(job, sprite.weights);
  picture.yDown = true;
  picture.background = image.rgba.data();
  picture.backgroundWidth = image.width;
  picture.backgroundHeight = image.height;
  // Appended in bone order, the order that the bone indices in the weight records refer to.
  for (const SkinBone& bone : sprite.bones) picture.boneNames.push_back(bone.name);
  picture.width = width;
  picture.height = height;
  return picture;
}

// Runs the command and returns its exit code. Up to the solve, any failure returns at once with no
// output written. Once writing starts, a failed output is reported and the remaining ones are
// still attempted, so the exit code is settled only at the end.
int Skin(const SkinSettings& settings) {
  const auto start = std::chrono::steady_clock::now();
  std::string error;
  // Captures `error` by reference and so prints whatever the failing step put there; call it only
  // after `error` has been set.
  auto failed = [&] {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  };
  int32_t width = 0, height = 0;
  // Parsed even when no picture was asked for, so a malformed --size ends the run before any
  // meshing or solving.
  if (!ParsePictureSize(settings.size, width, height, error)) return failed();

  LibraryFiles libraries;
  // Has to come before the output check, because the module and solver paths found here are among
  // the inputs that an output must not replace.
  if (!FindLibraryFiles(settings.libraries, libraries, error)) return failed();
  // No output may replace an input: checked before anything is read or run.
  std::vector<NamedFile> outputs = {{"--out", settings.outPath}};
  if (settings.pngGiven) outputs.push_back({"--png", settings.pngPath});
  if (settings.svgGiven) outputs.push_back({"--svg", settings.svgPath});
  const bool fromSkeleton = !settings.skeletonPath.empty();
  const std::vector<NamedFile> inputs = {
      {"sprite", settings.spritePath},
      fromSkeleton ? NamedFile{"skeleton", settings.skeletonPath}
                   : NamedFile{"bones file", settings.bonesPath},
      {"module", libraries.module},
      {"solver", libraries.solver}};
  if (!CheckOutputTargets(outputs, inputs, error)) return failed();
  ExportSettings writing = settings.writing;
  // A skeleton implies an export. With --skeleton alone the format falls back to "spine"; with
  // --bones and --format godot it is godot; with --bones alone `exporting` is false,
  // writing.format is not parsed, and the tool's own result file is written.
  const bool exporting = fromSkeleton || !settings.format.empty();
  if (exporting &&
      !ParseExportFormat(settings.format.empty() ? "spine" : settings.format, writing.format, error))
    return failed();
  // Reached with, for example, --skeleton together with --format gltf: the name parses, but the
  // combination is refused here, before the sprite is read.
  if (fromSkeleton && writing.format != ExportFormat::Spine) {
    error = "bbwjob: --skeleton writes the mesh into that skeleton, so it needs --format spine";
    return failed();
  }
  writing.skeletonPath = settings.skeletonPath;

  // Started before the image is read, so the seconds in the mesh report cover reading the sprite
  // and its bones as well as the meshing.
  const auto meshStart = std::chrono::steady_clock::now();
  SkinnedSprite sprite;
  SpriteImage image;
  if (!ReadSpriteImage(settings.spritePath, image, error)) return failed();
  // The image has to be read first, since a skeleton's bones are placed using its width and
  // height.
  const bool bonesRead =
      fromSkeleton ? ReadSkeletonBones(settings.skeletonPath, writing.attachment,
                                       settings.spritePath, image.width, image.height,
                                       sprite.bones, error)
                   : ReadBonesFile(settings.bonesPath, sprite.bones, error);
  if (!bonesRead) return failed();
  SpriteMeshReport report;
  // Meshing takes the bones as an input, which is why they are read before it and not just before
  // the job is built.
  if (!MeshSpriteImage(image, settings.spritePath, settings.mesh, sprite.bones, sprite.mesh,
                       report, error))
    return failed();
  report.seconds = SecondsSince(meshStart);
  PrintSpriteMeshReport(settings.spritePath, sprite.mesh, report);
  WarnOfUnmatchedBones(sprite.mesh, sprite.bones);

  // Uses the same edge length as the meshing, so the spacing of samples along the bones follows
  // the size of the mesh.
  const host::JobInput job = BuildSkinJob(sprite.mesh, sprite.bones, settings.mesh.edgeLength);
  const auto solveStart = std::chrono::steady_clock::now();
  host::RunResult result;
  // The lines above already say where the time goes; a sprite's solve takes well under a second.
  Progress quiet;
  StartProgress(quiet, ProgressMode::Never, stderr);
  // False means that the job could not be run at all. A module that ran and ended the job itself
  // returns true here and is handled below through result.aborted, with an exit code of its own.
  if (!RunJob(job, libraries, quiet, result, error)) return failed();
  const double solveSeconds = SecondsSince(solveStart);
  // Printed before the abort is looked at, so that messages logged ahead of an abort still reach
  // the user.
  for (const host::LogCall& call : result.logs)
    std::fprintf(stderr, "log: %s\n", call.text.c_str());
  const std::string& name = settings.spritePath;
  if (result.aborted) {
    std::fprintf(stderr, "aborted: %s: %s\n", result.exceptionType.c_str(),
                 result.message.c_str());
    // The explanation may be empty; then only the exception's type and message are shown.
    const std::string cause = ExplainAbort(job, result);
    if (!cause.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), cause.c_str());
    std::printf("no output written: the module ended the job\n");
    return exitAborted;
  }
  // A failed verdict does not stop the run: its lines are printed, the outputs are still written,
  // and verdict.failed only decides the exit code at the end.
  const SolverVerdict verdict = ExplainSolverResult(job, result);
  for (const std::string& line : verdict.lines)
    std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
  // Moves the records out of `result`, so this must follow ExplainSolverResult, and result.weights
  // must not be read afterwards.
  sprite.weights = std::move(result.weights);
  std::printf("weights: %s, %s, %s, %.3f s\n",
              Counted(static_cast<long long>(sprite.bones.size()), "bone", "bones").c_str(),
              Counted(static_cast<long long>(job.controlPoints.size()), "control point",
                      "control points")
                  .c_str(),
              Counted(job.samplesPerBone, "sample", "samples").c_str(), solveSeconds);

  // Goes from true to false at the first output that fails and is not set back, so a later success
  // cannot hide an earlier failure.
  bool written = true;
  auto write = [&](const std::string& target, const FileWriter& writer) {
    if (WriteOutputFile(target, writer, error)) {
      std::printf("wrote %s\n", target.c_str());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      written = false;
    }
  };
  // An export is handed the target path directly, while the result file and the pictures go
  // through `write`; both branches report success and failure in the same way.
  if (exporting) {
    if (WriteSkinnedSprite(sprite, writing, settings.outPath, error)) {
      std::printf("wrote %s\n", settings.outPath.c_str());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      written = false;
    }
  } else {
    // Worked out from --out itself and not from the path passed to the writer below, because the
    // stored sprite path is relative to the folder of the final file.
    const std::string spritePath = SpritePathFrom(settings.outPath, settings.spritePath);
    write(settings.outPath, [&](const std::string& path, std::string& problem) {
      return WriteSkinFile(path, sprite, spritePath, problem);
    });
  }
  const PictureInput picture = SpritePicture(sprite, job, image, width, height);
  auto drawTo = [&](PictureFormat format, const std::string& target) {
    write(target, [&](const std::string& path, std::string& problem) {
      return WritePicture(picture, format, path, problem);
    });
  };
  if (settings.pngGiven) drawTo(PictureFormat::Png, settings.pngPath);
  if (settings.svgGiven) drawTo(PictureFormat::Svg, settings.svgPath);
  // Comes after the last drawing, and only when at least one picture was asked for.
  if (settings.pngGiven || settings.svgGiven) ReleasePictureResources();
  std::printf("total: %.3f s\n", SecondsSince(start));

  // An output that could not be written outranks a failed solve: if both happen, the caller sees
  // exitCannotRun.
  if (!written) return exitCannotRun;
  return verdict.failed ? exitSolverFailure : exitRan;
}

}  // namespace

// Declares the options and returns the subcommand with the action that runs it; nothing is read or
// solved here. The options hold references into the settings object, so it is shared and captured
// by the action, which keeps it alive after this function returns.
CommandEntry AddSkinCommand(CLI::App& app) {
  auto settings = std::make_shared<SkinSettings>();
  CLI::App* skin = app.add_subcommand(
      "skin", "Trace and mesh a sprite, weight it to its bones, and write the result");
  skin->add_option("SPRITE", settings->spritePath, "The sprite (PNG)")
      ->required()
      ->type_name("FILE");
  CLI::Option* bones =
      skin->add_option("--bones", settings->bonesPath,
                       "The sprite's bones (JSON, in image pixels)")
          ->type_name("BONES.json");
  // Declared after --bones because excludes needs that option to exist; giving both is a parse
  // error.
  CLI::Option* skeleton =
      skin->add_option("--skeleton", settings->skeletonPath,
                       "Take the bones from this Spine skeleton, placed by the sprite's region "
                       "attachment, and write the mesh into it")
          ->type_name("SKELETON.json")
          ->excludes(bones);
  bones->excludes(skeleton);
  skin->add_option("--attachment", settings->writing.attachment,
                   "The skeleton's region attachment of the sprite; default the one named after "
                   "the sprite's file")
      ->type_name("SLOT/NAME")
      ->needs(skeleton);
  // Any text is accepted at this point; Skin checks the name through ParseExportFormat.
  skin->add_option("--format", settings->format,
                   "Write --out as spine, gltf, godot (Godot 4) or godot3 instead of the result "
                   "file; spine with --skeleton")
      ->type_name("FORMAT");
  skin->add_option("--prune", settings->writing.limits.prune,
                   "With --format: drop weights below this share of a vertex's weight, then "
                   "renormalise")
      ->capture_default_str()
      ->type_name("W");
  skin->add_option("--max-influences", settings->writing.limits.maxInfluences,
                   "With --format: bones kept per vertex")
      ->capture_default_str()
      ->type_name("N");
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
  // The range is checked while parsing, so 0 or 1025 is refused before Skin runs.
  skin->add_option("--threads", settings->libraries.solverThreads,
                  "The most threads the solver may use (default: the cores this program may run "
                  "on)")
      ->check(CLI::Range(1, 1024))
      ->type_name("N");
  // The exclusion above allows at most one source of bones, and this check demands at least one.
  // Neither option can simply be marked required, since each is legitimately absent when the other
  // is given.
  skin->callback([bones, skeleton] {
    if (bones->count() == 0 && skeleton->count() == 0)
      throw CLI::RequiredError("--bones or --skeleton");
  });
  // The counts are known only after parsing, so they are read inside the action. They tell an
  // option given with an empty path from one left out, which the path string alone cannot.
  return {skin, [settings, png, svg] {
            settings->pngGiven = png->count() > 0;
            settings->svgGiven = svg->count() > 0;
            return Skin(*settings);
          }};
}

}  // namespace bbw::tool
