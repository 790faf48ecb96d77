// Writes the format tests' strip sprite (strip.png) and its skin result file (strip.json) into
// the folder given, for the checks that run the formats' real clients. The weights are the real
// job's: the module and the solver of the build tree run on the strip's mesh and bones.
#include <cstdio>
#include <filesystem>
#include <string>

#include "tools/JobRunner.h"
#include "tools/tests/formats/StripFixture.h"

namespace bbw::tool::test {
namespace {

bool SolveWeights(SkinnedSprite& sprite, std::string& error) {
  host::JobInput job;
  job.vertices = sprite.mesh.vertices;
  job.indices = sprite.mesh.triangles;
  for (const SkinBone& bone : sprite.bones) {
    if (bone.parent < 0) job.controlPoints.push_back(bone.start);
    job.controlPoints.push_back(bone.end);
  }
  // A chain: bone b runs from control point b to b + 1.
  for (int32_t b = 0; b < static_cast<int32_t>(sprite.bones.size()); ++b) job.bones.push_back({b, b + 1});
  job.samplesPerBone = 10;
  host::RunResult result;
  LibraryFiles files;
  if (!FindLibraryFiles({}, files, error)) return false;
  Progress quiet;
  StartProgress(quiet, ProgressMode::Never, stderr);
  if (!RunJob(job, files, quiet, result, error)) return false;
  if (result.aborted || !result.logs.empty() || result.weights.size() != sprite.weights.size()) {
    error = "the job did not give one record per vertex: " + result.message;
    return false;
  }
  sprite.weights = result.weights;
  return true;
}

}  // namespace
}  // namespace bbw::tool::test

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
    std::fprintf(stderr, "usage: bbwjob_strip_fixture FOLDER (an existing folder)\n");
    return 2;
  }
  bbw::tool::SkinnedSprite sprite = bbw::tool::test::StripSprite();
  std::string error;
  if (!bbw::tool::test::SolveWeights(sprite, error)) {
    std::fprintf(stderr, "bbwjob_strip_fixture: %s\n", error.c_str());
    return 2;
  }
  bbw::tool::test::WriteStripFiles(sprite, argv[1]);
  return 0;
}
