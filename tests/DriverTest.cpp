// The driver frame of the built module: output initialisation and the early return, the working
// containers (capacities, allocation, handles, zero-fill), the aborts, the solver call, the
// result dispatch and the repair. The working mesh itself is the stages' and is only counted here.
#include <cfenv>
#include <climits>
#include <cmath>
#include <limits>

#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

// A right triangle (0,0), (4,0), (0,4) with nothing else.
JobInput TriangleJob() {
  JobInput job;
  job.vertices = {{0, 0}, {4, 0}, {0, 4}};
  job.indices = {0, 1, 2};
  // The count stays positive even though there is no bone: the abort table below has a job with -1
  // samples and no bones, whose capacity of 0 is accepted and which still ends with an assertion.
  job.samplesPerBone = 1;
  return job;
}

// The triangle with two control points inside it and one bone between them.
JobInput BonedTriangleJob(int32_t samplesPerBone) {
  JobInput job = TriangleJob();
  job.controlPoints = {{1, 1}, {2, 1}};
  job.bones = {{0, 1}};
  job.samplesPerBone = samplesPerBone;
  return job;
}

// The host calls of a run as short words: M malloc, T<k> temp handle of container k (in creation
// order: boneSamples, workingTriangles, looseVertices, workingVertices), W<k> / R<k> write / read
// check on container k's handle (J<i> for job array i), S solver, L log, A abort.
std::vector<std::string> Describe(const RunResult& result) {
  std::vector<std::string> words;
  // The trace holds only which function was called, so these two cursors pair it with the detail
  // lists: the n-th check in the trace belongs to accessChecks[n], and the n-th temp handle call
  // creates container n.
  size_t check = 0;
  size_t temp = 0;
  for (HostFunction function : result.trace) {
    switch (function) {
      case HostFunction::Malloc: words.push_back("M"); break;
      case HostFunction::GetTempMemoryHandle: words.push_back("T" + std::to_string(temp++)); break;
      case HostFunction::Solver: words.push_back("S"); break;
      case HostFunction::Log: words.push_back("L"); break;
      case HostFunction::Abort: words.push_back("A"); break;
      case HostFunction::CheckWrite:
      case HostFunction::CheckRead: {
        const host::AccessCheckCall& call = result.accessChecks.at(check++);
        std::string word = function == HostFunction::CheckWrite ? "W" : "R";
        // The question mark stays when the handle matches no container and no job array, so a
        // check made with a foreign handle shows up as a mismatch instead of being dropped.
        std::string owner = "?";
        for (size_t k = 0; k < result.tempHandles.size(); ++k) {
          const AtomicSafetyHandle& filled = result.tempHandles[k].filled;
          // A check is tied to its container by the whole handle, byte for byte, as the host
          // filled it. All handles of the run are searched, not only those that existed at the
          // time of the check.
          if (std::memcmp(&filled, &call.handle, sizeof(filled)) == 0) owner = std::to_string(k);
        }
        // Handles of job arrays carry 0xA in the top four bits of thirdValue and the array's
        // number in the rest, so 0xA0000003 becomes J3. This is tested last and overrides a match
        // found in the loop above.
        if ((call.handle.thirdValue & 0xF0000000u) == 0xA0000000u)
          owner = "J" + std::to_string(call.handle.thirdValue - 0xA0000000u);
        words.push_back(word + owner);
        break;
      }
      // Any other host function still leaves a word, so a call that a test does not expect breaks
      // the comparison with its expected sequence.
      default: words.push_back("other"); break;
    }
  }
  return words;
}

// Splits at spaces so that expected sequences can be written as one string and compared with
// Describe word by word. Repeated spaces give no empty words, and the last word is added after the
// loop because no space follows it.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (char c : text) {
    if (c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(word);
  return words;
}

// Compares bits, not float values: a NaN weight equals itself here, and -0.0f differs from 0.0f.
// The repair test needs both, since it must tell a kept record from one that was rewritten.
bool SameRecord(const BoneWeightRecord& a, const BoneWeightRecord& b) {
  return std::memcmp(&a, &b, sizeof(a)) == 0;
}

TEST(DriverOutput, FewerThanThreeVerticesGiveDefaultRecordsAndNoHostCall) {
  const struct {
    int32_t vertexCount;  // as the record states it; the array has max(0, vertexCount) entries
  } cases[] = {{2}, {1}, {0}, {-1}, {INT32_MIN}};
  auto host = BoundHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.vertexCount);
    JobInput job = BonedTriangleJob(1);
    // A negative count would turn into a huge size_t in resize, so the real array is clamped to
    // empty.
    job.vertices.resize(c.vertexCount > 0 ? c.vertexCount : 0);
    // The stated length is set apart from the array, because no vector could have a length of -1
    // or INT32_MIN.
    job.lengthOverride[static_cast<int>(host::JobArray::Vertices)] = c.vertexCount;
    job.weightCount = 5;
    const RunResult result = host->Run(job);
    EXPECT_FALSE(result.aborted);
    ASSERT_EQ(result.weights.size(), 5u);
    EXPECT_TRUE(AllDefault(result.weights));
    // The job has control points and a bone, so an empty trace shows that the run returns before
    // it creates even the first container.
    EXPECT_TRUE(result.trace.empty());
  }
}

TEST(DriverOutput, WeightCountOfZeroOrLessWritesNoRecord) {
  auto host = BoundHost();
  for (int32_t weightCount : {0, -1, INT32_MIN}) {
    SCOPED_TRACE(weightCount);
    JobInput job = TriangleJob();
    // Two vertices take the early return. With three, a weight count of 0 would be fewer records
    // than vertices, and the run would abort instead of completing.
    job.vertices.resize(2);
    job.weightCount = 3;  // real records that the stated count does not cover
    job.lengthOverride[static_cast<int>(host::JobArray::Weights)] = weightCount;
    const RunResult result = host->Run(job);
    EXPECT_FALSE(result.aborted);
    EXPECT_TRUE(WeightsUntouched(result.weights));
  }
}

// Every one of the weightCount records is initialised before the solver runs and repaired after
// it, also those beyond vertexCount.
TEST(DriverOutput, AllWeightCountRecordsAreInitialisedAndRepaired) {
  JobInput job = TriangleJob();
  job.weightCount = 7;
  bool allDefaultAtSolver = false;
  RunOptions options;
  options.solver = [&](const host::SolverArguments& arguments) {
    // The flag becomes true only inside the solver, so a run that never reaches the solver fails
    // the expectation as well.
    allDefaultAtSolver = true;
    for (int i = 0; i < 7; ++i) allDefaultAtSolver &= host::IsDefaultRecord(arguments.weights[i]);
    for (int i = 0; i < 7; ++i) arguments.weights[i] = {{0, 0, 0, 0}, {i, i, i, i}};
    // Record 5 lies beyond the three vertices and its weights sum to 1, so the repair must leave
    // it alone while the six records around it, with weights of zero, are reset.
    arguments.weights[5] = {{0, 0.5f, 0.5f, 0}, {1, 2, 3, 4}};
    return 0;
  };
  const RunResult result = BoundHost()->Run(job, options);
  ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  EXPECT_TRUE(allDefaultAtSolver);
  for (int i = 0; i < 7; ++i) {
    if (i == 5) {
      EXPECT_TRUE(SameRecord(result.weights[i], {{0, 0.5f, 0.5f, 0}, {1, 2, 3, 4}}));
    } else {
      EXPECT_TRUE(host::IsDefaultRecord(result.weights[i])) << "record " << i;
    }
  }
}

TEST(DriverContainers, CurrentHandlesGiveFourAlternatingAllocationsAndNoCheck) {
  const RunResult result = BoundHost(1)->Run(BonedTriangleJob(2));
  ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  EXPECT_EQ(Describe(result), Words("M T0 M T1 M T2 M T3 S L"));
  ASSERT_EQ(result.mallocs.size(), 4u);
  // Alignment and label are the same for all four blocks, although two of them hold 8-byte points
  // and two hold 4-byte indices.
  for (const host::MallocCall& call : result.mallocs) {
    EXPECT_EQ(call.alignment, 4);
    EXPECT_EQ(call.allocatorLabel, 2);
  }
  ASSERT_EQ(result.tempHandles.size(), 4u);
  for (const host::TempHandleCall& call : result.tempHandles) EXPECT_TRUE(call.passedZeroed);
  EXPECT_EQ(CountCalls(result, HostFunction::GetIsExecutingJob), 0);
  EXPECT_EQ(CountCalls(result, HostFunction::CreateInjected), 0);
}

// With the temporary memory's version word stale for writes (bit 1), every write check of the
// frame and of the guarded appends reaches the host, each with its own container's handle.
TEST(DriverContainers, WriteChecksAroundTheStagesInOrder) {
  const struct {
    const char* name;
    JobInput job;
    const char* expected;
  } cases[] = {
      {"one kept triangle", TriangleJob(),
       "M T0 W0 M T1 W1 W1 W1 M T2 W2 W1 M T3 W3 W3 W3 W0 W3 W1 W3 W1 W3 W1 S"},
      {"no triangle: every vertex loose",
       [] {
         JobInput job = TriangleJob();
         // Compared with the first case, the three W1 right after T1 disappear, one for each index
         // of the kept triangle, and W2 appears three more times, one for each vertex that is now
         // loose.
         job.indices.clear();
         return job;
       }(),
       "M T0 W0 M T1 M T2 W2 W2 W2 W2 W1 M T3 W3 W3 W3 W0 W3 W1 W3 W1 W3 W1 S"},
  };
  auto host = BoundHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RunOptions options;
    options.tempVersionWordXor = 2;
    const RunResult result = host->Run(c.job, options);
    // A stale version word only sends the check to the host. The host lets it pass unless
    // failAccessCheckCall picks it, so the run still gets to the solver.
    EXPECT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
    EXPECT_EQ(Describe(result), Words(c.expected));
  }
}

// Bit 2 of the temporary memory's word is ignored by both tests. Bit 0 is ignored by the write
// test and fails the read test, which only the loose-vertex search makes, on workingTriangles.
TEST(DriverContainers, ReadChecksOnlyOnWorkingTriangles) {
  auto host = BoundHost();
  RunOptions options;
  options.tempVersionWordXor = 4;
  RunResult result = host->Run(TriangleJob(), options);
  EXPECT_FALSE(result.aborted);
  EXPECT_TRUE(result.accessChecks.empty());

  // 5 is bit 0 together with bit 2: adding the ignored bit must not change what bit 0 does alone.
  for (uint32_t bits : {1u, 5u}) {
    SCOPED_TRACE(bits);
    options.tempVersionWordXor = bits;
    result = host->Run(TriangleJob(), options);
    EXPECT_FALSE(result.aborted);
    // Without at least one check the loop below would have nothing to compare and would pass for
    // any run.
    ASSERT_FALSE(result.accessChecks.empty());
    for (const std::string& word : Describe(result)) {
      if (word[0] == 'W' || word[0] == 'R') EXPECT_EQ(word, "R1");
    }
  }
}

TEST(DriverContainers, CapacitiesGiveTheMallocSizes) {
  auto mesh = [](std::vector<int32_t> indices, int32_t samplesPerBone, bool boned) {
    JobInput job = boned ? BonedTriangleJob(samplesPerBone) : TriangleJob();
    job.indices = std::move(indices);
    // The job without bones comes from TriangleJob, which sets its own sample count, so the
    // parameter is applied here for both kinds.
    job.samplesPerBone = samplesPerBone;
    return job;
  };
  JobInput square = SquareJob();
  square.controlPoints = {{1, 3}, {3, 1}};
  square.bones = {{0, 1}};
  JobInput squareThreeSamples = square;
  squareThreeSamples.samplesPerBone = 3;

  const struct {
    const char* name;
    JobInput job;
    // boneSamples is bones x samplesPerBone and looseVertices is the vertex count.
    // workingTriangles is the larger of 8 x (control points + indices + bones) and 3 x (indices /
    // 3) + 9 x (bone samples + control points): for the square 72 against 6 + 27 = 33, for the
    // triangle with 10 samples 48 against 111. workingVertices is 8 x (vertices + control points +
    // bone samples).
    int64_t boneSamples, workingTriangles, looseVertices, workingVertices;  // in elements
  } cases[] = {
      // 8 x (2 + 6 + 1) = 72 triangle indices; 8 x (4 + 2 + 1) points.
      {"square, 2 control points, 1 bone", square, 1, 72, 4, 56},
      // 8 x (4 + 2 + 3 x 1) = 72 points.
      {"square, 3 samples per bone", squareThreeSamples, 3, 72, 4, 72},
      // Room for the insertions is larger than 8 x (2 + 3 + 1): 3 + 9 x (10 + 2).
      {"insertions need more room", mesh({0, 1, 2}, 10, true), 10, 111, 3, 120},
      // Leftover indices form no triangle: 3 x (5 / 3) + 9 x (10 + 2).
      {"five indices", mesh({0, 1, 2, 0, 1}, 10, true), 10, 111, 3, 120},
      {"two indices", mesh({0, 1}, 10, true), 10, 108, 3, 120},
      {"nothing but vertices", mesh({}, 1, false), 0, 0, 3, 24},
  };
  auto host = BoundHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = host->Run(c.job);
    ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
    ASSERT_EQ(result.mallocs.size(), 4u);
    // The host is asked for bytes: points take 8 and indices 4. The first square thus asks for 8,
    // 288, 16 and 448 bytes.
    EXPECT_EQ(result.mallocs[0].size, c.boneSamples * 8);
    EXPECT_EQ(result.mallocs[1].size, c.workingTriangles * 4);
    EXPECT_EQ(result.mallocs[2].size, c.looseVertices * 4);
    EXPECT_EQ(result.mallocs[3].size, c.workingVertices * 8);
  }
}

// Capacities are exact: no 32-bit product may wrap to a small container.
TEST(DriverContainers, BoneSampleCountIsComputedExactly) {
  const struct {
    int32_t samplesPerBone;
    int32_t boneCount;
    const char* expectedType;
    int expectedMallocs;
  } cases[] = {
      {65536, 65536, "System.ArgumentOutOfRangeException", 0},  // 2^32 wraps to 0
      {65536, 65537, "System.ArgumentOutOfRangeException", 0},  // wraps to 65536
      {INT32_MAX, 2, "System.ArgumentOutOfRangeException", 0},
      {-1, 2, "System.ArgumentOutOfRangeException", 0},
      // 2^31 - 1 samples is a valid capacity; the host has no 16 GiB to give.
      {INT32_MAX, 1, "System.ArgumentNullException", 1},
  };
  auto host = BoundHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.samplesPerBone << " x " << c.boneCount);
    JobInput job = TriangleJob();
    job.controlPoints = {{1, 1}, {2, 1}};
    // The bones are really there, up to 65537 of them, so the stated bone count always matches its
    // array.
    job.bones.assign(c.boneCount, BoneEdge{0, 1});
    job.samplesPerBone = c.samplesPerBone;
    const RunResult result = host->Run(job);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.exceptionType, c.expectedType);
    // No Malloc at all means that the product was rejected before any container was created. The
    // one valid capacity gets as far as its Malloc and ends on the null it returns.
    ASSERT_EQ(static_cast<int>(result.mallocs.size()), c.expectedMallocs);
    // The factor is widened first, since 2147483647 x 8 = 17179869176 does not fit in 32 bits.
    if (c.expectedMallocs == 1) EXPECT_EQ(result.mallocs[0].size, int64_t{INT32_MAX} * 8);
    EXPECT_TRUE(result.solverCalls.empty());
    EXPECT_TRUE(AllDefault(result.weights));
  }
}

TEST(DriverContainers, EmptyContainerKeepsWhatMallocReturned) {
  for (bool nullForEmpty : {true, false}) {
    SCOPED_TRACE(nullForEmpty);
    JobInput job = TriangleJob();
    // With neither indices nor control points nor bones, the capacity of workingTriangles is 0.
    job.indices.clear();
    RunOptions options;
    // A null block for zero bytes is no error, unlike a null block for a container with room in
    // it, which ends the run in the abort table below.
    options.nullForEmptyMalloc = nullForEmpty;
    const RunResult result = BoundHost()->Run(job, options);
    ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
    ASSERT_EQ(result.mallocs.size(), 4u);
    EXPECT_EQ(result.mallocs[1].size, 0);
    EXPECT_EQ(result.mallocs[1].result == nullptr, nullForEmpty);
    ASSERT_EQ(result.solverCalls.size(), 1u);
    const host::SolverArguments& arguments = result.solverCalls[0].arguments;
    EXPECT_EQ(arguments.workingTriangles, result.mallocs[1].result);
    EXPECT_EQ(arguments.workingTriangleCount, 0);
    // The mesh's own vertices are handed to the solver even when no triangle uses them.
    EXPECT_EQ(arguments.workingVertexCount, 3);
  }
}

// The host hands out memory filled with a pattern; whatever the solver can see beyond the entries
// in use must be zero.
TEST(DriverContainers, UnusedStorageThatTheSolverSeesIsZero) {
  // Neither pattern contains a zero byte, so each byte that the module failed to clear would be
  // counted.
  for (uint8_t fill : {uint8_t{0xCD}, uint8_t{0xFF}}) {
    SCOPED_TRACE(static_cast<int>(fill));
    JobInput job = SquareJob();
    job.controlPoints = {{1, 3}, {3, 1}};
    job.bones = {{0, 1}};
    RunOptions options;
    options.mallocFill = fill;
    // A count of -1 means that the solver never ran, which the comparison with 0 at the end then
    // reports.
    int64_t dirtyVertexBytes = -1;
    int64_t dirtyTriangleBytes = -1;
    options.solver = [&](const host::SolverArguments& arguments) {
      // Capacities of this job: 8 x (4 + 2 + 1) points, 8 x (2 + 6 + 1) indices.
      const auto* vertexBytes = reinterpret_cast<const uint8_t*>(arguments.workingVertices);
      dirtyVertexBytes = 0;
      // Starts at the first byte after the points in use and runs to the end of the block, 56 x 8
      // = 448 bytes. The scan happens inside the solver, while the working memory still belongs to
      // the run.
      for (int64_t b = int64_t{arguments.workingVertexCount} * 8; b < 56 * 8; ++b)
        dirtyVertexBytes += vertexBytes[b] != 0;
      const auto* triangleBytes = reinterpret_cast<const uint8_t*>(arguments.workingTriangles);
      dirtyTriangleBytes = 0;
      for (int64_t b = int64_t{arguments.workingTriangleCount} * 4; b < 72 * 4; ++b)
        dirtyTriangleBytes += triangleBytes[b] != 0;
      return 0;
    };
    const RunResult result = BoundHost()->Run(job, options);
    ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
    ASSERT_EQ(result.mallocs.size(), 4u);
    // Ties the capacities written into the solver above to the blocks really allocated. If the
    // capacity rule changes, these two lines fail and the bounds of both scans must change with
    // them.
    ASSERT_EQ(result.mallocs[3].size, 56 * 8);
    ASSERT_EQ(result.mallocs[1].size, 72 * 4);
    EXPECT_EQ(dirtyVertexBytes, 0);
    EXPECT_EQ(dirtyTriangleBytes, 0);
  }
}

// A Malloc of the test's own whose dirty blocks outlive the run, so that each container's storage
// can be inspected right after its creation.
struct DirtyBlocks {
  // Owns the memory handed to the module. blocks[i] and sizes[i] describe the same allocation, in
  // the order of the calls, which is also the order in which the containers are created.
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<int64_t> sizes;
};
// Global because DirtyMalloc is installed as a plain function pointer and cannot capture anything.
// Only one run at a time may use it.
DirtyBlocks dirtyBlocks;

// Each block has 16 guard bytes behind it.
void* DirtyMalloc(int64_t size, int32_t, int32_t) {
  dirtyBlocks.blocks.emplace_back(new uint8_t[size + 16]);
  std::memset(dirtyBlocks.blocks.back().get(), 0xCD, size + 16);
  // Records the size that was asked for, without the guard bytes, so that the test can tell the
  // container's storage from what lies behind it.
  dirtyBlocks.sizes.push_back(size);
  return dirtyBlocks.blocks.back().get();
}

TEST(DriverContainers, EveryContainerIsZeroFilledAtItsCreation) {
  host::HostOptions hostOptions;
  hostOptions.modulePath = BBW_MODULE_PATH;
  hostOptions.solver = [](const host::SolverArguments&) { return 0; };
  hostOptions.overrides["Nelvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc"] =
      reinterpret_cast<void*>(&DirtyMalloc);
  // The test needs a host of its own, since the replaced Malloc is part of the options a host is
  // built with.
  host::Host host(hostOptions);
  host.Bind();
  const JobInput job = BonedTriangleJob(2);

  // A reference run finds, for each container, the first access check after its creation.
  RunOptions options;
  options.tempVersionWordXor = 2;
  const std::vector<std::string> words = Describe(host.Run(job, options));
  ASSERT_FALSE(words.empty());
  // The reference run must reach the solver. A run that ended early would lack the checks of the
  // later containers.
  ASSERT_EQ(words.back(), "S");
  for (int container = 0; container < 4; ++container) {
    SCOPED_TRACE(container);
    int checksBefore = 0;
    size_t at = 0;
    while (at < words.size() && words[at] != "T" + std::to_string(container)) {
      // The number of checks before T<k> is the zero-based number of the first check after it. For
      // container 1 the sequence starts M T0 W0 M T1 W1, so one check comes before, and failing
      // check 1 stops the run at the first W1.
      checksBefore += words[at][0] == 'W' || words[at][0] == 'R';
      ++at;
    }
    ASSERT_LT(at, words.size());

    // Frees the blocks of the previous run and restarts the numbering, so that blocks[container]
    // belongs to the run that follows.
    dirtyBlocks = {};
    options.failAccessCheckCall = checksBefore;
    const RunResult result = host.Run(job, options);
    ASSERT_TRUE(result.aborted);
    // The run must stop before the next container is allocated. Its last block is then the one
    // under test, seen before the guarded write that the failed check belongs to.
    ASSERT_EQ(dirtyBlocks.sizes.size(), static_cast<size_t>(container + 1));
    // An empty block would have no byte to inspect and would pass without proof.
    ASSERT_GT(dirtyBlocks.sizes[container], 0);
    const uint8_t* block = dirtyBlocks.blocks[container].get();
    int64_t dirty = 0;
    for (int64_t b = 0; b < dirtyBlocks.sizes[container]; ++b) dirty += block[b] != 0;
    EXPECT_EQ(dirty, 0);
    for (int64_t b = 0; b < 16; ++b)
      EXPECT_EQ(block[dirtyBlocks.sizes[container] + b], 0xCD) << "written beyond the block";
  }
}

// One way for a run to end early. expectedCalls is written in the words of Describe and fixes how
// far the run got, including which containers existed by then.
struct AbortCase {
  const char* name;
  JobInput job;
  RunOptions options;
  const char* expectedType;
  const char* expectedMessage;
  const char* expectedCalls;
};

TEST(DriverAborts, EachAbortHasItsTextsAndLeavesDefaultRecords) {
  // Both helpers start from a plain value and apply one change, so that each row of the table
  // shows only what sets it apart.
  auto withOptions = [](auto change) {
    RunOptions options;
    change(options);
    return options;
  };
  auto job = [](auto change) {
    JobInput input = TriangleJob();
    change(input);
    return input;
  };
  const RunOptions plain;
  const RunOptions staleTemp = withOptions([](RunOptions& o) { o.tempVersionWordXor = 2; });
  const AbortCase cases[] = {
      {"negative boneSamples", job([](JobInput& j) {
         j.controlPoints = {{1, 1}, {2, 1}};
         // Two bones x -1 sample is a capacity of -2, rejected before the first Malloc.
         j.bones = {{0, 1}, {1, 0}};
         j.samplesPerBone = -1;
       }),
       plain, "System.ArgumentOutOfRangeException", "length", "A"},
      {"negative workingTriangles", job([](JobInput& j) {
         j.indices.clear();
         // With -1 control points and nothing else, both bounds for workingTriangles are negative:
         // 8 x -1 = -8 and 9 x -1 = -9. boneSamples, with a capacity of 0, has been created by
         // then.
         j.lengthOverride[static_cast<int>(host::JobArray::ControlPoints)] = -1;
       }),
       plain, "System.ArgumentOutOfRangeException", "length", "M T0 A"},
      {"negative workingVertices", job([](JobInput& j) {
         // Twelve indices keep the capacity of workingTriangles positive, 8 x (-10 + 12) = 16, so
         // the run gets past it. workingVertices then comes to 8 x (3 - 10) = -56 and is the first
         // to be rejected.
         j.indices = {0, 1, 2, 0, 1, 2, 0, 1, 2, 0, 1, 2};
         j.lengthOverride[static_cast<int>(host::JobArray::ControlPoints)] = -10;
       }),
       plain, "System.ArgumentOutOfRangeException", "length", "M T0 M T1 M T2 A"},
      {"null boneSamples", BonedTriangleJob(2),
       withOptions([](RunOptions& o) { o.failMallocCall = 0; }), "System.ArgumentNullException",
       "destination", "M T0 A"},
      {"null workingTriangles", BonedTriangleJob(2),
       withOptions([](RunOptions& o) { o.failMallocCall = 1; }), "System.ArgumentNullException",
       "destination", "M T0 M T1 A"},
      {"null looseVertices", BonedTriangleJob(2),
       withOptions([](RunOptions& o) { o.failMallocCall = 2; }), "System.ArgumentNullException",
       "destination", "M T0 M T1 M T2 A"},
      {"null workingVertices", BonedTriangleJob(2),
       withOptions([](RunOptions& o) { o.failMallocCall = 3; }), "System.ArgumentNullException",
       "destination", "M T0 M T1 M T2 M T3 A"},
      {"no samples per bone", job([](JobInput& j) {
         j.controlPoints = {{1, 1}, {2, 1}};
         j.bones = {{0, 1}, {1, 0}, {0, 1}, {1, 0}};
         // Four bones x 0 samples is a valid capacity of 0, so the container is created and its
         // write check made before the sample count itself is refused.
         j.samplesPerBone = 0;
       }),
       staleTemp, "errorId", "Assert failed", "M T0 W0 A"},
      {"negative samples, no bones", job([](JobInput& j) { j.samplesPerBone = -1; }), plain,
       "errorId", "Assert failed", "M T0 A"},
      {"fewer records than vertices", job([](JobInput& j) { j.weightCount = 2; }), staleTemp,
       "System.IndexOutOfRangeException", "Index {0} is out of range of '{1}' Length.",
       "M T0 W0 M T1 W1 W1 W1 M T2 W2 W1 M T3 W3 W3 W3 W0 W3 W1 W3 W1 W3 W1 A"},
      {"host ends the job at a container check", BonedTriangleJob(2),
       withOptions([](RunOptions& o) {
         o.tempVersionWordXor = 2;
         // Check 0 is W0 and passes, check 1 is the first W1 and fails. The sequence ends there
         // without an A, because the host ends the job from inside the check and the module never
         // calls Abort.
         o.failAccessCheckCall = 1;
       }),
       "System.InvalidOperationException",
       "The safety handle of this container is no longer valid.",
       "M T0 W0 M T1 W1"},
  };
  auto host = BoundHost(1);
  for (const AbortCase& c : cases) {
    SCOPED_TRACE(c.name);
    const RunResult result = host->Run(c.job, c.options);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.exceptionType, c.expectedType);
    EXPECT_EQ(result.message, c.expectedMessage);
    EXPECT_EQ(Describe(result), Words(c.expectedCalls));
    EXPECT_TRUE(result.solverCalls.empty());
    EXPECT_TRUE(result.logs.empty());
    // Makes sure that there are records to look at before they are all expected to be default.
    EXPECT_FALSE(result.weights.empty());
    EXPECT_TRUE(AllDefault(result.weights));
  }
}

// The solver writes one record per mesh vertex, so a run whose output is shorter ends before it,
// also with no output records at all.
TEST(DriverAborts, FewerRecordsThanVerticesNeverReachTheSolver) {
  auto host = BoundHost();
  for (int32_t weightCount : {3, 1, 0, -1}) {
    SCOPED_TRACE(weightCount);
    JobInput job = SquareJob();
    // Four real records stand behind every stated count, so the ones beyond it can be inspected
    // after the run.
    job.weightCount = 4;
    job.lengthOverride[static_cast<int>(host::JobArray::Weights)] = weightCount;
    const RunResult result = host->Run(job);
    EXPECT_TRUE(result.aborted);
    EXPECT_EQ(result.exceptionType, "System.IndexOutOfRangeException");
    EXPECT_EQ(result.message, "Index {0} is out of range of '{1}' Length.");
    EXPECT_EQ(CountCalls(result, HostFunction::Solver), 0);
    for (int32_t r = 0; r < 4; ++r)
      EXPECT_EQ(host::IsDefaultRecord(result.weights[r]), r < weightCount) << "record " << r;
  }
}

TEST(DriverSolver, ThirteenArguments) {
  JobInput input = BonedTriangleJob(2);
  input.solverOption = -123456;
  input.auxiliaryData = {0xDE, 0xAD, 0xBE, 0xEF, 0x01};
  // Five records for three vertices, so a solver call that passed the weight count in place of the
  // vertex count would be noticed.
  input.weightCount = 5;
  // The job is laid out here and not inside Run, because the expectations below compare the
  // solver's pointers with the addresses of these arrays. It must stay alive until they are done.
  std::unique_ptr<host::JobLayout> job = host::LayOutJob(input);
  std::vector<host::SolverArguments> seen;
  std::vector<Point2> leadingVertices;
  RunOptions options;
  options.solver = [&](const host::SolverArguments& arguments) {
    seen.push_back(arguments);
    // The points are copied while the solver runs. The arguments saved above keep only pointers
    // into the working memory, and after the run these are compared as addresses and not read
    // through.
    leadingVertices.assign(arguments.workingVertices,
                           arguments.workingVertices + arguments.vertexCount);
    return 0;
  };
  auto host = BoundHost();
  const RunResult result = host->RunRecord(job->record, options);
  ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_EQ(result.mallocs.size(), 4u);
  const host::SolverArguments& a = seen[0];
  EXPECT_EQ(a.solverOption, -123456);
  EXPECT_EQ(a.workingVertices, result.mallocs[3].result);
  // Points were inserted, and the fourth argument still counts the mesh's own vertices.
  EXPECT_GT(a.workingVertexCount, 3);
  EXPECT_EQ(a.vertexCount, 3);
  EXPECT_EQ(a.workingTriangles, result.mallocs[1].result);
  EXPECT_GT(a.workingTriangleCount, 3);
  // Indices are counted here, not triangles, and they must come in whole triangles.
  EXPECT_EQ(a.workingTriangleCount % 3, 0);
  EXPECT_EQ(a.controlPoints, job->controlPoints.data());
  EXPECT_EQ(a.controlPointCount, 2);
  EXPECT_EQ(a.bones, job->bones.data());
  EXPECT_EQ(a.boneCount, 1);
  EXPECT_EQ(a.auxiliaryData, job->auxiliaryData.data());
  EXPECT_EQ(a.auxiliaryDataCount, 5);
  EXPECT_EQ(a.weights, job->weights.data());
  // The working vertex list starts with the mesh's vertices at their own indices.
  ASSERT_EQ(leadingVertices.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(SameBits(leadingVertices[i], input.vertices[i]));
  EXPECT_EQ(job->auxiliaryData, input.auxiliaryData);
}

TEST(DriverSolver, ResultDispatchAndRepairForEveryCode) {
  const int32_t codes[] = {0, 1, 2, 3, 4, -1, INT32_MIN, INT32_MAX};
  // -1 shows that any value other than zero suppresses the message, not just 1.
  const int32_t suppressions[] = {0, 1, -1};
  auto host = BoundHost();
  for (int32_t code : codes) {
    for (int32_t suppress : suppressions) {
      SCOPED_TRACE(testing::Message() << "code " << code << ", suppress " << suppress);
      JobInput job = TriangleJob();
      job.suppressInternalError = suppress;
      RunOptions options;
      options.solver = [code](const host::SolverArguments& arguments) {
        // Record 0 must be reset and record 1 kept. Record 2 is not written by the solver and must
        // still hold the default from before the call.
        arguments.weights[0] = {{0, 0, 0, 0}, {3, 4, 5, 6}};
        arguments.weights[1] = {{0.25f, 0.75f, 0, 0}, {1, 2, 0, 0}};
        return code;
      };
      const RunResult result = host->Run(job, options);
      EXPECT_FALSE(result.aborted);
      std::vector<std::string> expected;
      // Codes 1 and 2 are reported whatever the suppression says, while it silences code 3. Thus
      // code 1 with suppression 1 still logs one message, and code 3 with suppression -1 logs
      // none. Every other code, negative ones included, logs nothing.
      if (code == 1 || code == 2)
        expected.push_back(meshInputFailureSentence + std::to_string(code));
      if (code == 3 && suppress == 0) expected.push_back(internalErrorSentence + "3");
      EXPECT_EQ(result.LogTexts(), expected);
      EXPECT_EQ(CountCalls(result, HostFunction::Log), static_cast<int>(expected.size()));
      // The repair ran in every case.
      EXPECT_TRUE(host::IsDefaultRecord(result.weights[0]));
      EXPECT_TRUE(SameRecord(result.weights[1], {{0.25f, 0.75f, 0, 0}, {1, 2, 0, 0}}));
      EXPECT_TRUE(host::IsDefaultRecord(result.weights[2]));
    }
  }
}

TEST(DriverRepair, RecordsWhoseWeightsSumToZeroBecomeDefault) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float tiny = std::numeric_limits<float>::denorm_min();
  const struct {
    // A record is reset when its float sum, taken from left to right, equals zero. For 1, 0, 1e30,
    // -1e30 the sum goes 1, 1, 1e30, 0 and the record is reset, whereas adding in pairs would give
    // 1 + 0 = 1 and keep it. A NaN sum is not equal to zero, so such a record stays.
    float weights[4];
    int32_t indices[4];
    bool reset;
  } cases[] = {
      {{0.5f, -0.5f, 0, 0}, {7, 7, 7, 7}, true},
      {{-0.0f, 0, 0, 0}, {1, 0, 0, 0}, true},
      {{-0.0f, -0.0f, -0.0f, -0.0f}, {0, 0, 0, 0}, true},
      {{0, 0, 0, 0}, {3, 4, 5, 6}, true},
      {{nan, 0, 0, 0}, {1, 2, 3, 4}, false},
      {{1, 1e30f, -1e30f, 0}, {1, 2, 3, 4}, true},    // 1 is lost in 1 + 1e30
      {{1e30f, -1e30f, 1, 0}, {1, 2, 3, 4}, false},   // sums to 1
      {{1e30f, 1, -1e30f, 0}, {1, 2, 3, 4}, true},
      {{1, 0, 1e30f, -1e30f}, {1, 2, 3, 4}, true},    // added one by one, left to right
      {{1e30f, 0, -1e30f, 1}, {1, 2, 3, 4}, false},
      {{inf, -inf, 0, 0}, {1, 2, 3, 4}, false},       // NaN
      {{tiny, -tiny, 0, 0}, {1, 2, 3, 4}, true},
      {{tiny, 0, 0, 0}, {1, 2, 3, 4}, false},         // subnormals are not flushed
      {{0, 0, 0, -1}, {1, 2, 3, 4}, false},
  };
  const int32_t count = static_cast<int32_t>(std::size(cases));
  JobInput job = TriangleJob();
  job.weightCount = count;  // most records lie beyond vertexCount
  RunOptions options;
  options.solver = [&](const host::SolverArguments& arguments) {
    for (int32_t i = 0; i < count; ++i) {
      // The bytes are copied as they are, so the signs of the zeros and the NaN reach the module
      // unchanged.
      std::memcpy(arguments.weights[i].weight, cases[i].weights, sizeof(cases[i].weights));
      std::memcpy(arguments.weights[i].boneIndex, cases[i].indices, sizeof(cases[i].indices));
    }
    return 0;
  };
  const RunResult result = BoundHost()->Run(job, options);
  ASSERT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
  ASSERT_EQ(result.weights.size(), static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    SCOPED_TRACE(i);
    BoneWeightRecord solverRecord;
    std::memcpy(solverRecord.weight, cases[i].weights, sizeof(cases[i].weights));
    std::memcpy(solverRecord.boneIndex, cases[i].indices, sizeof(cases[i].indices));
    // A kept record must match the solver's bytes in weights and indices alike: the repair neither
    // normalises weights nor changes single entries.
    const BoneWeightRecord expected = cases[i].reset ? host::DefaultRecord() : solverRecord;
    EXPECT_TRUE(SameRecord(result.weights[i], expected));
  }
}

// The module runs under the host thread's rounding direction and leaves the floating-point control
// state as it found it, whether the run completes or ends early.
TEST(DriverFloatingPoint, ControlStateIsRespectedAndPreserved) {
  auto host = BoundHost();
  for (int mode : {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO}) {
    SCOPED_TRACE(mode);
    RunOptions options;
    options.roundingMode = mode;
    // No rounding mode has the value -1, so a solver that was never called fails the comparison
    // below.
    int modeAtSolver = -1;
    options.solver = [&](const host::SolverArguments&) {
      modeAtSolver = std::fegetround();
      return 3;
    };
    RunResult result = host->Run(BonedTriangleJob(2), options);
    EXPECT_FALSE(result.aborted);
    EXPECT_EQ(modeAtSolver, mode);
    EXPECT_TRUE(result.floatingPointStatePreserved);

    // One bone with 0 samples ends on the assertion, after the first container was created. The
    // same options are used again, so the aborting run starts in the same rounding direction as
    // the completed one.
    JobInput aborting = BonedTriangleJob(0);
    result = host->Run(aborting, options);
    EXPECT_TRUE(result.aborted);
    EXPECT_TRUE(result.floatingPointStatePreserved);
  }
}

}  // namespace
}  // namespace bbw::test
