// A job record over the caller's arrays (LayOutJobRecord) is the host's own layout with nothing
// copied: the same handles and lengths as LayOutJob's, pointers to the caller's arrays, and a run
// that writes the caller's output records with what a copied run leaves.
#include <gtest/gtest.h>

#include <vector>

#include "host/Host.h"
#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

// A strip of six square cells, 6 units wide each: 14 vertices in seven columns, where column i
// holds vertex 2i at the bottom and 2i + 1 at the top, and 12 triangles. auxiliaryData stays
// empty, which the handle test relies on.
JobInput StripJob() {
  JobInput job;
  for (int32_t i = 0; i <= 6; ++i) {
    job.vertices.push_back({6.0f * i, 0.0f});
    job.vertices.push_back({6.0f * i, 6.0f});
  }
  for (int32_t i = 0; i < 6; ++i) {
    // a is the cell's bottom left vertex, and both triangles share the diagonal from a to a + 3.
    // Cell 0 gives 0, 2, 3 and 0, 3, 1.
    const int32_t a = 2 * i;
    job.indices.insert(job.indices.end(), {a, a + 2, a + 3, a, a + 3, a + 1});
  }
  job.controlPoints = {{3, 3}, {18, 3}, {33, 3}};
  job.bones = {{0, 1}, {1, 2}};
  job.samplesPerBone = 4;
  return job;
}

// Only pointers are taken, so job and weights must outlive the result, and weights must already
// have its final size: growing it later would leave the record pointing at freed memory.
host::JobArrays ArraysOf(const JobInput& job, std::vector<BoneWeightRecord>& weights) {
  host::JobArrays arrays =
      host::ArraysOf(job, weights.data(), static_cast<int32_t>(weights.size()));
  arrays.solverOption = 7;
  arrays.suppressInternalError = 1;
  return arrays;
}

// Every working vertex's solver record names it: weight 1 on bone (index mod the bone count).
int32_t NamingSolver(const host::SolverArguments& call) {
  // With the strip's two bones the records alternate between bone 0 and bone 1, so records written
  // to the wrong vertex are likely to show in a byte comparison.
  for (int32_t i = 0; i < call.vertexCount; ++i)
    call.weights[i] = {{1, 0, 0, 0}, {i % call.boneCount, 0, 0, 0}};
  return 0;
}

TEST(JobRecord, HasTheHostsHandlesOverTheCallersArrays) {
  const JobInput job = StripJob();
  std::vector<BoneWeightRecord> weights(job.vertices.size());
  host::JobRecord layout;
  host::LayOutJobRecord(ArraysOf(job, weights), layout);
  JobInput copied = job;
  // Repeats the two values ArraysOf sets, so that both layouts describe the same job.
  copied.solverOption = 7;
  copied.suppressInternalError = 1;
  const std::unique_ptr<host::JobLayout> reference = host::LayOutJob(copied);

  const WeightGenerationJob& record = layout.record;
  EXPECT_EQ(record.solverOption, 7);
  EXPECT_EQ(record.samplesPerBone, job.samplesPerBone);
  EXPECT_EQ(record.suppressInternalError, 1);
  // Listed in the numeric order of JobArray, because the loop casts i to that type to find the
  // matching array in the reference.
  const HostArray* arrays[] = {&record.weights,       &record.vertices, &record.indices,
                               &record.reservedArray, &record.controlPoints,
                               &record.bones,         &record.auxiliaryData};
  // A null entry marks an array without caller memory to compare with: the reserved one and the
  // empty auxiliaryData. Their data pointers must still be non-null.
  const void* data[] = {weights.data(), job.vertices.data(), job.indices.data(), nullptr,
                        job.controlPoints.data(), job.bones.data(), nullptr};
  for (int i = 0; i < host::jobArrayCount; ++i) {
    SCOPED_TRACE(i);
    const HostArray& expected = reference->Array(static_cast<host::JobArray>(i));
    EXPECT_EQ(arrays[i]->length, expected.length);
    EXPECT_EQ(arrays[i]->safety.version, expected.safety.version);
    EXPECT_EQ(arrays[i]->safety.thirdValue, expected.safety.thirdValue);
    // Each layout owns its version words, so across the two only the values can match; the next
    // check pins the node to this layout's own word.
    EXPECT_EQ(*arrays[i]->safety.versionNode, *expected.safety.versionNode);
    EXPECT_EQ(arrays[i]->safety.versionNode, &layout.versionWords[i]);
    if (data[i]) EXPECT_EQ(arrays[i]->data, data[i]);
    EXPECT_NE(arrays[i]->data, nullptr);
  }
}

TEST(JobRecord, RunWritesTheCallersRecordsAsACopiedRunLeavesThem) {
  const std::unique_ptr<host::Host> host = BoundHost();
  RunOptions options;
  options.solver = NamingSolver;
  const JobInput job = StripJob();
  const RunResult copied = host->Run(job, options);
  ASSERT_FALSE(copied.aborted);

  std::vector<BoneWeightRecord> weights(job.vertices.size());
  host::JobRecord layout;
  // ArraysOf also sets solverOption and suppressInternalError, which the copied run leaves alone.
  // NamingSolver reads neither, so the records stay comparable.
  host::LayOutJobRecord(ArraysOf(job, weights), layout);
  const RunResult inPlace = host->RunRecord(layout.record, options);
  ASSERT_FALSE(inPlace.aborted);
  ASSERT_EQ(weights.size(), copied.weights.size());
  EXPECT_EQ(std::memcmp(weights.data(), copied.weights.data(),
                        weights.size() * sizeof(BoneWeightRecord)),
            0);
  // Not all the default record: the solver's records came through.
  EXPECT_FALSE(AllDefault(weights));
  ASSERT_EQ(inPlace.solverCalls.size(), 1u);
  EXPECT_EQ(inPlace.solverCalls[0].workingVertices.size(),
            copied.solverCalls[0].workingVertices.size());
}

TEST(JobRecord, AnAbortOverTheCallersArraysLeavesTheDefaultRecords) {
  const std::unique_ptr<host::Host> host = BoundHost();
  JobInput job = StripJob();
  // Replaces vertex 3 in the second triangle of cell 0; with 14 vertices the valid indices are 0
  // to 13.
  job.indices[4] = 99;
  std::vector<BoneWeightRecord> weights(job.vertices.size());
  host::JobRecord layout;
  host::LayOutJobRecord(ArraysOf(job, weights), layout);
  const RunResult result = host->RunRecord(layout.record);
  EXPECT_TRUE(result.aborted);
  EXPECT_EQ(result.exceptionType, "System.IndexOutOfRangeException");
  // This failure comes after the driver has started, unlike one in the entry's own checks, which
  // leaves the weights untouched.
  EXPECT_TRUE(AllDefault(weights));
}

}  // namespace
}  // namespace bbw::test
