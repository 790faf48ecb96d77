/*
 * Runs a job module on the calling thread and records what it asks of its surroundings. The
 * constructor obtains the module's exports. Bind and BindExternals then hand the module a
 * resolver, which turns each requested name into a host function, an override or a library export.
 * Run lays out the input and goes through RunRecord, RunFunction and RunInside to the entry
 * export. RunInside publishes a RunState through a thread-local, and the host functions read
 * options and append to the result there. Bind before a run that needs the library solver, since
 * resolving its name is what stores the address each run copies.
 */
#include "host/Host.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <xmmintrin.h>

#include <cctype>
#include <cfenv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <stdexcept>
#include <utility>

namespace bbw::host {

namespace {

// Thrown by the host functions that end a job; caught by Run. It unwinds through the module's
// frames, which carry unwind tables and hold nothing that needs cleaning up.
struct JobEnded {};

// Version written into the handles of HostGetTempMemoryHandle and HostCreateInjected. The word
// those handles point at is this value XORed with tempVersionWordXor, so the two agree only when
// that option is 0.
constexpr uint32_t tempMemoryVersion = 0x00007000u;

// Everything one run owns. It lives in Run's frame; the host functions find it through the
// thread-local below, so concurrent runs on other threads never see each other's state.
struct RunState {
  const Host* host = nullptr;
  // Used by HostSolver only when neither the run nor the host has a solver of its own. It is null
  // if binding found no library.
  SolverFunction librarySolver = nullptr;
  const Solver* hostSolver = nullptr;
  const RunOptions* options = nullptr;
  RunResult* result = nullptr;
  // Owns the memory HostMalloc returned. It is freed when the run ends, so the block addresses
  // kept in RunResult::mallocs only identify blocks afterwards and must not be read through.
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  // Handles given out during the run point at this word, so they must not be followed once
  // RunInside has returned.
  uint32_t tempVersionWord = 0;
  // The three counters start at 0 and are compared or used before they are incremented, so options
  // and derived values number the first call 0.
  int32_t accessCheckCalls = 0;
  int32_t mallocCalls = 0;
  int32_t tempHandleCalls = 0;
};

// Null whenever no run is active on this thread. Nested runs put the outer one back when they
// finish.
thread_local RunState* currentRun = nullptr;
// The module calls the resolver with a name and nothing else, so the host being bound has to be
// found through this pointer. It is set only while BindWith runs.
thread_local Host* bindingHost = nullptr;

// Outside a run there is no result to record into and no RunInside frame to catch JobEnded, so the
// process ends here instead of throwing.
RunState& CurrentRun(const char* function) {
  if (!currentRun) {
    std::fprintf(stderr, "bbwjob host: %s called outside a run\n", function);
    std::abort();
  }
  return *currentRun;
}

// Fills in the result before throwing, because JobEnded carries no data and RunInside merely
// swallows it. Null strings are stored as empty ones.
[[noreturn]] void EndJob(RunState& run, const char* exceptionType, const char* message) {
  run.result->aborted = true;
  run.result->exceptionType = exceptionType ? exceptionType : "";
  run.result->message = message ? message : "";
  throw JobEnded{};
}

// The trace entry has to come first, since EndJob does not return.
extern "C" void HostPelkoAbort(const char* exceptionType, const char* message) {
  RunState& run = CurrentRun("pelko_abort");
  run.result->trace.push_back(HostFunction::Abort);
  EndJob(run, exceptionType, message);
}

// Read and write checks share one counter. With failAccessCheckCall at 2, two checks pass and the
// third ends the job, whichever kinds they are. The failing check is recorded before the throw, so
// it still shows in the trace.
void AccessCheck(HostFunction function, AtomicSafetyHandle* handle) {
  RunState& run = CurrentRun(HostFunctionName(function));
  run.result->trace.push_back(function);
  // Keeps a copy of the handle as it was at this moment, along with its address. The handle is
  // dereferenced, so it must not be null.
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

// Returns null for the call number picked by failMallocCall, for a size that is negative or above
// the limit, for an alignment above 16, for an empty request under nullForEmptyMalloc, and when
// the heap has no room. Each request is recorded, with a null block if it failed.
extern "C" void* HostMalloc(int64_t size, int32_t alignment, int32_t allocatorLabel) {
  RunState& run = CurrentRun("UnsafeUtility::Malloc");
  run.result->trace.push_back(HostFunction::Malloc);
  const RunOptions& options = *run.options;
  void* block = nullptr;
  // The counter advances on each request, refused ones included, so failMallocCall counts requests
  // and not successes.
  const bool fail = run.mallocCalls++ == options.failMallocCall;
  // Only this test and a failed new count as a refusal for size. With a limit of 100, a request
  // for 200 is reported as {200, 100}, while a request for -1 returns null without being reported.
  bool refusedForSize = size > options.mallocLimit;
  if (!fail && size >= 0 && size <= options.mallocLimit && alignment <= 16 &&
      !(size == 0 && options.nullForEmptyMalloc)) {
    // new[] aligns to 16, which covers every alignment the module asks for.
    std::unique_ptr<uint8_t[]> owned(new (std::nothrow) uint8_t[size == 0 ? 1 : size]);
    if (owned) {
      // An empty request gets one real byte, so its pointer is distinct and non-null. The fill
      // gives memory the module never writes a known content.
      std::memset(owned.get(), options.mallocFill, size == 0 ? 1 : size);
      block = owned.get();
      // Moving the owner leaves the bytes where they are, so block stays valid here and when the
      // vector grows.
      run.blocks.push_back(std::move(owned));
    } else {
      refusedForSize = true;
    }
  }
  // Keeps the first refusal only. A failure forced by failMallocCall is left out even if the size
  // was also over the limit.
  if (!fail && refusedForSize && !run.result->refusedMalloc)
    run.result->refusedMalloc = RefusedMalloc{size, options.mallocLimit};
  run.result->mallocs.push_back({size, alignment, allocatorLabel, block});
  return block;
}

extern "C" void HostGetTempMemoryHandle(AtomicSafetyHandle* handle) {
  RunState& run = CurrentRun("AtomicSafetyHandle::GetTempMemoryHandle_Injected");
  run.result->trace.push_back(HostFunction::GetTempMemoryHandle);
  // Has to be sampled before the writes below, as it tells whether the module passed in a cleared
  // handle.
  const bool zeroed = handle->versionNode == nullptr && handle->version == 0 &&
                      handle->thirdValue == 0;
  handle->versionNode = &run.tempVersionWord;
  handle->version = tempMemoryVersion;
  // Gives each handle of a run its own value: the first call gets 0x7E000000, the third
  // 0x7E000002.
  handle->thirdValue = 0x7E000000u + static_cast<uint32_t>(run.tempHandleCalls++);
  run.result->tempHandles.push_back({zeroed, *handle});
}

extern "C" void HostLog(const void* context, int32_t severity, const char* text, int64_t zero,
                        int32_t zeroInt) {
  RunState& run = CurrentRun("PelkoCompilerService::Log");
  run.result->trace.push_back(HostFunction::Log);
  // A null text is logged as an empty one and leaves lengthField at 0, because there is no storage
  // before it to read.
  LogCall call{context, severity, text ? text : "", zero, zeroInt, 0};
  // The module hands over the first storage byte of its message record; the record's 16-bit
  // length field sits right before it.
  if (text) std::memcpy(&call.lengthField, text - sizeof(uint16_t), sizeof(uint16_t));
  run.result->logs.push_back(std::move(call));
}

extern "C" int32_t HostGetIsExecutingJob() {
  RunState& run = CurrentRun("JobsUtility::get_IsExecutingJob");
  run.result->trace.push_back(HostFunction::GetIsExecutingJob);
  // The host functions only work inside a run, so the answer is a constant yes.
  return 1;
}

extern "C" void HostCreateInjected(AtomicSafetyHandle* handle) {
  RunState& run = CurrentRun("AtomicSafetyHandle::Create_Injected");
  run.result->trace.push_back(HostFunction::CreateInjected);
  // Shares the version word of the temp handles, so tempVersionWordXor shows in these handles too.
  // The third value stays 0, unlike the numbered ones of HostGetTempMemoryHandle.
  if (handle) *handle = AtomicSafetyHandle{&run.tempVersionWord, tempMemoryVersion, 0};
}

// Receives the module's solver calls, records them if asked, and passes the arguments on
// unchanged. The run's own solver comes first, then the host-wide one, then the library's.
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
  const bool record = run.options->recordSolverCall;
  if (record) {
    // The input arrays are copied before the solver is called, so the record shows what was passed
    // in even if the memory changes later.
    SolverCall call{arguments, {}, {}, 0};
    // A null pointer or a count of 0 or less leaves the copy empty instead of forming an invalid
    // range.
    if (workingVertices && workingVertexCount > 0)
      call.workingVertices.assign(workingVertices, workingVertices + workingVertexCount);
    if (workingTriangles && workingTriangleCount > 0)
      call.workingTriangles.assign(workingTriangles, workingTriangles + workingTriangleCount);
    run.result->solverCalls.push_back(std::move(call));
  }
  // An index stays valid if solverCalls grows while the solver runs, where a reference could
  // dangle. It is 0 and unused when nothing is recorded.
  const size_t callIndex = record ? run.result->solverCalls.size() - 1 : 0;
  int32_t code = 0;
  if (run.options->solver) {
    code = run.options->solver(arguments);
  } else if (run.hostSolver && *run.hostSolver) {
    code = (*run.hostSolver)(arguments);
  } else {
    // Reached only without a run or host solver, so the address stored by Resolve must be non-null
    // here.
    code = run.librarySolver(solverOption, workingVertices, workingVertexCount, vertexCount,
                             workingTriangles, workingTriangleCount, controlPoints,
                             controlPointCount, bones, boneCount, auxiliaryData,
                             auxiliaryDataCount, weights);
  }
  if (record) run.result->solverCalls[callIndex].resultCode = code;
  return code;
}

// The MXCSR bits a run must leave as it found them: the rounding direction and the exception
// masks (the sticky status flags may change).
uint32_t FloatingPointControl() { return _mm_getcsr() & ~0x3Fu; }

}  // namespace

// Gives the resolver, a plain function, access to the binding host's private state.
struct HostAccess {
  static void* Resolve(const char* name);
};

// Gives short names for messages. The module asks by the longer names in HostFunctionAddress, so a
// new host function needs an entry in both.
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
  // Reached only for a value that matches no enumerator, such as one cast from an integer.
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
  // Compares bytes, not numbers: a record holding -0.0f where the default has 0.0f is not a
  // default record, although == would call the two floats equal.
  return std::memcmp(&record, &expected, sizeof(record)) == 0;
}

namespace {

// The platform's loader: LoadLibraryA/GetProcAddress on Windows, dlopen/dlsym elsewhere.
#if defined(_WIN32)
void* OpenLibrary(const std::string& path) {
  // Resolve joins folder and file with a forward slash, while LoadLibrary expects backslashes in a
  // path. The change is made on a copy.
  std::string windowsPath = path;
  for (char& c : windowsPath)
    if (c == '/') c = '\\';
  return reinterpret_cast<void*>(LoadLibraryA(windowsPath.c_str()));
}
void* LibraryFunction(void* library, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}
void CloseLibrary(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }
std::string LoaderError() { return "error " + std::to_string(GetLastError()); }
// The file that holds the outside module LIB (already in lower case).
std::string LibraryFileName(const std::string& library) { return library + ".dll"; }
#else
// RTLD_NOW makes an unresolved symbol fail the load here instead of in the middle of a job, and
// RTLD_LOCAL keeps the library's symbols from satisfying those of libraries loaded later.
void* OpenLibrary(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* LibraryFunction(void* library, const char* name) { return dlsym(library, name); }
void CloseLibrary(void* library) { dlclose(library); }
std::string LoaderError() {
  // dlerror clears the error as it returns it, so it is called once and the pointer kept. It gives
  // null when no error is pending.
  const char* error = dlerror();
  return error ? error : "unknown error";
}
std::string LibraryFileName(const std::string& library) { return "lib" + library + ".so"; }
#endif

// Turns an absent export into an exception, so the caller never holds a null function pointer. The
// Function type is taken on trust and must match the export's real signature.
template <typename Function>
Function LoadExport(void* handle, const char* name, const std::string& path) {
  void* address = LibraryFunction(handle, name);
  if (!address) throw std::runtime_error(path + ": export '" + name + "' not found");
  return reinterpret_cast<Function>(address);
}

// The host functions by the names the module asks for.
void* HostFunctionAddress(const std::string& name) {
  // Built once, on first use; the language makes that initialization thread-safe. Names must match
  // exactly, including case.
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

// Resolve compares the whole name with this one to route the solver through HostSolver. The
// library part is lowered before loading, so the file looked for is libvorlund.so or vorlund.dll.
const std::string solverName = "#dllimport:Vorlund|Tesk";

// A relative path taken from the current folder now. The loader would otherwise resolve it
// against whatever folder is current at each load, and search its own folders for a bare name.
std::string Absolute(const std::string& path) {
  if (path.empty()) return path;
  std::error_code code;
  const std::filesystem::path absolute = std::filesystem::absolute(path, code);
  // If the current folder cannot be determined, the path is kept as given and the loader decides
  // what it means.
  return code ? path : absolute.string();
}

HostOptions WithAbsolutePaths(HostOptions options) {
  options.modulePath = Absolute(options.modulePath);
  for (std::string& folder : options.librarySearchPath) folder = Absolute(folder);
  return options;
}

}  // namespace

Host::Host(HostOptions options) : options_(WithAbsolutePaths(std::move(options))) {
  moduleHandle_ = OpenLibrary(options_.modulePath);
  if (!moduleHandle_)
    throw std::runtime_error("cannot load module " + options_.modulePath + ": " + LoaderError());
  using Initialize = void (*)(ResolverFunction);
  exports_.initialize = LoadExport<Initialize>(moduleHandle_, "pelko.initialize", options_.modulePath);
  exports_.initializeExternals =
      LoadExport<Initialize>(moduleHandle_, "pelko.initialize.externals", options_.modulePath);
  exports_.initializeStatics =
      LoadExport<void (*)()>(moduleHandle_, "pelko.initialize.statics", options_.modulePath);
  // The entry is found by this exact export name; a module without it makes the constructor throw.
  exports_.entry = LoadExport<decltype(exports_.entry)>(moduleHandle_, "9C987EFE5F9A4A52",
                                                        options_.modulePath);
}

// Takes exports the caller already has and opens no module, so the code behind them must stay
// loaded for as long as this host is used.
Host::Host(ModuleExports exports, HostOptions options)
    : options_(WithAbsolutePaths(std::move(options))), exports_(exports) {}

Host::~Host() {
  // A library appears here once for each name resolved from it. The loader counts opens, so each
  // needs its own close. Addresses handed to the module are invalid from here on.
  for (void* library : libraryHandles_) CloseLibrary(library);
  if (moduleHandle_) CloseLibrary(moduleHandle_);
}

// "#dllimport:LIB|FUNC" loads libLIB.so (LIB.dll on Windows; LIB in lower case) from the search
// path. LIB comes from the module, but it still only names a file inside the search folders:
// anything other than letters, digits and underscores is refused, so no name can reach another
// folder.
void* Host::Resolve(const std::string& name) {
  // The order of the tests sets the priority: a name listed as unresolved fails even if it has an
  // override, and an override beats both the host functions and the libraries.
  if (options_.unresolved.count(name)) return nullptr;
  const auto overridden = options_.overrides.find(name);
  if (overridden != options_.overrides.end()) {
    // An overridden solver is kept as the library solver and the module still gets HostSolver, so
    // its calls are recorded like others.
    if (name == solverName) librarySolver_ = reinterpret_cast<SolverFunction>(overridden->second);
    return name == solverName ? reinterpret_cast<void*>(&HostSolver) : overridden->second;
  }
  if (void* function = HostFunctionAddress(name)) return function;

  const std::string prefix = "#dllimport:";
  if (name.compare(0, prefix.size(), prefix) != 0) return nullptr;
  const size_t bar = name.find('|', prefix.size());
  if (bar == std::string::npos) return nullptr;
  // For "#dllimport:Vorlund|Tesk" the prefix takes 11 characters and the bar is at 18, so the
  // library is the 7 characters from 11 and the function starts at 19.
  std::string library = name.substr(prefix.size(), bar - prefix.size());
  const std::string function = name.substr(bar + 1);
  if (library.empty() || function.empty()) return nullptr;
  for (char& c : library) {
    // The casts matter: isalnum and tolower are undefined for negative values, which a plain char
    // can hold.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return nullptr;
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }

  void* address = nullptr;
  // The first folder whose library both opens and exports the function wins. A library without the
  // function does not stop the search.
  for (const std::string& folder : options_.librarySearchPath) {
    const std::string path = folder + "/" + LibraryFileName(library);
    void* handle = OpenLibrary(path);
    if (!handle) continue;
    address = LibraryFunction(handle, function.c_str());
    if (address) {
      // The handle is kept until the host is destroyed, because closing it could unload the code
      // behind address.
      libraryHandles_.push_back(handle);
      break;
    }
    CloseLibrary(handle);
  }

  if (name == solverName) {
    // The solver goes through the host so that each run can record what it received and use a
    // solver of its own; with a host-wide solver installed, no library is needed.
    librarySolver_ = reinterpret_cast<SolverFunction>(address);
    return (address || options_.solver) ? reinterpret_cast<void*>(&HostSolver) : nullptr;
  }
  return address;
}

// Each requested name is noted before it is looked up, so resolvedNames_ lists requests that
// failed as well. A call with no binding in progress on this thread returns null and notes
// nothing.
void* HostAccess::Resolve(const char* name) {
  Host* host = bindingHost;
  if (!host || !name) return nullptr;
  host->resolvedNames_.push_back(name);
  void* address = host->Resolve(name);
  if (!address) host->unresolvedNames_.push_back(name);
  return address;
}

// The returned list covers this call alone, as it is cleared first and moved out at the end. The
// module has to call the resolver on this thread and before initialize returns, since bindingHost
// is thread-local and reset afterwards.
std::vector<std::string> Host::BindWith(void (*initialize)(ResolverFunction)) {
  unresolvedNames_.clear();
  bindingHost = this;
  initialize(&HostAccess::Resolve);
  bindingHost = nullptr;
  return std::move(unresolvedNames_);
}

std::vector<std::string> Host::Bind() { return BindWith(exports_.initialize); }

std::vector<std::string> Host::BindExternals() { return BindWith(exports_.initializeExternals); }

void Host::InitializeStatics() { exports_.initializeStatics(); }

// The table follows the numbering of JobArray, and the storage tables in LayOutJob and
// LayOutJobRecord use the same order. Reordering one without the others would pair arrays with the
// wrong memory.
HostArray& JobLayout::Array(JobArray array) {
  HostArray* arrays[jobArrayCount] = {&record.weights,       &record.vertices, &record.indices,
                                      &record.reservedArray, &record.controlPoints,
                                      &record.bones,         &record.auxiliaryData};
  return *arrays[static_cast<int>(array)];
}

namespace {

// Bits 0 to 2 of every version are clear, so flipping any of them in the word shows.
void SetArrayHandle(HostArray& array, int index, uint32_t& versionWord, uint32_t versionWordXor) {
  // Each array gets a version of its own: index 0 has 0x00010000, index 2 has 0x00030000. An XOR
  // of 1 on index 2 makes the word 0x00030001 while the handle keeps 0x00030000.
  const uint32_t version = 0x00010000u * static_cast<uint32_t>(index + 1);
  versionWord = version ^ versionWordXor;
  // The handle stores the word's address, so the word must stay in place for as long as the record
  // is used.
  array.safety.versionNode = &versionWord;
  array.safety.version = version;
  array.safety.thirdValue = 0xA0000000u + static_cast<uint32_t>(index);
}

}  // namespace

// Builds a record that points into its own layout: the vectors, the version words and the reserved
// storage. That is why the layout lives on the heap and is passed by pointer; a copy's record
// would still point at the original.
std::unique_ptr<JobLayout> LayOutJob(const JobInput& job,
                                     const std::array<uint32_t, jobArrayCount>& versionWordXor) {
  auto layout = std::make_unique<JobLayout>();
  // The inputs are copied, so whatever the module writes stays out of the caller's job.
  layout->vertices = job.vertices;
  layout->indices = job.indices;
  layout->controlPoints = job.controlPoints;
  layout->bones = job.bones;
  layout->auxiliaryData = job.auxiliaryData;
  // Without an explicit count there is one weight record per vertex. A negative count gives an
  // empty array on the next line, not a huge size.
  const int32_t weightCount = job.weightCount.value_or(static_cast<int32_t>(job.vertices.size()));
  layout->weights.resize(weightCount > 0 ? weightCount : 0);
  // An empty vector may have no storage, and memset must never be given a null pointer.
  if (!layout->weights.empty())
    std::memset(layout->weights.data(), 0x5A, layout->weights.size() * sizeof(BoneWeightRecord));

  WeightGenerationJob& record = layout->record;
  std::memset(&record, 0, sizeof(record));
  record.solverOption = job.solverOption;
  record.samplesPerBone = job.samplesPerBone;
  record.suppressInternalError = job.suppressInternalError;

  struct Storage {
    void* data;
    size_t size;
  };
  // The pointers are taken once the vectors have their final sizes; resizing one later would leave
  // the record pointing at freed memory.
  const Storage storage[jobArrayCount] = {
      {layout->weights.data(), layout->weights.size()},
      {layout->vertices.data(), layout->vertices.size()},
      {layout->indices.data(), layout->indices.size()},
      {layout->reservedStorage, 0},
      {layout->controlPoints.data(), layout->controlPoints.size()},
      {layout->bones.data(), layout->bones.size()},
      {layout->auxiliaryData.data(), layout->auxiliaryData.size()},
  };
  for (int i = 0; i < jobArrayCount; ++i) {
    HostArray& array = layout->Array(static_cast<JobArray>(i));
    const auto& length = job.lengthOverride[i];
    array.data = storage[i].data;
    // An override changes only the length the record claims. With 4 vertices and an override of
    // 10, the storage still holds 4.
    array.length = length ? *length : static_cast<int32_t>(storage[i].size);
    SetArrayHandle(array, i, layout->versionWords[i], versionWordXor[i]);
  }
  return layout;
}

// Borrows the job's vectors without copying, so the job and weights must outlive the result. The
// auxiliary data, the length overrides and the job's own weightCount are not carried over.
JobArrays ArraysOf(const JobInput& job, BoneWeightRecord* weights, int32_t weightCount) {
  JobArrays arrays;
  arrays.vertices = job.vertices.data();
  arrays.vertexCount = static_cast<int32_t>(job.vertices.size());
  arrays.indices = job.indices.data();
  arrays.indexCount = static_cast<int32_t>(job.indices.size());
  arrays.controlPoints = job.controlPoints.data();
  arrays.controlPointCount = static_cast<int32_t>(job.controlPoints.size());
  arrays.bones = job.bones.data();
  arrays.boneCount = static_cast<int32_t>(job.bones.size());
  arrays.weights = weights;
  arrays.weightCount = weightCount;
  arrays.solverOption = job.solverOption;
  arrays.samplesPerBone = job.samplesPerBone;
  arrays.suppressInternalError = job.suppressInternalError;
  return arrays;
}

// Unlike LayOutJob, copies no array: the module works directly on the caller's memory. The record
// points into layout, which must not be moved or copied while in use.
void LayOutJobRecord(const JobArrays& arrays, JobRecord& layout) {
  WeightGenerationJob& record = layout.record;
  std::memset(&record, 0, sizeof(record));
  record.solverOption = arrays.solverOption;
  record.samplesPerBone = arrays.samplesPerBone;
  record.suppressInternalError = arrays.suppressInternalError;
  // The module only reads its input arrays; the record's one pointer type serves both ways.
  const std::pair<void*, int32_t> storage[jobArrayCount] = {
      {arrays.weights, arrays.weightCount},
      {const_cast<Point2*>(arrays.vertices), arrays.vertexCount},
      {const_cast<int32_t*>(arrays.indices), arrays.indexCount},
      {layout.reservedStorage, 0},
      {const_cast<Point2*>(arrays.controlPoints), arrays.controlPointCount},
      {const_cast<BoneEdge*>(arrays.bones), arrays.boneCount},
      {layout.reservedStorage, 0},
  };
  HostArray* records[jobArrayCount] = {&record.weights,       &record.vertices, &record.indices,
                                       &record.reservedArray, &record.controlPoints,
                                       &record.bones,         &record.auxiliaryData};
  for (int i = 0; i < jobArrayCount; ++i) {
    records[i]->data = storage[i].first;
    records[i]->length = storage[i].second;
    // An XOR of 0 makes each word equal its handle's version.
    SetArrayHandle(*records[i], i, layout.versionWords[i], 0);
  }
}

RunResult Host::Run(const JobInput& job, const RunOptions& options) {
  const std::unique_ptr<JobLayout> layout = LayOutJob(job, options.versionWordXor);
  RunResult result = RunRecord(layout->record, options);
  // Copied even when the job was aborted, so the result shows how far it got: records the module
  // never wrote still hold the 0x5A fill.
  result.weights = layout->weights;
  return result;
}

// Leaves result.weights alone; the caller reads the output from the arrays its record points at.
RunResult Host::RunRecord(WeightGenerationJob& record, const RunOptions& options) {
  return RunFunction(
      [&] {
        exports_.entry(&record, options.entryPointers[0], options.entryPointers[1],
                       options.entryPointers[2], options.entryInteger);
      },
      options);
}

// The body can be any callable, so host functions can be exercised without the entry export. An
// exception other than JobEnded passes through and the result is lost; RunInside writes to the
// caller's result, which keeps what was recorded.
RunResult Host::RunFunction(const std::function<void()>& body, const RunOptions& options) {
  RunResult result;
  RunInside(result, options, body);
  return result;
}

void Host::RunInside(RunResult& result, const RunOptions& options,
                     const std::function<void()>& body) {
  RunState run;
  run.host = this;
  // Copied at the start, so a later binding does not affect a run in progress. The host solver
  // below is only pointed at, so the host must outlive the run.
  run.librarySolver = librarySolver_;
  run.hostSolver = &options_.solver;
  run.options = &options;
  run.result = &result;
  run.tempVersionWord = tempMemoryVersion ^ options.tempVersionWordXor;

  // Restores the thread's run and rounding direction however the body ends.
  struct Scope {
    // The initializers save the old state where scope is declared, so it has to stand before the
    // two changes that follow.
    RunState* outer = currentRun;
    int rounding = std::fegetround();
    ~Scope() {
      std::fesetround(rounding);
      currentRun = outer;
    }
  } scope;
  currentRun = &run;
  std::fesetround(options.roundingMode);
  // Read after the rounding mode is set, so the host's own change is not blamed on the body.
  const uint32_t controlBefore = FloatingPointControl();
  try {
    body();
  } catch (const JobEnded&) {
  }
  // Has to run before scope restores the rounding mode, or a change made by the body would be
  // hidden. A body that only raises the inexact flag still counts as preserving the state; one
  // that leaves another rounding direction does not.
  result.floatingPointStatePreserved = FloatingPointControl() == controlBefore;
}

}  // namespace bbw::host
