// The whole working mesh that the solver receives, on the traced example: a square with an
// unused centre vertex, two triangles along a diagonal, two control points, one bone.
#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

TEST(WorkingMesh, TracedSquareExample) {
  JobInput job = SquareJob();
  job.vertices.push_back({2, 2});
  job.controlPoints = {{1, 3}, {3, 1}};
  job.bones = {{0, 1}};
  const RunResult result = BoundHost()->Run(job);

  ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  ASSERT_EQ(result.solverCalls.size(), 1u);
  const host::SolverCall& call = result.solverCalls[0];
  for (size_t i = 0; i < call.workingVertices.size(); ++i)
    std::printf("vertex %zu: (%g, %g)\n", i, call.workingVertices[i].x, call.workingVertices[i].y);
  for (const auto& t : Triples(call.workingTriangles))
    std::printf("triangle (%d, %d, %d)\n", t[0], t[1], t[2]);
}

}  // namespace
}  // namespace bbw::test
