// bbwjob run JOB.json [--out W.json] [--png P.png] [--svg P.svg] [--bone N] [--size WxH]
//                     [--module PATH] [--solver PATH] [--max-working-vertices N]
//                     [--max-job-bytes N] [--quiet | --progress]
//
// Reads the job file, checks it against the limits and the outputs against the inputs, runs it
// through the reference host and the module, shows the module's log and any abort with what in
// the job caused it, prints a summary and writes the weights as JSON and as pictures.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tools/Commands.h"
#include "tools/ExplainAbort.h"
#include "tools/ExplainSolverResult.h"
#include "tools/FarFromOrigin.h"
#include "tools/JobFile.h"
#include "tools/JobRunner.h"
#include "tools/JsonInput.h"
#include "tools/OutputFiles.h"
#include "tools/OutputTargets.h"
#include "tools/Picture.h"
#include "tools/Progress.h"
#include "tools/WeightsFile.h"
#include "tools/WorkingMeshLimit.h"

namespace bbw::tool {

namespace {

// What the command line sets. The Given flags are filled in after parsing, from whether each
// option occurred, because the values alone cannot tell: --bone -1 equals the default but is still
// a request, and is refused.
struct RunSettings {
  std::string jobPath;
  std::string outPath;
  std::string pngPath;
  std::string svgPath;
  LibrarySettings libraries;
  std::string size = "800x800";
  int64_t bone = -1;
  bool boneGiven = false;
  // An output given with an empty path is refused, not skipped.
  bool outGiven = false, pngGiven = false, svgGiven = false;
  int64_t maxWorkingVertices = defaultMaxWorkingVertices;
  int64_t maxJobBytes = defaultJobByteLimit;
  ProgressMode progress = ProgressMode::Auto;
};

// Prints the job's sizes for every run that got as far as the module; the rest needs a run that
// was not aborted.
void PrintSummary(const RunSettings& settings, const host::JobInput& job,
                  const host::RunResult& result) {
  std::printf("%s: %s, %s, %s, %s, %s per bone\n", InputName(settings.jobPath).c_str(),
              Counted(job.vertices.size(), "vertex", "vertices").c_str(),
              Counted(job.indices.size() / 3, "triangle", "triangles").c_str(),
              Counted(job.controlPoints.size(), "control point", "control points").c_str(),
              Counted(job.bones.size(), "bone", "bones").c_str(),
              Counted(job.samplesPerBone, "sample", "samples").c_str());
  if (result.aborted) return;
  // A run may have made no solver call, and then has no working mesh to describe. Otherwise the
  // first call supplies the sizes; its workingTriangleCount counts indices, so 300 prints as 100
  // triangles.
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
    // Finds the slot with the largest of the four weights. The first slot wins a tie: 0.4, 0.4,
    // 0.2, 0 gives slot 0, so each vertex is counted for one bone at most.
    int lead = 0;
    for (int k = 1; k < 4; ++k)
      if (record.weight[k] > record.weight[lead]) lead = k;
    for (int k = 0; k < 4; ++k) {
      const int32_t bone = record.boneIndex[k];
      // An index outside the job's bones would reach past the end of both vectors. If it sits in
      // the leading slot, the vertex is counted for no bone.
      if (bone < 0 || bone >= static_cast<int32_t>(job.bones.size())) continue;
      largest[bone] = std::max(largest[bone], record.weight[k]);
      if (k == lead) ++leads[bone];
    }
  }
  for (size_t b = 0; b < job.bones.size(); ++b)
    std::printf("bone %2zu (%d-%d): largest weight at %d vertices, up to %.3f\n", b,
                job.bones[b].start, job.bones[b].end, leads[b], largest[b]);
}

// Every file the job reads or writes, checked before anything runs.
bool CheckFiles(const RunSettings& settings, const LibraryFiles& libraries, std::string& error) {
  // Outputs are listed by their flags, not by whether the path has text, so an empty path still
  // reaches the check. The library files count as inputs, so their paths must have been found
  // before this is called.
  std::vector<NamedFile> outputs;
  if (settings.outGiven) outputs.push_back({"--out", settings.outPath});
  if (settings.pngGiven) outputs.push_back({"--png", settings.pngPath});
  if (settings.svgGiven) outputs.push_back({"--svg", settings.svgPath});
  const std::vector<NamedFile> inputs = {
      {"job file", settings.jobPath}, {"module", libraries.module}, {"solver", libraries.solver}};
  return CheckOutputTargets(outputs, inputs, error);
}

// The lines after the module's abort or log that say what in the job caused it.
void ExplainOutcome(const std::string& name, const host::JobInput& job,
                    const host::RunResult& result, SolverVerdict& verdict) {
  // After an abort the verdict keeps its initial state, since the solver's result is not examined;
  // RunWith returns exitAborted before it looks at the verdict.
  if (result.aborted) {
    const std::string cause = ExplainAbort(job, result);
    if (!cause.empty()) std::fprintf(stderr, "%s: %s\n", name.c_str(), cause.c_str());
    return;
  }
  verdict = ExplainSolverResult(job, result);
  for (const std::string& line : verdict.lines)
    std::fprintf(stderr, "%s: %s\n", name.c_str(), line.c_str());
}

// Shows why nothing is run.
int Refuse(Progress& progress, const std::string& error) {
  // Suspending first ends an open progress line, so the message starts on a line of its own, and
  // keeps the ticker from writing over it.
  SuspendProgress(progress);
  std::fprintf(stderr, "%s\n", error.c_str());
  return exitCannotRun;
}

// Takes one job from file to outputs and returns the exit status. Everything that can be refused
// from the settings and the job is checked before RunJob, so a mistyped option does not cost a
// solver run. Those refusals go through Refuse; after the run, problems are printed here and
// reflected in the status.
int RunWith(const RunSettings& settings, Progress& progress) {
  std::string error;
  host::JobInput job;
  ReportProgress(progress, "reading");
  if (!ReadJobFile(settings.jobPath, settings.maxJobBytes, job, error))
    return Refuse(progress, error);
  const std::string name = InputName(settings.jobPath);
  // Needs the counts of the job just read, and comes before the run, whose cost it limits.
  if (!CheckWorkingMeshLimit(name, job, settings.maxWorkingVertices, error))
    return Refuse(progress, error);

  int32_t width = 0, height = 0;
  // Parsed even when no picture is asked for, so a malformed --size is refused in any case.
  if (!ParsePictureSize(settings.size, width, height, error))
    return Refuse(progress, error);
  const bool picture = settings.pngGiven || settings.svgGiven;
  if (settings.boneGiven) {
    if (!picture)
      return Refuse(progress, "bbwjob: --bone draws a heat map, so it needs --png or --svg");
    // Compared as 64-bit numbers, before the value is narrowed for the drawing. With 5 bones,
    // --bone 5 is refused with "(0 to 4)". A job without bones gets no range, as size() - 1 would
    // wrap around to a huge number.
    if (settings.bone < 0 || settings.bone >= static_cast<int64_t>(job.bones.size())) {
      const std::string range =
          job.bones.empty() ? "" : " (0 to " + std::to_string(job.bones.size() - 1) + ")";
      return Refuse(progress, "bbwjob: --bone " + std::to_string(settings.bone) + ": the job has " +
                                  std::to_string(job.bones.size()) + " bones" + range);
    }
  }
  LibraryFiles libraries;
  // CheckFiles compares the outputs with the library paths that FindLibraryFiles fills in, so it
  // runs second, and only if they were found.
  if (!FindLibraryFiles(settings.libraries, libraries, error) ||
      !CheckFiles(settings, libraries, error))
    return Refuse(progress, error);
  // Only a warning: the run goes on, and an empty text means there is nothing to say.
  const std::string far = FarFromOriginWarning(job);
  if (!far.empty()) {
    SuspendProgress(progress);
    std::fprintf(stderr, "%s: %s\n", name.c_str(), far.c_str());
  }

  host::RunResult result;
  // False means that the job could not be run at all. An abort by the module is not such a
  // failure: it comes back in `result` and is handled below, with its own exit status.
  if (!RunJob(job, libraries, progress, result, error))
    return Refuse(progress, error);

  // RunJob is handed the progress too, and any report lifts an earlier suspension, so it is
  // suspended again before the log is printed.
  SuspendProgress(progress);
  for (const host::LogCall& call : result.logs)
    std::fprintf(stderr, "log: %s\n", call.text.c_str());
  if (result.aborted) {
    std::fprintf(stderr, "aborted: %s: %s\n", result.exceptionType.c_str(), result.message.c_str());
  }
  SolverVerdict verdict;
  ExplainOutcome(name, job, result, verdict);
  std::fflush(stderr);
  PrintSummary(settings, job, result);
  // Leaves before any writer is called, so an aborted job produces neither weights nor pictures.
  if (result.aborted) {
    std::printf("no output written: the module ended the job\n");
    return exitAborted;
  }

  bool written = true;
  // Reports one output and lets the others go on: if --out fails, --png is still drawn, and
  // `written` remembers the failure for the exit status. The message is in the shared `error`,
  // which WriteOutputFile has filled by the time this runs, as its call is an argument of this
  // one.
  auto report = [&](bool ok, const std::string& path) {
    SuspendProgress(progress);
    if (ok) {
      std::printf("wrote %s\n", path.c_str());
    } else {
      std::fprintf(stderr, "%s\n", error.c_str());
      written = false;
    }
  };
  if (settings.outGiven) {
    // Writes to the path that WriteOutputFile passes in, while the messages name the target the
    // user gave.
    const FileWriter writeWeights = [&](const std::string& path, std::string& problem) {
      return WriteWeightsFile(path, result.weights.data(),
                              static_cast<int32_t>(result.weights.size()), problem);
    };
    ReportProgress(progress, "writing");
    report(WriteOutputFile(settings.outPath, writeWeights, error), settings.outPath);
  }
  // Holds pointers into `job` and `result.weights`, not copies, so neither may be changed or
  // destroyed until the last picture is drawn.
  PictureInput drawing = PictureOfJob(job, result.weights);
  // The range check above has kept the number below the bone count; -1 selects the blend of bone
  // colours.
  drawing.heatBone = settings.boneGiven ? static_cast<int32_t>(settings.bone) : -1;
  drawing.width = width;
  drawing.height = height;
  auto writePicture = [&](PictureFormat format, const std::string& target) {
    const FileWriter draw = [&](const std::string& path, std::string& problem) {
      return WritePicture(drawing, format, path, problem);
    };
    // Lifts the suspension left by the previous output. The stage name is the same for each
    // output, so on a stream that is not a terminal a further "writing" line appears only if a
    // second has passed since the last one.
    ReportProgress(progress, "writing");
    report(WriteOutputFile(target, draw, error), target);
  };
  if (settings.pngGiven) writePicture(PictureFormat::Png, settings.pngPath);
  if (settings.svgGiven) writePicture(PictureFormat::Svg, settings.svgPath);
  // Stands after both formats, because it may be called only once the last picture is done.
  if (picture) ReleasePictureResources();

  // A failed write outranks a solver failure. With all outputs written, any log line from the
  // module or a failed verdict still gives exitSolverFailure, so a caller can find files written
  // and yet a status other than exitRan.
  if (!written) return exitCannotRun;
  return result.logs.empty() && !verdict.failed ? exitRan : exitSolverFailure;
}

// Keeps the progress outside RunWith, so that each of its many returns passes through EndProgress.
// Without that the ticker would still be joinable when `progress` is destroyed, which ends the
// program.
int Run(const RunSettings& settings) {
  Progress progress;
  StartProgress(progress, settings.progress, stderr);
  const int status = RunWith(settings, progress);
  EndProgress(progress);
  return status;
}

}  // namespace

// Binds the options to settings on the heap, shared with the returned callback, as parsing and
// running happen after this function has returned. The callback also keeps the option pointers to
// ask how often each occurred; the CLI app owns those options, so it must still exist when the
// callback runs.
CommandEntry AddRunCommand(CLI::App& app) {
  auto settings = std::make_shared<RunSettings>();
  CLI::App* run = app.add_subcommand("run", "Run the job of a job file and write its weights");
  run->add_option("JOB", settings->jobPath, "The job file (JSON); - reads standard input")->required()->type_name("FILE");
  CLI::Option* out = run->add_option("--out", settings->outPath, "Write the weight records as JSON")
                         ->type_name("W.json");
  CLI::Option* png =
      run->add_option("--png", settings->pngPath, "Draw the mesh and its weights as PNG")
          ->type_name("P.png");
  CLI::Option* svg =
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
  run->add_option("--threads", settings->libraries.solverThreads,
                  "The most threads the solver may use (default: the cores this program may run "
                  "on)")
      ->check(CLI::Range(1, 1024))
      ->type_name("N");
  run->add_option("--max-working-vertices", settings->maxWorkingVertices,
                  "Refuse a job whose working mesh (mesh vertices, samplesPerBone x bones, "
                  "control points) can exceed N vertices")
      ->capture_default_str()
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  run->add_option("--max-job-bytes", settings->maxJobBytes, "Refuse a job file longer than N bytes")
      ->capture_default_str()
      ->check(CLI::PositiveNumber)
      ->type_name("N");
  CLI::Option* quiet = run->add_flag("--quiet", "Never show progress");
  CLI::Option* progress =
      run->add_flag("--progress", "Show progress on stderr from the start, also when it is not a "
                                  "terminal (by default: on a terminal, for runs over a second)");
  // The parser refuses the two flags together, so the order in which the callback tests them does
  // not matter.
  quiet->excludes(progress);
  return {run, [settings, bone, out, png, svg, quiet, progress] {
            // The counts are known only after parsing, so they are read here and not while the
            // options are being added.
            settings->boneGiven = bone->count() > 0;
            settings->outGiven = out->count() > 0;
            settings->pngGiven = png->count() > 0;
            settings->svgGiven = svg->count() > 0;
            if (quiet->count() > 0) settings->progress = ProgressMode::Never;
            if (progress->count() > 0) settings->progress = ProgressMode::Always;
            return Run(*settings);
          }};
}

}  // namespace bbw::tool
