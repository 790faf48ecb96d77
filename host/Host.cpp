#include "host/Host.h"

#include <dlfcn.h>
#include <xmmintrin.h>

#include <cctype>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <stdexcept>

namespace bbw::host {

namespace {

// Thrown by the host functions that end a job; caught by Run. It unwinds through the module's
// frames, which carry unwind tables and hold nothing that needs cleaning up.
struct JobEnded {};

constexpr uint32_t tempMemoryVersion = 0x00007000u;

// Everything one run owns. It lives in Run's frame; the host functions find it through the
// thread-local below, so concurrent runs on other threads never see each other's state.
struct RunState {
  const Host* host = nullptr;
  SolverFunction librarySolver = nullptr;
  const Solver* hostSolver = nullptr;
  const RunOptions* options = nullptr;
  RunResult* result = nullptr;
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  uint32_t tempVersionWord = 0;
  int32_t accessCheckCalls = 0;
  int32_t mallocCalls = 0;
  int32_t tempHandleCalls = 0;
};

thread_local RunState* currentRun = nullptr;
thread_local Host* bindingHost = nullptr;

RunState& CurrentRun(const char* function) {
  if (!currentRun) {
    std::fprintf(stderr, "bbwjob host: %s called outside a run\n", function);
    std::abort();
  }
  return *currentRun;
}

[[noreturn]] void EndJob(RunState& run, const char* exceptionType, const char* message) {
  run.result->aborted = true;
  run.result->exceptionType = exceptionType ? exceptionType : "";
  run.result->message = message ? message : "";
  throw JobEnded{};
}

extern "C" void HostPelkoAbort(const char* exceptionType, const char* message) {
  RunState& run = CurrentRun("pelko_abort");
  run.result->trace.push_back(HostFunction::Abort);
  EndJob(run, exceptionType, message);
}

void AccessCheck(HostFunction function, AtomicSafetyHandle* handle) {
  RunState& run = CurrentRun(HostFunctionName(function));
  run.result->trace.push_back(function);
  run.result->accessChecks.push_back({function, *handle, handle});
  if (run.accessCheckCalls++ == run.options->failAccessCheckCall) {
    EndJob(run, "System.InvalidOperationException",
           "The safety handle of this container is no longer valid.");
  }
}

extern "C" void HostCheckWrite(AtomicSafetyHandle* handle) {
  AccessCheck(HostFunction::CheckWrite, handle);
}

extern "C" void HostCheckRead(AtomicSafetyHandle* handle) {
  AccessCheck(HostFunction::CheckRead, handle);
}

extern "C" void* HostMalloc(int64_t size, int32_t alignment, int32_t allocatorLabel) {
  RunState& run = CurrentRun("UnsafeUtility::Malloc");
  run.result->trace.push_back(HostFunction::Malloc);
  const RunOptions& options = *run.options;
  void* block = nullptr;
  const bool fail = run.mallocCalls++ == options.failMallocCall;
  if (!fail && size >= 0 && size <= options.mallocLimit && alignment <= 16 &&
      !(size == 0 && options.nullForEmptyMalloc)) {
    // new[] aligns to 16, which covers every alignment the module asks for.
    std::unique_ptr<uint8_t[]> owned(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (owned) {
      std::memset(owned.get(), options.mallocFill, size == 0 ? 1 : size);
      block = owned.get();
      run.blocks.push_back(std::move(owned));
    }
  }
  run.result->mallocs.push_back({size, alignment, allocatorLabel, block});
  return block;
}

extern "C" void HostGetTempMemoryHandle(AtomicSafetyHandle* handle) {
  RunState& run = CurrentRun("AtomicSafetyHandle::GetTempMemoryHandle_Injected");
  run.result->trace.push_back(HostFunction::GetTempMemoryHandle);
  const bool zeroed = handle->versionNode == nullptr && handle->version == 0 &&
                      handle->thirdValue == 0;
  handle->versionNode = &run.tempVersionWord;
  handle->version = tempMemoryVersion;
  handle->thirdValue = 0x7E000000u + static_cast<uint32_t>(run.tempHandleCalls++);
  run.result->tempHandles.push_back({zeroed, *handle});
}

extern "C" void HostLog(const void* context, int32_t severity, const char* text, int64_t zero,
                        int32_t zeroInt) {
  RunState& run = CurrentRun("PelkoCompilerService::Log");
  run.result->trace.push_back(HostFunction::Log);
  LogCall call{context, severity, text ? text : "", zero, zeroInt, 0};
  // The module hands over the first storage byte of its message record; the record's 16-bit
  // length field sits right before it.
  if (text) std::memcpy(&call.lengthField, text - sizeof(uint16_t), sizeof(uint16_t));
  run.result->logs.push_back(std::move(call));
}

extern "C" int32_t HostGetIsExecutingJob() {
  RunState& run = CurrentRun("JobsUtility::get_IsExecutingJob");
  run.result->trace.push_back(HostFunction::GetIsExecutingJob);
  return 1;
}

extern "C" void HostCreateInjected(AtomicSafetyHandle* handle) {
  RunState& run = CurrentRun("AtomicSafetyHandle::Create_Injected");
  run.result->trace.push_back(HostFunction::CreateInjected);
  if (handle) *handle = AtomicSafetyHandle{&run.tempVersionWord, tempMemoryVersion, 0};
}

extern "C" int32_t HostSolver(int32_t solverOption, const Point2* workingVertices,
                              int32_t workingVertexCount, int32_t vertexCount,
                              const int32_t* workingTriangles, int32_t workingTriangleCount,
                              const Point2* controlPoints, int32_t controlPointCount,
                              const BoneEdge* bones, int32_t boneCount, const void* auxiliaryData,
                              int32_t auxiliaryDataCount, BoneWeightRecord* weights) {
  RunState& run = CurrentRun("Tesk");
  run.result->trace.push_back(HostFunction::Solver);
  const SolverArguments arguments{solverOption,       workingVertices,  workingVertexCount,
                                  vertexCount,        workingTriangles, workingTriangleCount,
                                  controlPoints,      controlPointCount, bones,
                                  boneCount,          auxiliaryData,    auxiliaryDataCount,
                                  weights};
  if (run.options->recordSolverCall) {
    SolverCall call{arguments, {}, {}};
    if (workingVertices && workingVertexCount > 0)
      call.workingVertices.assign(workingVertices, workingVertices + workingVertexCount);
    if (workingTriangles && workingTriangleCount > 0)
      call.workingTriangles.assign(workingTriangles, workingTriangles + workingTriangleCount);
    run.result->solverCalls.push_back(std::move(call));
  }
  if (run.options->solver) return run.options->solver(arguments);
  if (run.hostSolver && *run.hostSolver) return (*run.hostSolver)(arguments);
  return run.librarySolver(solverOption, workingVertices, workingVertexCount, vertexCount,
                           workingTriangles, workingTriangleCount, controlPoints,
                           controlPointCount, bones, boneCount, auxiliaryData, auxiliaryDataCount,
                           weights);
}

// The MXCSR bits a run must leave as it found them: the rounding direction and the exception
// masks (the sticky status flags may change).
uint32_t FloatingPointControl() { return _mm_getcsr() & ~0x3Fu; }

}  // namespace

// Gives the resolver, a plain function, access to the binding host's private state.
struct HostAccess {
  static void* Resolve(const char* name);
};

const char* HostFunctionName(HostFunction function) {
  switch (function) {
    case HostFunction::Abort: return "pelko_abort";
    case HostFunction::CheckWrite: return "AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected";
    case HostFunction::Solver: return "Tesk";
    case HostFunction::Malloc: return "UnsafeUtility::Malloc";
    case HostFunction::GetIsExecutingJob: return "JobsUtility::get_IsExecutingJob";
    case HostFunction::CreateInjected: return "AtomicSafetyHandle::Create_Injected";
    case HostFunction::GetTempMemoryHandle: return "AtomicSafetyHandle::GetTempMemoryHandle_Injected";
    case HostFunction::CheckRead: return "AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected";
    case HostFunction::Log: return "PelkoCompilerService::Log";
  }
  return "?";
}

std::vector<std::string> RunResult::LogTexts() const {
  std::vector<std::string> texts;
  for (const LogCall& call : logs) texts.push_back(call.text);
  return texts;
}

BoneWeightRecord DefaultRecord() { return BoneWeightRecord{{1.0f, 0.0f, 0.0f, 0.0f}, {0, 0, 0, 0}}; }

bool IsDefaultRecord(const BoneWeightRecord& record) {
  const BoneWeightRecord expected = DefaultRecord();
  return std::memcmp(&record, &expected, sizeof(record)) == 0;
}

namespace {

template <typename Function>
Function LoadExport(void* handle, const char* name, const std::string& path) {
  void* address = dlsym(handle, name);
  if (!address) throw std::runtime_error(path + ": export '" + name + "' not found");
  return reinterpret_cast<Function>(address);
}

// The host functions by the names the module asks for.
void* HostFunctionAddress(const std::string& name) {
  static const std::map<std::string, void*> functions = {
      {"pelko_abort", reinterpret_cast<void*>(&HostPelkoAbort)},
      {"Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected",
       reinterpret_cast<void*>(&HostCheckWrite)},
      {"Nelvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc",
       reinterpret_cast<void*>(&HostMalloc)},
      {"Nelvo.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob",
       reinterpret_cast<void*>(&HostGetIsExecutingJob)},
      {"Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::Create_Injected",
       reinterpret_cast<void*>(&HostCreateInjected)},
      {"Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::GetTempMemoryHandle_Injected",
       reinterpret_cast<void*>(&HostGetTempMemoryHandle)},
      {"Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected",
       reinterpret_cast<void*>(&HostCheckRead)},
      {"Nelvo.Pelko.LowLevel.PelkoCompilerService::Log", reinterpret_cast<void*>(&HostLog)},
  };
  const auto found = functions.find(name);
  return found == functions.end() ? nullptr : found->second;
}

const std::string solverName = "#dllimport:Vorlund|Tesk";

}  // namespace

Host::Host(HostOptions options) : options_(std::move(options)) {
  moduleHandle_ = dlopen(options_.modulePath.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!moduleHandle_) {
    const char* error = dlerror();
    throw std::runtime_error("cannot load module " + options_.modulePath + ": " +
                             (error ? error : "unknown error"));
  }
  using Initialize = void (*)(ResolverFunction);
  exports_.initialize = LoadExport<Initialize>(moduleHandle_, "pelko.initialize", options_.modulePath);
  exports_.initializeExternals =
      LoadExport<Initialize>(moduleHandle_, "pelko.initialize.externals", options_.modulePath);
  exports_.initializeStatics =
      LoadExport<void (*)()>(moduleHandle_, "pelko.initialize.statics", options_.modulePath);
  exports_.entry = LoadExport<decltype(exports_.entry)>(moduleHandle_, "9C987EFE5F9A4A52",
                                                        options_.modulePath);
}

Host::Host(ModuleExports exports, HostOptions options)
    : options_(std::move(options)), exports_(exports) {}

Host::~Host() {
  for (void* library : libraryHandles_) dlclose(library);
  if (moduleHandle_) dlclose(moduleHandle_);
}

// "#dllimport:LIB|FUNC" loads libLIB.so (LIB in lower case) from the search path. LIB comes from
// the module, but it still only names a file inside the search folders: anything other than
// letters, digits and underscores is refused, so no name can reach another folder.
void* Host::Resolve(const std::string& name) {
  if (options_.unresolved.count(name)) return nullptr;
  const auto overridden = options_.overrides.find(name);
  if (overridden != options_.overrides.end()) {
    if (name == solverName) librarySolver_ = reinterpret_cast<SolverFunction>(overridden->second);
    return name == solverName ? reinterpret_cast<void*>(&HostSolver) : overridden->second;
  }
  if (void* function = HostFunctionAddress(name)) return function;

  const std::string prefix = "#dllimport:";
  if (name.compare(0, prefix.size(), prefix) != 0) return nullptr;
  const size_t bar = name.find('|', prefix.size());
  if (bar == std::string::npos) return nullptr;
  std::string library = name.substr(prefix.size(), bar - prefix.size());
  const std::string function = name.substr(bar + 1);
  if (library.empty() || function.empty()) return nullptr;
  for (char& c : library) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return nullptr;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  void* address = nullptr;
  for (const std::string& folder : options_.librarySearchPath) {
    const std::string path = folder + "/lib" + library + ".so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) continue;
    address = dlsym(handle, function.c_str());
    if (address) {
      libraryHandles_.push_back(handle);
      break;
    }
    dlclose(handle);
  }

  if (name == solverName) {
    // The solver goes through the host so that each run can record what it received and use a
    // solver of its own; with a host-wide solver installed, no library is needed.
    librarySolver_ = reinterpret_cast<SolverFunction>(address);
    return (address || options_.solver) ? reinterpret_cast<void*>(&HostSolver) : nullptr;
  }
  return address;
}

void* HostAccess::Resolve(const char* name) {
  Host* host = bindingHost;
  if (!host || !name) return nullptr;
  host->resolvedNames_.push_back(name);
  return host->Resolve(name);
}

void Host::BindWith(void (*initialize)(ResolverFunction)) {
  bindingHost = this;
  initialize(&HostAccess::Resolve);
  bindingHost = nullptr;
}

void Host::Bind() { BindWith(exports_.initialize); }

void Host::BindExternals() { BindWith(exports_.initializeExternals); }

void Host::InitializeStatics() { exports_.initializeStatics(); }

namespace {

// The storage of one job array, with its version word and handle.
struct ArrayLayout {
  void* data;
  int32_t length;
};

void LayOutArray(HostArray& array, ArrayLayout layout, uint32_t* versionWord, int index,
                 uint32_t wordXor) {
  std::memset(&array, 0, sizeof(array));
  array.data = layout.data;
  array.length = layout.length;
  // Distinct versions and third values per array, with bits 0 to 2 clear so that flipping any of
  // them in the word is visible to a test.
  const uint32_t version = 0x00010000u * static_cast<uint32_t>(index + 1);
  *versionWord = version ^ wordXor;
  array.safety.versionNode = versionWord;
  array.safety.version = version;
  array.safety.thirdValue = 0xA0000000u + static_cast<uint32_t>(index);
}

}  // namespace

RunResult Host::Run(const JobInput& job, const RunOptions& options) {
  RunResult result;

  // Copies that the module may read, and the output array.
  std::vector<Point2> vertices = job.vertices;
  std::vector<int32_t> indices = job.indices;
  std::vector<Point2> controlPoints = job.controlPoints;
  std::vector<BoneEdge> bones = job.bones;
  std::vector<uint8_t> auxiliaryData = job.auxiliaryData;
  const int32_t weightCount =
      job.weightCount.value_or(static_cast<int32_t>(job.vertices.size()));
  // Filled with a pattern that no default record matches, so initialisation shows.
  std::vector<BoneWeightRecord> weights(weightCount > 0 ? weightCount : 0);
  std::memset(weights.data(), 0x5A, weights.size() * sizeof(BoneWeightRecord));
  uint8_t reservedStorage[8] = {};

  auto length = [&](JobArray array, size_t size) {
    const auto& override = job.lengthOverride[static_cast<int>(array)];
    return override ? *override : static_cast<int32_t>(size);
  };
  const ArrayLayout layouts[jobArrayCount] = {
      {weights.data(), length(JobArray::Weights, weights.size())},
      {vertices.data(), length(JobArray::Vertices, vertices.size())},
      {indices.data(), length(JobArray::Indices, indices.size())},
      {reservedStorage, length(JobArray::ReservedArray, 0)},
      {controlPoints.data(), length(JobArray::ControlPoints, controlPoints.size())},
      {bones.data(), length(JobArray::Bones, bones.size())},
      {auxiliaryData.data(), length(JobArray::AuxiliaryData, auxiliaryData.size())},
  };

  WeightGenerationJob record;
  std::memset(&record, 0, sizeof(record));
  record.solverOption = job.solverOption;
  record.samplesPerBone = job.samplesPerBone;
  record.suppressInternalError = job.suppressInternalError;
  uint32_t versionWords[jobArrayCount];
  HostArray* arrays[jobArrayCount] = {&record.weights,       &record.vertices, &record.indices,
                                      &record.reservedArray, &record.controlPoints,
                                      &record.bones,         &record.auxiliaryData};
  for (int i = 0; i < jobArrayCount; ++i)
    LayOutArray(*arrays[i], layouts[i], &versionWords[i], i, options.versionWordXor[i]);

  RunInside(result, options, [&] {
    exports_.entry(&record, options.entryPointers[0], options.entryPointers[1],
                   options.entryPointers[2], options.entryInteger);
  });
  result.weights = weights;
  return result;
}

RunResult Host::RunFunction(const std::function<void()>& body, const RunOptions& options) {
  RunResult result;
  RunInside(result, options, body);
  return result;
}

void Host::RunInside(RunResult& result, const RunOptions& options,
                     const std::function<void()>& body) {
  RunState run;
  run.host = this;
  run.librarySolver = librarySolver_;
  run.hostSolver = &options_.solver;
  run.options = &options;
  run.result = &result;
  run.tempVersionWord = tempMemoryVersion ^ options.tempVersionWordXor;

  // Restores the thread's run and rounding direction however the body ends.
  struct Scope {
    RunState* outer = currentRun;
    int rounding = std::fegetround();
    ~Scope() {
      std::fesetround(rounding);
      currentRun = outer;
    }
  } scope;
  currentRun = &run;
  std::fesetround(options.roundingMode);
  const uint32_t controlBefore = FloatingPointControl();
  try {
    body();
  } catch (const JobEnded&) {
  }
  result.floatingPointStatePreserved = FloatingPointControl() == controlBefore;
}

}  // namespace bbw::host
