// bbwjob: runs a job file through the reference host and the module, shows the module's log and
// any abort, and writes the weights as JSON and as pictures.
//
//   bbwjob run JOB.json [--out W.json] [--png P.png] [--svg P.svg] [--bone N] [--size WxH]
//                       [--module PATH] [--solver PATH]
//
// Exit status: 0 the job ran; 1 the module ended the job (an abort); 2 nothing was run or an
// output could not be written (bad command line, bad job file, module or solver not loadable,
// unwritable file); 3 the job ran but the module logged a solver failure, so the records are the
// module's fallback ones.
#include <dlfcn.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tools/JobFile.h"
#include "tools/Picture.h"
#include "tools/WeightsFile.h"

namespace bbw::tool {

namespace {

namespace fs = std::filesystem;

constexpr int exitRan = 0;
constexpr int exitAborted = 1;
constexpr int exitCannotRun = 2;
constexpr int exitSolverFailure = 3;

const char* const solverResolverName = "#dllimport:Vorlund|Tesk";
const char* const solverFileName = "libvorlund.so";

struct RunSettings {
  std::string jobPath;
  std::string outPath;
  std::string pngPath;
  std::string svgPath;
  std::string modulePath;
  std::string solverPath;
  std::string size = "800x800";
  int64_t bone = -1;
  bool boneGiven = false;
};

// The folder of the running executable; the module and the solver are looked for in ../lib from
// there, which is where the build puts them.
fs::path ExecutableFolder() {
  std::error_code code;
  const fs::path self = fs::read_symlink("/proc/self/exe", code);
  return code ? fs::path(".") : self.parent_path();
}

// The absolute, symlink-free path of an existing regular file, so that the loader opens exactly
// that file and never searches its own folders for a bare name.
bool ExistingFile(const fs::path& path, const char* what, std::string& resolved,
                  std::string& error) {
  std::error_code code;
  const fs::path canonical = fs::canonical(path, code);
  if (code) {
    error = std::string("bbwjob: ") + what + " " + path.string() + ": " + code.message();
    return false;
  }
  if (!fs::is_regular_file(canonical, code)) {
    error = std::string("bbwjob: ") + what + " " + path.string() + ": not a regular file";
    return false;
  }
  resolved = canonical.string();
  return true;
}

// --solver names a folder holding libvorlund.so or the library file itself.
bool SolverFile(const std::string& given, std::string& resolved, std::string& error) {
  fs::path path = given.empty() ? ExecutableFolder() / ".." / "lib" : fs::path(given);
  std::error_code code;
  if (fs::is_directory(path, code)) path /= solverFileName;
  return ExistingFile(path, "solver", resolved, error);
}

// The solver library, open for as long as the host may call into it.
struct SolverLibrary {
  void* handle = nullptr;
  void* tesk = nullptr;
  ~SolverLibrary() {
    if (handle) dlclose(handle);
  }
};

bool LoadSolver(const std::string& file, SolverLibrary& library, std::string& error) {
  library.handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!library.handle) {
    const char* reason = dlerror();
    error = "bbwjob: cannot load the solver " + file + ": " + (reason ? reason : "unknown error");
    return false;
  }
  library.tesk = dlsym(library.handle, "Tesk");
  if (!library.tesk) {
    error = "bbwjob: the solver " + file + " has no function Tesk";
    return false;
  }
  return true;
}

// "WIDTHxHEIGHT" or one number for a square.
bool ParseSize(const std::string& text, int32_t& width, int32_t& height, std::string& error) {
  const size_t x = text.find('x');
  const std::string first = text.substr(0, x);
  const std::string second = x == std::string::npos ? first : text.substr(x + 1);
  auto number = [](const std::string& digits, int32_t& value) {
    if (digits.empty() || digits.size() > 5 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return false;
    value = std::stoi(digits);
    return value >= 16 && value <= 8192;
  };
  if (!number(first, width) || !number(second, height)) {
    error = "bbwjob: --size " + text + ": expected WIDTHxHEIGHT in pixels, each from 16 to 8192";
    return false;
  }
  return true;
}

std::string Counted(int64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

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
  if (!ParseSize(settings.size, width, height, error)) {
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

  std::string moduleFile, solverFile;
  const fs::path modulePath = settings.modulePath.empty()
                                  ? ExecutableFolder() / ".." / "lib" / "libbbwjob.so"
                                  : fs::path(settings.modulePath);
  SolverLibrary solver;
  if (!ExistingFile(modulePath, "module", moduleFile, error) ||
      !SolverFile(settings.solverPath, solverFile, error) ||
      !LoadSolver(solverFile, solver, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return exitCannotRun;
  }

  host::HostOptions options;
  options.modulePath = moduleFile;
  // The solver is installed by name, so the host searches no folder for it.
  options.overrides[solverResolverName] = solver.tesk;
  std::unique_ptr<host::Host> host;
  try {
    host = std::make_unique<host::Host>(std::move(options));
  } catch (const std::runtime_error& failure) {
    std::fprintf(stderr, "bbwjob: %s\n", failure.what());
    return exitCannotRun;
  }
  host->Bind();
  const host::RunResult result = host->Run(job);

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
    report(WriteWeightsFile(settings.outPath, result.weights.data(),
                            static_cast<int32_t>(result.weights.size()), error),
           settings.outPath);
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
  if (!settings.pngPath.empty())
    report(WritePicture(picture, PictureFormat::Png, settings.pngPath, error), settings.pngPath);
  if (!settings.svgPath.empty())
    report(WritePicture(picture, PictureFormat::Svg, settings.svgPath, error), settings.svgPath);
  if (!settings.pngPath.empty() || !settings.svgPath.empty()) ReleasePictureResources();

  if (!written) return exitCannotRun;
  return result.logs.empty() ? exitRan : exitSolverFailure;
}

}  // namespace

}  // namespace bbw::tool

int main(int argc, char** argv) {
  using namespace bbw::tool;
  CLI::App app{"Computes bone weights for a 2D triangle mesh with the bbwjob module.", "bbwjob"};
  app.set_version_flag("--version", std::string("bbwjob ") + BBW_VERSION);
  app.require_subcommand(1, 1);
  app.footer(
      "Exit status: 0 the job ran; 1 the module ended the job; 2 nothing was run or an output\n"
      "could not be written; 3 the job ran but the module logged a solver failure.");

  RunSettings settings;
  CLI::App* run = app.add_subcommand("run", "Run the job of a job file and write its weights");
  run->add_option("JOB", settings.jobPath, "The job file (JSON)")->required()->type_name("FILE");
  run->add_option("--out", settings.outPath, "Write the weight records as JSON")
      ->type_name("W.json");
  run->add_option("--png", settings.pngPath, "Draw the mesh and its weights as PNG")
      ->type_name("P.png");
  run->add_option("--svg", settings.svgPath, "Draw the mesh and its weights as SVG")
      ->type_name("P.svg");
  CLI::Option* bone =
      run->add_option("--bone", settings.bone, "Draw bone N's weight as a heat map instead")
          ->type_name("N");
  run->add_option("--size", settings.size, "Picture size in pixels; one number for a square")
      ->capture_default_str()
      ->type_name("WxH");
  run->add_option("--module", settings.modulePath,
                  "The module file (default: libbbwjob.so in ../lib from this program's folder)")
      ->type_name("PATH");
  run->add_option("--solver", settings.solverPath,
                  "The solver: a folder holding libvorlund.so, or the library file "
                  "(default: ../lib from this program's folder)")
      ->type_name("PATH");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& failure) {
    const int code = app.exit(failure);
    return code == 0 ? 0 : exitCannotRun;
  }
  settings.boneGiven = bone->count() > 0;
  return Run(settings);
}
