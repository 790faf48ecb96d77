// The real solver behind the module: a whole job through the module file and the reference host,
// which resolves the solver to libvorlund.so, gives the records that the solver itself computes
// from the working mesh the module handed it.
#include <dlfcn.h>

#include <cmath>

#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

// A strip of 24 x 4 squares of side 10 with a chain of three bones along its middle.
JobInput StripJob() {
  JobInput job;
  const int columns = 24, rows = 4;
  for (int y = 0; y <= rows; ++y)
    for (int x = 0; x <= columns; ++x) job.vertices.push_back({10.0f * x, 10.0f * y});
  for (int y = 0; y < rows; ++y) {
    for (int x = 0; x < columns; ++x) {
      const int32_t a = y * (columns + 1) + x, b = a + 1, c = a + columns + 1, d = c + 1;
      job.indices.insert(job.indices.end(), {a, b, d, a, d, c});
    }
  }
  job.controlPoints = {{15, 20}, {85, 20}, {155, 20}, {225, 20}};
  job.bones = {{0, 1}, {1, 2}, {2, 3}};
  job.samplesPerBone = 6;
  return job;
}

TEST(SolverIntegration, JobThroughTheHostMatchesTheSolverOnTheWorkingMesh) {
  host::HostOptions options;
  options.modulePath = BBW_MODULE_PATH;
  options.librarySearchPath = {BBW_LIBRARY_DIR};
  host::Host bound(options);
  bound.Bind();

  const JobInput job = StripJob();
  const RunResult result = bound.Run(job);
  ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  EXPECT_TRUE(result.logs.empty());
  ASSERT_EQ(result.solverCalls.size(), 1u);
  const host::SolverCall& call = result.solverCalls[0];

  void* library = dlopen(BBW_LIBRARY_DIR "/libvorlund.so", RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  const auto tesk = reinterpret_cast<SolverFunction>(dlsym(library, "Tesk"));
  ASSERT_NE(tesk, nullptr);
  std::vector<BoneWeightRecord> direct(job.vertices.size());
  const int32_t code =
      tesk(call.arguments.solverOption, call.workingVertices.data(),
           call.arguments.workingVertexCount, call.arguments.vertexCount,
           call.workingTriangles.data(), call.arguments.workingTriangleCount,
           job.controlPoints.data(), static_cast<int32_t>(job.controlPoints.size()),
           job.bones.data(), static_cast<int32_t>(job.bones.size()), nullptr, 0, direct.data());
  dlclose(library);
  ASSERT_EQ(code, 0);

  ASSERT_EQ(result.weights.size(), direct.size());
  EXPECT_EQ(std::memcmp(result.weights.data(), direct.data(), direct.size() * sizeof(direct[0])), 0);

  // Real weights, not fallbacks: each record sums to 1 and the bone nearest a vertex dominates it.
  for (size_t v = 0; v < result.weights.size(); ++v) {
    const BoneWeightRecord& record = result.weights[v];
    EXPECT_NEAR(record.weight[0] + record.weight[1] + record.weight[2] + record.weight[3], 1.0f,
                1e-5f);
  }
  const auto dominant = [&](float x) {
    const size_t v = static_cast<size_t>(std::lround(x / 10.0f)) + 2 * 25;  // middle row
    return result.weights[v].boneIndex[0];
  };
  EXPECT_EQ(dominant(40), 0);
  EXPECT_EQ(dominant(120), 1);
  EXPECT_EQ(dominant(190), 2);
}

}  // namespace
}  // namespace bbw::test
