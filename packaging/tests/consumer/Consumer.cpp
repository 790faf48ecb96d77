// Runs one job through the installed module and solver with the installed host library, and
// checks the weights: a 40 x 40 square on a 5 x 5 grid of vertices with a chain of two bones
// along its middle, so that the left edge follows bone 0 and the right edge bone 1. Exits with 0
// and one summary line when all holds, 1 and the first fault otherwise.
//
// The cells' diagonals alternate. With them all one way, the top right corner, which the long
// diagonal joins to the joint, came out at about half of each bone (0.57 of bone 1 with the
// barycentric mass, 0.50 with the mixed one, where finer grids give it 0.98), so the check turned
// on a few hundredths; alternating, every edge vertex gets more than 0.85 of its bone.
#include <cmath>
#include <cstdio>
#include <exception>
#include <string>

#include "host/Host.h"

namespace {

// Whether `record` is a partition of unity over its four slots, as the solver writes it; the
// bound covers the rounding of the solver's single-precision normalisation.
bool SumsToOne(const bbw::BoneWeightRecord& record) {
  const float sum = record.weight[0] + record.weight[1] + record.weight[2] + record.weight[3];
  return std::fabs(sum - 1.0f) < 1e-5f;
}

int Fail(const std::string& fault) {
  std::fprintf(stderr, "consumer: %s\n", fault.c_str());
  return 1;
}

}  // namespace

int main() {
  constexpr int side = 5;
  constexpr float spacing = 10;
  bbw::host::JobInput job;
  for (int row = 0; row < side; ++row)
    for (int column = 0; column < side; ++column)
      job.vertices.push_back({column * spacing, row * spacing});
  for (int row = 0; row + 1 < side; ++row)
    for (int column = 0; column + 1 < side; ++column) {
      const int corner = row * side + column;
      if ((row + column) % 2 == 0) {
        job.indices.insert(job.indices.end(), {corner, corner + 1, corner + side + 1});
        job.indices.insert(job.indices.end(), {corner, corner + side + 1, corner + side});
      } else {
        job.indices.insert(job.indices.end(), {corner, corner + 1, corner + side});
        job.indices.insert(job.indices.end(), {corner + 1, corner + side + 1, corner + side});
      }
    }
  job.controlPoints = {{5, 20}, {20, 20}, {35, 20}};
  job.bones = {{0, 1}, {1, 2}};
  job.samplesPerBone = 10;

  bbw::host::RunResult result;
  try {
    bbw::host::HostOptions options;
    options.modulePath = BBWJOB_MODULE_PATH;
    options.librarySearchPath = {BBWJOB_SOLVER_DIR};
    bbw::host::Host host(options);
    host.Bind();
    result = host.Run(job);
  } catch (const std::exception& error) {
    return Fail(std::string("the host failed: ") + error.what());
  }
  if (result.aborted) return Fail("the job ended: " + result.exceptionType + ": " + result.message);
  if (!result.LogTexts().empty()) return Fail("the module logged: " + result.LogTexts().front());
  if (result.solverCalls.size() != 1) return Fail("the solver was not called once");
  if (result.weights.size() != job.vertices.size()) return Fail("not one record per vertex");

  for (const bbw::BoneWeightRecord& record : result.weights)
    if (!SumsToOne(record)) return Fail("a record's weights do not sum to 1");
  int leftOnBone0 = 0;
  int rightOnBone1 = 0;
  for (int row = 0; row < side; ++row) {
    const bbw::BoneWeightRecord& left = result.weights[row * side];
    const bbw::BoneWeightRecord& right = result.weights[row * side + side - 1];
    leftOnBone0 += left.boneIndex[0] == 0 && left.weight[0] > 0.5f;
    rightOnBone1 += right.boneIndex[0] == 1 && right.weight[0] > 0.5f;
  }
  if (leftOnBone0 != side || rightOnBone1 != side)
    return Fail("the edges do not follow their bones: " + std::to_string(leftOnBone0) + " and " +
                std::to_string(rightOnBone1) + " of " + std::to_string(side));
  std::printf("consumer: %zu records; the left edge follows bone 0, the right edge bone 1\n",
              result.weights.size());
  return 0;
}
