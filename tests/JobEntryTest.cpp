// The job entry of the built module: the in-line write-access tests on the job's six arrays, the
// host check after a failed test, and the arguments the entry ignores.
#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

using host::JobArray;

// The six tested arrays, in the order the entry tests them.
const JobArray testedOrder[] = {JobArray::Vertices,      JobArray::Indices, JobArray::ControlPoints,
                                JobArray::Bones,         JobArray::AuxiliaryData,
                                JobArray::Weights};

// Turns the enumerator into the position used throughout these tests: the subscript of
// versionWordXor and versionWords, and the number CheckedArray recovers from a recorded call.
int Index(JobArray array) { return static_cast<int>(array); }

// A job whose driver returns at once (two vertices), so every host call of the run is the entry's.
JobInput EntryOnlyJob() {
  JobInput job;
  job.vertices = {{0, 0}, {1, 0}};
  job.indices = {0, 1, 0};
  job.controlPoints = {{0, 0}, {1, 1}};
  job.bones = {{0, 1}};
  job.auxiliaryData = {1, 2, 3};
  job.weightCount = 2;
  return job;
}

// A job that reaches the solver.
JobInput FullJob() {
  JobInput job = SquareJob();
  job.controlPoints = {{1, 3}, {3, 1}};
  job.bones = {{0, 1}};
  job.auxiliaryData = {9, 8, 7, 6};
  job.solverOption = 5;
  return job;
}

// The array a recorded check was for, from the third value the host gave its handle.
int CheckedArray(const host::AccessCheckCall& call) {
  // The host numbers its handles from 0xA0000000 by array, so a third value of 0xA0000002 yields
  // 2, directly comparable with Index(). A value below that base wraps around in the unsigned
  // subtraction and matches no array.
  return static_cast<int>(call.handle.thirdValue - 0xA0000000u);
}

TEST(JobEntry, VersionWordBitsZeroAndTwoAreIgnored) {
  auto host = BoundHost();
  // These four values are every combination of bits 0 and 2: neither, bit 0, bit 2, and both (5 is
  // binary 101). The 0 case is the baseline with unchanged words.
  for (uint32_t bits : {0u, 1u, 4u, 5u}) {
    SCOPED_TRACE(bits);
    RunOptions options;
    // All six tested arrays get the same bits at once, so one test that looked at bit 0 or 2 would
    // already put a CheckWrite in the trace.
    for (JobArray array : testedOrder) options.versionWordXor[Index(array)] = bits;
    const RunResult result = host->Run(EntryOnlyJob(), options);
    EXPECT_FALSE(result.aborted);
    EXPECT_TRUE(result.trace.empty()) << "no host call before the driver, and none from it";
    EXPECT_TRUE(AllDefault(result.weights));
  }
}

// Any other bit fails the write test; the host gets a 16-byte copy of the record's handle, never
// the handle inside the record, and the run goes on when the check returns.
TEST(JobEntry, OtherBitsFailAndTheHostChecksACopyOfTheHandle) {
  auto host = BoundHost();
  // 2 is bit 1 alone; 3, 6 and 7 add the ignored bits 0 and 2, which must not hide it. 0x100 and
  // 0x80000000 set bits 8 and 31, so a test that compared just the low byte would not pass.
  for (uint32_t bits : {2u, 3u, 6u, 7u, 0x100u, 0x80000000u}) {
    SCOPED_TRACE(bits);
    // The record is laid out here instead of inside Run so that the test keeps its address and its
    // handles for the comparisons after the run.
    std::unique_ptr<host::JobLayout> job = host::LayOutJob(EntryOnlyJob());
    for (JobArray array : testedOrder) job->versionWords[Index(array)] ^= bits;
    const RunResult result = host->RunRecord(job->record);

    EXPECT_FALSE(result.aborted);
    // Must stop the test on a mismatch, because the loop below indexes six recorded checks.
    ASSERT_EQ(result.accessChecks.size(), 6u);
    EXPECT_EQ(result.trace, std::vector<HostFunction>(6, HostFunction::CheckWrite));
    const auto* recordStart = reinterpret_cast<const uint8_t*>(&job->record);
    for (int i = 0; i < 6; ++i) {
      const host::AccessCheckCall& call = result.accessChecks[i];
      const AtomicSafetyHandle& original = job->Array(testedOrder[i]).safety;
      EXPECT_EQ(call.function, HostFunction::CheckWrite);
      EXPECT_EQ(call.handle.versionNode, original.versionNode);
      EXPECT_EQ(call.handle.version, original.version);
      EXPECT_EQ(call.handle.thirdValue, original.thirdValue);
      const auto* address = static_cast<const uint8_t*>(call.address);
      // The 16 bytes handed over must end at or before the record's start, or begin at or after
      // its end. This rules out partial overlap as well, and covers the whole record, not only the
      // handle of the array being checked.
      EXPECT_TRUE(address + sizeof(AtomicSafetyHandle) <= recordStart ||
                  address >= recordStart + sizeof(WeightGenerationJob))
          << "check " << i << " was handed an address inside the job record";
    }
    EXPECT_TRUE(AllDefault(job->weights)) << "the driver ran after the checks returned";
  }
}

TEST(JobEntry, StaleArraysAreCheckedInEntryOrderAndReservedArrayNever) {
  const struct {
    // The arrays are listed here in a different order from the one expected, so a match can only
    // come from the entry's own order. ReservedArray appears as stale but in no expected list.
    std::vector<JobArray> stale;
    std::vector<JobArray> expectedOrder;
  } cases[] = {
      {{JobArray::Weights, JobArray::Indices}, {JobArray::Indices, JobArray::Weights}},
      {{JobArray::Weights, JobArray::AuxiliaryData, JobArray::Bones, JobArray::ControlPoints,
        JobArray::Indices, JobArray::Vertices},
       {JobArray::Vertices, JobArray::Indices, JobArray::ControlPoints, JobArray::Bones,
        JobArray::AuxiliaryData, JobArray::Weights}},
      {{JobArray::ReservedArray}, {}},
      {{JobArray::ReservedArray, JobArray::Bones}, {JobArray::Bones}},
  };
  auto host = BoundHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stale.size());
    RunOptions options;
    // Bit 1 is enough to fail the write test; the words of the other arrays keep their value and
    // must cause no call.
    for (JobArray array : c.stale) options.versionWordXor[Index(array)] = 2;
    const RunResult result = host->Run(FullJob(), options);
    EXPECT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;

    std::vector<int> checked;
    for (const host::AccessCheckCall& call : result.accessChecks)
      checked.push_back(CheckedArray(call));
    std::vector<int> expected;
    for (JobArray array : c.expectedOrder) expected.push_back(Index(array));
    EXPECT_EQ(checked, expected);
    // All of them before the driver's first host call.
    const std::vector<HostFunction> prefix(result.trace.begin(),
                                           result.trace.begin() + expected.size());
    // When only ReservedArray is stale both vectors are empty and this holds by itself; the
    // comparison of checked with expected is what shows that no check was made.
    EXPECT_EQ(prefix, std::vector<HostFunction>(expected.size(), HostFunction::CheckWrite));
    // The checks returned, so the job must still have gone all the way to the solver.
    EXPECT_EQ(result.solverCalls.size(), 1u);
  }
}

// Nothing reserved is read: garbage in every reserved byte and a reserved array whose handle would
// fail change nothing.
TEST(JobEntry, ReservedFieldsAreNeverRead) {
  auto host = BoundHost();
  std::unique_ptr<host::JobLayout> plain = host::LayOutJob(FullJob());
  // A run of the same job with nothing disturbed gives the trace and solver counts the second run
  // has to reproduce.
  const RunResult expected = host->RunRecord(plain->record);

  std::unique_ptr<host::JobLayout> job = host::LayOutJob(FullJob());
  job->record.reserved = -1;
  // Goes over every array, the six tested ones and the reserved one, since each carries its own
  // padding bytes.
  for (int i = 0; i < host::jobArrayCount; ++i) {
    HostArray& array = job->Array(static_cast<JobArray>(i));
    std::memset(array.reserved0, 0xFF, sizeof(array.reserved0));
    std::memset(array.reserved1, 0xFF, sizeof(array.reserved1));
  }
  HostArray& reserved = job->Array(JobArray::ReservedArray);
  // A pointer that cannot be dereferenced, a negative length and a version word with all bits
  // flipped. Using the data or length would crash or change the run, and testing the handle would
  // fail on bit 1 and show up as an access check.
  reserved.data = reinterpret_cast<void*>(uintptr_t{0xFFFFFFFFFFFF0000u});
  reserved.length = -7;
  job->versionWords[Index(JobArray::ReservedArray)] ^= 0xFFFFFFFFu;
  const RunResult result = host->RunRecord(job->record);

  EXPECT_FALSE(result.aborted);
  EXPECT_TRUE(result.accessChecks.empty());
  EXPECT_EQ(result.trace, expected.trace);
  ASSERT_EQ(result.solverCalls.size(), 1u);
  EXPECT_EQ(result.solverCalls[0].arguments.workingVertexCount,
            expected.solverCalls[0].arguments.workingVertexCount);
  EXPECT_EQ(result.solverCalls[0].arguments.workingTriangleCount,
            expected.solverCalls[0].arguments.workingTriangleCount);
}

TEST(JobEntry, HostCheckThatEndsTheJobStopsTheRemainingTestsAndLeavesWeightsAlone) {
  const struct {
    // Zero-based number of the access check that ends the job. With 0 the check for Indices ends
    // it and Weights is never tested; with 1 the check for Indices returns and the one for Weights
    // ends it.
    int failingCall;
    std::vector<int> expectedChecked;
  } cases[] = {
      {0, {Index(JobArray::Indices)}},
      {1, {Index(JobArray::Indices), Index(JobArray::Weights)}},
  };
  auto host = BoundHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failingCall);
    RunOptions options;
    options.versionWordXor[Index(JobArray::Indices)] = 2;
    options.versionWordXor[Index(JobArray::Weights)] = 2;
    options.failAccessCheckCall = c.failingCall;
    const RunResult result = host->Run(FullJob(), options);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.exceptionType, "System.InvalidOperationException");
    std::vector<int> checked;
    for (const host::AccessCheckCall& call : result.accessChecks)
      checked.push_back(CheckedArray(call));
    EXPECT_EQ(checked, c.expectedChecked);
    // The trace holds the checks and nothing after them: the job ends inside the host's check,
    // with no separate Abort call from the module.
    EXPECT_EQ(result.trace, std::vector<HostFunction>(c.expectedChecked.size(),
                                                      HostFunction::CheckWrite));
    // Untouched is a different demand from AllDefault, which the other tests use for what the
    // driver leaves behind. Default records here would mean that the driver had started.
    EXPECT_TRUE(WeightsUntouched(result.weights)) << "the driver must not have run";
  }
}

TEST(JobEntry, FurtherEntryArgumentsAreIgnored) {
  auto host = BoundHost(1);
  // The reference run leaves the entry arguments at their RunOptions defaults. It must reach the
  // solver, since its first solver call is read for every case below.
  const RunResult expected = host->Run(FullJob());
  ASSERT_FALSE(expected.aborted);
  ASSERT_EQ(expected.solverCalls.size(), 1u);

  // Small non-null addresses, extreme ones and nulls, paired with 1, -1 and the smallest integer.
  // An entry that dereferenced a pointer or branched on the integer would crash or leave a
  // different trace, log or result.
  const struct {
    uintptr_t pointers[3];
    int32_t integer;
  } cases[] = {
      {{1, 2, 3}, 1},
      {{~uintptr_t{0}, 0xDEADBEEF, 0x8000000000000000u}, -1},
      {{0, 0, 0}, INT32_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.integer);
    RunOptions options;
    for (int i = 0; i < 3; ++i) options.entryPointers[i] = reinterpret_cast<void*>(c.pointers[i]);
    options.entryInteger = c.integer;
    const RunResult result = host->Run(FullJob(), options);
    EXPECT_FALSE(result.aborted);
    EXPECT_EQ(result.trace, expected.trace);
    EXPECT_EQ(result.LogTexts(), expected.LogTexts());
    ASSERT_EQ(result.solverCalls.size(), 1u);
    const host::SolverArguments& got = result.solverCalls[0].arguments;
    const host::SolverArguments& want = expected.solverCalls[0].arguments;
    // The arguments are compared value by value, for the option and the counts. The structure also
    // carries pointers such as weights, and those addresses may differ between two runs.
    EXPECT_EQ(got.solverOption, want.solverOption);
    EXPECT_EQ(got.workingVertexCount, want.workingVertexCount);
    EXPECT_EQ(got.vertexCount, want.vertexCount);
    EXPECT_EQ(got.workingTriangleCount, want.workingTriangleCount);
    EXPECT_EQ(got.controlPointCount, want.controlPointCount);
    EXPECT_EQ(got.boneCount, want.boneCount);
    EXPECT_EQ(got.auxiliaryDataCount, want.auxiliaryDataCount);
    EXPECT_EQ(result.solverCalls[0].workingTriangles, expected.solverCalls[0].workingTriangles);
    // Comparing bytes is stricter than comparing floats: it would tell 0.0 from -0.0.
    EXPECT_EQ(std::memcmp(result.weights.data(), expected.weights.data(),
                          expected.weights.size() * sizeof(BoneWeightRecord)),
              0);
  }
}

}  // namespace
}  // namespace bbw::test
