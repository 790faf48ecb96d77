// bbwjob run JOB.json [--out W.json] [--png P.png] [--svg P.svg] [--bone N] [--size WxH]
//                     [--module PATH] [--solver PATH]
//
// Reads the job file, runs it through the reference host and the module, shows the module's log
// and any abort, prints a summary and writes the weights as JSON and as pictures.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tools/Commands.h"
#include "tools/JobFile.h"
#include "tools/JobRunner.h"
#include "tools/OutputFiles.h"
#include "tools/Picture.h"
#include "tools/WeightsFile.h"

namespace bbw::tool {

namespace {

struct RunSettings {
  std::string jobPath;
  std::string outPath;
  std::string pngPath;
  std::string svgPath;
  LibrarySettings libraries;
  std::string size = "800x800";
  int64_t bone = -1;
  bool boneGiven = false;
};

void PrintSummary(const RunSettings& settings, const host::JobInput& job,
                  const host::RunResult& result) {
  std::printf("%s: %s, %s, %s, %s, %s per bone\n", settings.jobPath.c_str(),
              Counted(job.vertices.size(), "vertex", "vertices").c_str(),
              Counted(job.indices.size() / 3, "triangle", "triangles").c_str(),
              Counted(job.controlPoints.size(), "control point", "control points").c_str(),
              Counted(job.bones.size(), "bone", "bones").c_str(),
              Counted(job.samplesPerBone, "sample", "samples").c_str());
  if (result.aborted) return;
  if (!result.solverCalls.empty()) {
    const host::SolverArguments& call = result.solverCalls.front().arguments;
    std::printf("working mesh: %s, %s\n",
                Counted(call.workingVertexCount, "vertex", "vertices").c_str(),
                Counted(call.workingTriangleCount / 3, "triangle", "triangles").c_str());
  }
  // For each bone: at how many vertices it has the largest weight, and its largest weight.
  std::vector<int32_t> leads(job.bones.size(), 0);
  std::vector<float> largest(job.bones.size(), 0.0f);
  for (const BoneWeightRecord& record : result.weights) {
    int lead = 0;
    for (int k = 1; k < 4; ++k)
      if (record.weight[k] > record.weight[lead]) lead = k;
    for (int k = 0; k < 4; ++k) {
      const int32_t bone = record.boneIndex[k];
      if (bone < 0 || bone >= static_cast<int32_t>(job.bones.size())) continue;
      largest[bone] = std::max(largest[bone], record.weight[k]);
      if (k == lead) ++leads[bone];
    }
  }
  for (size_t b = 0; b < job.bones.size(); ++b)
    std::printf("bone %2zu (%d-%d): largest weight at %d vertices, up to %.3f\n", b,
                job.bones[b].start, job.bones[b].end, leads[b], largest[b]);
}

int Run(const RunSettings& settings) {
  std::string error;
  host::JobInput job;
  if (!ReadJobFile(settings.jobPath, job, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }

  int32_t width = 0, height = 0;
  if (!ParsePictureSize(settings.size, width, height, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }
  if (settings.boneGiven) {
    if (settings.pngPath.empty() && settings.svgPath.empty()) {
      std::fprintf(stderr, "bbwjob: --bone draws a heat map, so it needs --png or --svg\n");
      return exitCannotRun;
    }
    if (settings.bone < 0 || settings.bone >= static_cast<int64_t>(job.bones.size())) {
      const std::string range =
          job.bones.empty() ? "" : " (0 to " + std::to_string(job.bones.size() - 1) + ")";
      std::fprintf(stderr, "bbwjob: --bone %lld: the job has %zu bones%s\n",
                   static_cast<long long>(settings.bone), job.bones.size(), range.c_str());
      return exitCannotRun;
    }
  }

  host::RunResult result;
  if (!RunJob(job, settings.libraries, result, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }

  for (const host::LogCall& call : result.logs)
    std::fprintf(stderr, "log: %s\n", call.text.c_str());
  if (result.aborted) {
    std::fprintf(stderr, "aborted: %s: %s\n", result.exceptionType.c_str(), result.message.c_str());
  }
  std::fflush(stderr);
  PrintSummary(settings, job, result);
  if (result.aborted) {
    std::printf("no output written: the module ended the job\n");
    return exitAborted;
  }

  bool written = true;
  auto report = [&](bool ok, const std::string& path) {
    if (ok) {
      std::printf("wrote %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      written = false;
    }
  };
  if (!settings.outPath.empty()) {
    const FileWriter writeWeights = [&](const std::string& path, std::string& problem) {
      return WriteWeightsFile(path, result.weights.data(),
                              static_cast<int32_t>(result.weights.size()), problem);
    };
    report(WriteOutputFile(settings.outPath, writeWeights, error), settings.outPath);
  }
  PictureInput picture;
  picture.vertices = job.vertices.data();
  picture.vertexCount = static_cast<int32_t>(job.vertices.size());
  picture.indices = job.indices.data();
  picture.indexCount = static_cast<int32_t>(job.indices.size());
  picture.controlPoints = job.controlPoints.data();
  picture.controlPointCount = static_cast<int32_t>(job.controlPoints.size());
  picture.bones = job.bones.data();
  picture.boneCount = static_cast<int32_t>(job.bones.size());
  picture.weights = result.weights.data();
  picture.weightCount = static_cast<int32_t>(result.weights.size());
  picture.heatBone = settings.boneGiven ? static_cast<int32_t>(settings.bone) : -1;
  picture.width = width;
  picture.height = height;
  auto writePicture = [&](PictureFormat format, const std::string& target) {
    const FileWriter draw = [&](const std::string& path, std::string& problem) {
      return WritePicture(picture, format, path, problem);
    };
    report(WriteOutputFile(target, draw, error), target);
  };
  if (!settings.pngPath.empty()) writePicture(PictureFormat::Png, settings.pngPath);
  if (!settings.svgPath.empty()) writePicture(PictureFormat::Svg, settings.svgPath);
  if (!settings.pngPath.empty() || !settings.svgPath.empty()) ReleasePictureResources();

  if (!written) return exitCannotRun;
  return result.logs.empty() ? exitRan : exitSolverFailure;
}

}  // namespace

CommandEntry AddRunCommand(CLI::App& app) {
  auto settings = std::make_shared<RunSettings>();
  CLI::App* run = app.add_subcommand("run", "Run the job of a job file and write its weights");
  run->add_option("JOB", settings->jobPath, "The job file (JSON)")->required()->type_name("FILE");
  run->add_option("--out", settings->outPath, "Write the weight records as JSON")
      ->type_name("W.json");
  run->add_option("--png", settings->pngPath, "Draw the mesh and its weights as PNG")
      ->type_name("P.png");
  run->add_option("--svg", settings->svgPath, "Draw the mesh and its weights as SVG")
      ->type_name("P.svg");
  CLI::Option* bone =
      run->add_option("--bone", settings->bone, "Draw bone N's weight as a heat map instead")
          ->type_name("N");
  run->add_option("--size", settings->size, "Picture size in pixels; one number for a square")
      ->capture_default_str()
      ->type_name("WxH");
  run->add_option("--module", settings->libraries.modulePath,
                  "The module file (default: libbbwjob.so in ../lib or ../lib/bbwjob from this "
                  "program's folder)")
      ->type_name("PATH");
  run->add_option("--solver", settings->libraries.solverPath,
                  "The solver: a folder holding libvorlund.so, or the library file "
                  "(default: ../lib from this program's folder)")
      ->type_name("PATH");
  return {run, [settings, bone] {
            settings->boneGiven = bone->count() > 0;
            return Run(*settings);
          }};
}

}  // namespace bbw::tool
