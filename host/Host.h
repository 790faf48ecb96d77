// The reference host: loads a bbwjob module, binds it through a resolver and runs its job.
//
// It provides the nine host functions the module resolves: version words and handles for the
// job's arrays; temporary memory per run, reclaimed when the run ends; the two access checks
// (they allow and count, or end the job on request); `pelko_abort`, which ends the job by
// unwinding out of the module and reports the exception type and message; and a log that
// collects messages. "#dllimport:LIB|FUNC" names are resolved by loading libLIB.so (LIB.dll on
// Windows; lower case) from a search path; an embedder can install its own function for any name
// instead.
//
// Every run keeps its state to itself (the host functions find it through a thread-local), so
// runs on different job records may go on on different threads at once through one Host.
//
//   bbw::host::Host host({.modulePath = "build/lib/libbbwjob.so",
//                         .librarySearchPath = {"build/lib"}});
//   if (!host.Bind().empty()) ...;  // some host function or library function was not found
//   bbw::host::RunResult result = host.Run(job);
#pragma once

#include <array>
#include <cfenv>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "module/Records.h"

namespace bbw::host {

// The module's four exports.
struct ModuleExports {
  void (*initialize)(ResolverFunction) = nullptr;
  void (*initializeExternals)(ResolverFunction) = nullptr;
  void (*initializeStatics)() = nullptr;
  void (*entry)(WeightGenerationJob*, void*, void*, void*, int32_t) = nullptr;
};

// The exports of the module sources linked into this binary (the bbwjob_static library).
ModuleExports LinkedModuleExports();

class Host;
// A process-wide host on the linked module sources, with default options, for running single
// stages with Host::RunFunction. It binds again on every call: the linked module has one slot
// table, which other hosts in the process may have bound to their own functions meanwhile.
Host& LinkedHost();

using bbw::SolverArguments;

using Solver = std::function<int32_t(const SolverArguments&)>;

// The host functions, in the module's slot order.
enum class HostFunction {
  Abort,
  CheckWrite,
  Solver,
  Malloc,
  GetIsExecutingJob,
  CreateInjected,
  GetTempMemoryHandle,
  CheckRead,
  Log,
};

const char* HostFunctionName(HostFunction function);

// The job's arrays, in record order.
enum class JobArray { Weights, Vertices, Indices, ReservedArray, ControlPoints, Bones, AuxiliaryData };
constexpr int jobArrayCount = 7;

// A job as plain data; the host lays out the record, the handles and the version words.
struct JobInput {
  std::vector<Point2> vertices;
  std::vector<int32_t> indices;
  std::vector<Point2> controlPoints;
  std::vector<BoneEdge> bones;
  std::vector<uint8_t> auxiliaryData;  // its length is its byte count
  std::optional<int32_t> weightCount;  // records to allocate; default: one per vertex
  int32_t solverOption = 0;
  int32_t samplesPerBone = 1;
  int32_t suppressInternalError = 0;
  // A length to put in the record instead of the array's real size. Only a length that does not
  // exceed the real size (or is negative) is safe: the module trusts the host's lengths.
  std::array<std::optional<int32_t>, jobArrayCount> lengthOverride{};
};

struct RunOptions {
  // Bits XOR-ed into each job array's version word; any bit but 0 and 2 fails the write test.
  std::array<uint32_t, jobArrayCount> versionWordXor{};
  // Bits XOR-ed into the version word of the run's temporary memory.
  uint32_t tempVersionWordXor = 0;
  // The access-check call (counted from 0, reads and writes together) that ends the job.
  int32_t failAccessCheckCall = -1;
  // The Malloc call (counted from 0) that returns null.
  int32_t failMallocCall = -1;
  // Whether Malloc returns null for a size of 0 (allowed for an empty container).
  bool nullForEmptyMalloc = true;
  // The byte every block is filled with before the module sees it.
  uint8_t mallocFill = 0xCD;
  // Larger requests fail (return null), as a real host's would.
  int64_t mallocLimit = int64_t{1} << 30;
  // The rounding direction (FE_TONEAREST, FE_UPWARD, ...) the run's thread uses.
  int roundingMode = FE_TONEAREST;
  // This run's solver; when empty, the host's.
  Solver solver;
  // Whether the working mesh handed to the solver is copied into the result.
  bool recordSolverCall = true;
  // The four further entry arguments, which the module must ignore.
  void* entryPointers[3] = {nullptr, nullptr, nullptr};
  int32_t entryInteger = 0;
};

struct AccessCheckCall {
  HostFunction function;  // CheckWrite or CheckRead
  AtomicSafetyHandle handle;  // the copy the module passed
  const void* address;        // where that copy was
};

struct MallocCall {
  int64_t size;
  int32_t alignment;
  int32_t allocatorLabel;
  void* result;
};

struct TempHandleCall {
  bool passedZeroed;  // the handle the module passed was all zero
  AtomicSafetyHandle filled;
};

struct LogCall {
  const void* context;
  int32_t severity;
  std::string text;
  int64_t zero;
  int32_t zeroInt;
  uint16_t lengthField;  // the 16-bit field right before the text
};

struct SolverCall {
  SolverArguments arguments;
  std::vector<Point2> workingVertices;     // the first workingVertexCount positions
  std::vector<int32_t> workingTriangles;   // the first workingTriangleCount indices
  int32_t resultCode = 0;                  // what the solver returned to the module
};

// A Malloc request the host refused for its size: above RunOptions::mallocLimit, or more than
// the system could give.
struct RefusedMalloc {
  int64_t size = 0;
  int64_t limit = 0;  // the run's mallocLimit
};

struct RunResult {
  bool aborted = false;  // the job ended through pelko_abort or a failed access check
  std::string exceptionType;
  std::string message;
  std::vector<BoneWeightRecord> weights;  // the output array after the run
  std::vector<HostFunction> trace;        // every host call, in order
  std::vector<AccessCheckCall> accessChecks;
  std::vector<MallocCall> mallocs;
  std::vector<TempHandleCall> tempHandles;
  std::vector<LogCall> logs;
  std::vector<SolverCall> solverCalls;
  // The first request refused for its size; the module then ends the job with
  // System.ArgumentNullException, whose text does not say why.
  std::optional<RefusedMalloc> refusedMalloc;
  bool floatingPointStatePreserved = true;  // rounding direction and masks as before the run

  std::vector<std::string> LogTexts() const;
};

// A job laid out as the host lays it out for a run: copies of the arrays, the output array
// filled with 0x5A bytes (which no default record matches, so initialisation shows), a version
// word per array and the record pointing at all of them. Each array's handle has the version
// 0x10000 x (array + 1), bits 0 to 2 clear, and the third value 0xA0000000 + array, in record
// order. A caller may change any word or field before running the record.
struct JobLayout {
  std::vector<Point2> vertices;
  std::vector<int32_t> indices;
  std::vector<Point2> controlPoints;
  std::vector<BoneEdge> bones;
  std::vector<uint8_t> auxiliaryData;
  std::vector<BoneWeightRecord> weights;
  uint8_t reservedStorage[8] = {};
  std::array<uint32_t, jobArrayCount> versionWords{};
  WeightGenerationJob record{};

  HostArray& Array(JobArray array);
};

// `versionWordXor` is XOR-ed into each array's version word (see RunOptions).
std::unique_ptr<JobLayout> LayOutJob(const JobInput& job,
                                     const std::array<uint32_t, jobArrayCount>& versionWordXor = {});

// Relative paths are taken from the current folder when the Host is made, and kept absolute from
// then on, so a later change of folder cannot make the host load other files.
struct HostOptions {
  // The module file; empty with LinkedModuleExports().
  std::string modulePath;
  // Folders searched for "#dllimport:LIB|FUNC" libraries, in order.
  std::vector<std::string> librarySearchPath;
  // Functions installed by the embedder, by full resolver name; they take precedence.
  std::map<std::string, void*> overrides;
  // Names the resolver answers with null.
  std::set<std::string> unresolved;
  // The solver for runs that bring none; when empty, the library's Tesk.
  Solver solver;
};

class Host {
 public:
  // Loads the module file. Throws std::runtime_error when it or an export cannot be found.
  explicit Host(HostOptions options);
  // Uses a module whose exports are already at hand.
  Host(ModuleExports exports, HostOptions options);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Calls pelko.initialize (or pelko.initialize.externals) with this host's resolver. Returns the
  // names the resolver answered with null during this bind, in the order asked (none when every
  // name was found). A module bound with a name missing still binds, but its job ends at once
  // with System.EntryPointNotFoundException before it touches the records, so an embedder should
  // not run it.
  std::vector<std::string> Bind();
  std::vector<std::string> BindExternals();
  void InitializeStatics();
  // The names the resolver was asked for, over all binds.
  const std::vector<std::string>& ResolvedNames() const { return resolvedNames_; }
  // What the resolver answered for a name (after a bind), or null.
  void* Resolve(const std::string& name);

  // Lays out the job's record and runs it; the result holds the output array after the run.
  RunResult Run(const JobInput& job, const RunOptions& options = {});

  // Runs the job entry on a record laid out by the caller (its weights stay where they are).
  RunResult RunRecord(WeightGenerationJob& record, const RunOptions& options = {});

  // Runs `body` as if it were a job: the host functions it reaches (through module code linked
  // into this binary) act for this run, and an ended job returns here. For tests of single stages.
  RunResult RunFunction(const std::function<void()>& body, const RunOptions& options = {});

  const ModuleExports& Exports() const { return exports_; }

 private:
  friend struct HostAccess;
  std::vector<std::string> BindWith(void (*initialize)(ResolverFunction));
  void RunInside(RunResult& result, const RunOptions& options, const std::function<void()>& body);

  HostOptions options_;
  ModuleExports exports_;
  void* moduleHandle_ = nullptr;
  std::vector<void*> libraryHandles_;
  SolverFunction librarySolver_ = nullptr;
  std::vector<std::string> resolvedNames_;
  std::vector<std::string> unresolvedNames_;  // of the bind under way
};

// The job's arrays where the caller keeps them, for a run that copies nothing: the module reads
// the inputs in place and writes the `weightCount` output records straight into `weights`.
struct JobArrays {
  const Point2* vertices = nullptr;
  int32_t vertexCount = 0;
  const int32_t* indices = nullptr;
  int32_t indexCount = 0;
  const Point2* controlPoints = nullptr;
  int32_t controlPointCount = 0;
  const BoneEdge* bones = nullptr;
  int32_t boneCount = 0;
  BoneWeightRecord* weights = nullptr;
  int32_t weightCount = 0;
  int32_t solverOption = 0;
  int32_t samplesPerBone = 1;
  int32_t suppressInternalError = 0;
};

// The arrays of `job`, where it keeps them, with `weightCount` output records at `weights`.
JobArrays ArraysOf(const JobInput& job, BoneWeightRecord* weights, int32_t weightCount);

// A job record over the caller's arrays, with the version words its handles point at (the same
// handles as JobLayout's). It points into itself, so it stays where it was laid out.
struct JobRecord {
  uint8_t reservedStorage[8] = {};
  std::array<uint32_t, jobArrayCount> versionWords{};
  WeightGenerationJob record{};

  JobRecord() = default;
  JobRecord(const JobRecord&) = delete;
  JobRecord& operator=(const JobRecord&) = delete;
};

// Lays out `layout`'s record over `arrays`; Host::RunRecord then runs it. The arrays must outlive
// the run.
void LayOutJobRecord(const JobArrays& arrays, JobRecord& layout);

// The default record: all weight on bone 0.
BoneWeightRecord DefaultRecord();
bool IsDefaultRecord(const BoneWeightRecord& record);

}  // namespace bbw::host
