// The module DLL under the Windows loader and unwinder: a job ended from deep inside the DLL
// unwinds through its frames (the host's pelko_abort throws a C++ exception, which the system
// unwinder carries through the DLL by its .pdata) back into the host, and the next run is as if
// nothing had happened; likewise on several threads at once. Also the stack probe of the DLLs.
#include <atomic>
#include <thread>

#include "tests/TestSupport.h"

#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace bbw::test {
namespace {

// The address range of a loaded image.
struct ImageRange {
  uintptr_t begin = 0;
  uintptr_t end = 0;
  bool Holds(const void* address) const {
    const uintptr_t a = reinterpret_cast<uintptr_t>(address);
    return a >= begin && a < end;
  }
};

ImageRange RangeOf(HMODULE module) {
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(base + dos->e_lfanew);
  return {reinterpret_cast<uintptr_t>(base),
          reinterpret_cast<uintptr_t>(base) + nt->OptionalHeader.SizeOfImage};
}

// The traced square with a loose centre, two control points and a bone: a run that goes through
// every stage to the solver.
JobInput FullJob() {
  JobInput job = SquareJob();
  job.vertices.push_back({2, 2});
  job.controlPoints = {{1, 3}, {3, 1}};
  job.bones = {{0, 1}};
  return job;
}

// The solver writes a record per vertex from the working mesh, so the output shows it.
int32_t MeshSolver(const host::SolverArguments& arguments) {
  for (int32_t i = 0; i < arguments.vertexCount; ++i) {
    BoneWeightRecord& record = arguments.weights[i];
    record = BoneWeightRecord{};
    record.weight[i % 4] = arguments.workingVertices[i].x + 0.25f;
    record.boneIndex[0] = arguments.workingTriangleCount;
  }
  return 0;
}

bool SameRun(const RunResult& a, const RunResult& b) {
  if (a.aborted != b.aborted || a.weights.size() != b.weights.size() ||
      a.solverCalls.size() != b.solverCalls.size())
    return false;
  if (std::memcmp(a.weights.data(), b.weights.data(), a.weights.size() * sizeof(a.weights[0])))
    return false;
  for (size_t i = 0; i < a.solverCalls.size(); ++i) {
    const host::SolverCall& x = a.solverCalls[i];
    const host::SolverCall& y = b.solverCalls[i];
    if (x.workingTriangles != y.workingTriangles ||
        x.workingVertices.size() != y.workingVertices.size() ||
        std::memcmp(x.workingVertices.data(), y.workingVertices.data(),
                    x.workingVertices.size() * sizeof(Point2)))
      return false;
  }
  return a.trace == b.trace && a.LogTexts() == b.LogTexts();
}

struct AbortingJob {
  const char* name;
  JobInput job;
  RunOptions options;
  const char* expectedType;
  bool throughAbort = true;  // ended by the module's pelko_abort call, not by a host check
};

// Jobs that end at different depths of the DLL: an input index out of range in the degenerate-
// triangle stage, a failed Malloc for each container, the samples assertion, a host access check
// that ends the job, and a missing room in the output.
std::vector<AbortingJob> AbortingJobs() {
  std::vector<AbortingJob> jobs;
  JobInput badIndex = FullJob();
  badIndex.indices.back() = 5;
  jobs.push_back({"index out of range", badIndex, {}, "System.IndexOutOfRangeException"});
  for (int32_t call = 0; call < 4; ++call) {
    RunOptions options;
    options.failMallocCall = call;
    jobs.push_back({"failed Malloc", FullJob(), options, "System.ArgumentNullException"});
  }
  JobInput noSamples = FullJob();
  noSamples.samplesPerBone = 0;
  jobs.push_back({"no samples per bone", noSamples, {}, "errorId"});
  RunOptions staleTemp;
  staleTemp.tempVersionWordXor = 2;
  staleTemp.failAccessCheckCall = 1;
  jobs.push_back(
      {"host ends the job", FullJob(), staleTemp, "System.InvalidOperationException", false});
  JobInput fewRecords = FullJob();
  fewRecords.weightCount = 2;
  jobs.push_back({"fewer records", fewRecords, {}, "System.IndexOutOfRangeException"});
  return jobs;
}

std::unique_ptr<host::Host> MeshSolverHost() {
  host::HostOptions options;
  options.modulePath = BBW_MODULE_PATH;
  options.solver = &MeshSolver;
  auto bound = std::make_unique<host::Host>(std::move(options));
  bound->Bind();
  return bound;
}

TEST(WindowsAborts, EveryAbortReturnsToTheHostAndTheNextRunIsUnchanged) {
  const auto host = MeshSolverHost();
  const RunResult reference = host->Run(FullJob());
  ASSERT_FALSE(reference.aborted) << reference.exceptionType << ": " << reference.message;
  ASSERT_EQ(reference.solverCalls.size(), 1u);
  // Many rounds, so that anything an unwind leaves behind (stack, host state) would add up.
  for (int round = 0; round < 50; ++round) {
    for (const AbortingJob& c : AbortingJobs()) {
      SCOPED_TRACE(testing::Message() << c.name << ", round " << round);
      const RunResult ended = host->Run(c.job, c.options);
      ASSERT_TRUE(ended.aborted);
      EXPECT_EQ(ended.exceptionType, c.expectedType);
      EXPECT_TRUE(ended.solverCalls.empty());
      EXPECT_TRUE(ended.floatingPointStatePreserved);
      EXPECT_TRUE(SameRun(host->Run(FullJob()), reference));
    }
  }
}

// A pelko_abort of the test's own records the return addresses on the stack, as the system
// unwinder walks them, and then ends the job through the host's own abort.
struct AbortStack {
  void (*hostAbort)(const char*, const char*) = nullptr;
  std::vector<void*> frames;
};
AbortStack abortStack;

void RecordingAbort(const char* exceptionType, const char* message) {
  void* frames[64];
  const USHORT count = RtlCaptureStackBackTrace(0, 64, frames, nullptr);
  abortStack.frames.assign(frames, frames + count);
  abortStack.hostAbort(exceptionType, message);
}

// The unwinder gets from the abort through the DLL's frames (the abort helper, the stage, the
// driver, the entry; some may be inlined) back into this executable, and the host's exception
// takes that way out.
TEST(WindowsAborts, AbortFromAStageUnwindsThroughTheDllFramesIntoTheHost) {
  host::HostOptions plainOptions;
  plainOptions.modulePath = BBW_MODULE_PATH;
  host::Host plain(plainOptions);
  plain.Bind();
  abortStack = {};
  abortStack.hostAbort =
      reinterpret_cast<void (*)(const char*, const char*)>(plain.Resolve("pelko_abort"));
  ASSERT_NE(abortStack.hostAbort, nullptr);

  host::HostOptions options;
  options.modulePath = BBW_MODULE_PATH;
  options.solver = &MeshSolver;
  options.overrides["pelko_abort"] = reinterpret_cast<void*>(&RecordingAbort);
  host::Host host(options);
  host.Bind();
  const HMODULE module = GetModuleHandleA("bbwjob.dll");
  ASSERT_NE(module, nullptr);
  const ImageRange dll = RangeOf(module);
  const ImageRange executable = RangeOf(GetModuleHandleA(nullptr));

  const RunResult reference = host.Run(FullJob());
  for (const AbortingJob& c : AbortingJobs()) {
    SCOPED_TRACE(c.name);
    abortStack.frames.clear();
    const RunResult result = host.Run(c.job, c.options);
    ASSERT_TRUE(result.aborted);
    EXPECT_EQ(abortStack.frames.empty(), !c.throughAbort);
    if (!c.throughAbort) continue;
    EXPECT_EQ(result.exceptionType, c.expectedType);
    // Frame 0 is RecordingAbort, in this executable; then the DLL's frames, then the host's.
    ASSERT_GE(abortStack.frames.size(), 4u);
    size_t at = 1;
    while (at < abortStack.frames.size() && dll.Holds(abortStack.frames[at])) ++at;
    EXPECT_GE(at - 1, 3u) << "DLL frames between the abort and the host";
    ASSERT_LT(at, abortStack.frames.size());
    EXPECT_TRUE(executable.Holds(abortStack.frames[at])) << "the walk left the DLL into the host";
    EXPECT_TRUE(SameRun(host.Run(FullJob()), reference));
  }
}

// Runs on four threads at once, each ending every other job from inside the DLL under its own
// rounding direction: the thread-local run state and the unwinding stay per thread.
TEST(WindowsAborts, ThreadsEndJobsIndependently) {
  const auto host = MeshSolverHost();
  const int modes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};
  RunResult references[4];
  for (int t = 0; t < 4; ++t) {
    RunOptions options;
    options.roundingMode = modes[t];
    references[t] = host->Run(FullJob(), options);
  }
  const std::vector<AbortingJob> aborting = AbortingJobs();
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 40; ++round) {
        const AbortingJob& c = aborting[(round + t) % aborting.size()];
        RunOptions options = c.options;
        options.roundingMode = modes[t];
        const RunResult ended = host->Run(c.job, options);
        if (!ended.aborted || ended.exceptionType != c.expectedType) ++failures;
        RunOptions plain;
        plain.roundingMode = modes[t];
        if (!SameRun(host->Run(FullJob(), plain), references[t])) ++failures;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
}

// The host's loader on Windows: "#dllimport:LIB|FUNC" loads LIB.dll (LIB in lower case) from the
// search folders in order, and a module file that cannot be loaded is an error.
TEST(WindowsLoader, DllImportNamesLoadTheLowerCaseDllFromTheSearchPath) {
  HMODULE library = LoadLibraryA(BBW_WIN64_DEEP_FRAME_PATH);
  ASSERT_NE(library, nullptr) << GetLastError();
  void* const direct = reinterpret_cast<void*>(GetProcAddress(library, "DeepFrameSum"));
  ASSERT_NE(direct, nullptr);

  host::HostOptions options;
  options.modulePath = BBW_MODULE_PATH;
  options.librarySearchPath = {"Z:/nonexistent/folder", BBW_LIBRARY_DIR};
  host::Host host(options);
  const struct {
    const char* name;
    bool found;
  } cases[] = {
      {"#dllimport:bbwjob_deepframe|DeepFrameSum", true},
      {"#dllimport:BBWJOB_DeepFrame|DeepFrameSum", true},
      {"#dllimport:bbwjob_deepframe|NoSuchFunction", false},
      {"#dllimport:nosuchlibrary|DeepFrameSum", false},
      {"#dllimport:..\\bbwjob_deepframe|DeepFrameSum", false},
      {"#dllimport:win64/bbwjob_deepframe|DeepFrameSum", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host.Resolve(c.name), c.found ? direct : nullptr);
  }
  FreeLibrary(library);

  host::HostOptions missing;
  missing.modulePath = "Z:/nonexistent/folder/bbwjob.dll";
  EXPECT_THROW(host::Host{missing}, std::runtime_error);
}

// A frame of 64 pages, probed by the DLL's own __chkstk, on a fresh thread: the frame works and
// the probe keeps the argument registers. (Under Wine a probe that skipped pages passes here as
// well; on Windows it would fault.)
TEST(WindowsStackProbe, DeepFrameRunsAndKeepsItsArguments) {
  HMODULE library = LoadLibraryA(BBW_WIN64_DEEP_FRAME_PATH);
  ASSERT_NE(library, nullptr) << GetLastError();
  using DeepFrameSum = uint32_t (*)(uint32_t, uint32_t);
  const auto sum = reinterpret_cast<DeepFrameSum>(
      reinterpret_cast<void*>(GetProcAddress(library, "DeepFrameSum")));
  ASSERT_NE(sum, nullptr);
  const struct {
    uint32_t first;
    uint32_t step;
  } cases[] = {{0, 1}, {7, 3}, {0xFFFFFFF0u, 0x01000001u}};
  for (const auto& c : cases) {
    uint32_t expected = 0;
    for (uint32_t i = 0; i < 65536; ++i) expected += c.first + c.step * i;
    uint32_t result = 0;
    std::thread([&] { result = sum(c.first, c.step); }).join();
    EXPECT_EQ(result, expected) << c.first << ", " << c.step;
  }
  FreeLibrary(library);
}

}  // namespace
}  // namespace bbw::test
