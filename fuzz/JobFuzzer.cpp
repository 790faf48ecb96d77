// The fuzzing target: each input decodes into a whole job with the host's settings (JobEncoding.h),
// runs through the module sources linked into this binary, and its outcome is checked against the
// module's contract. A violation prints what was violated and traps, so libFuzzer keeps the input.
//
// The contract, as checked here: a run either ends the job exactly once (one of the module's
// aborts with its exact texts, or a host access check that ends it) before any solver call and
// with every output record the module owns still the default record (or untouched, when the job
// ended before the driver started); or it calls the solver exactly once with a valid working mesh
// that starts with the job's vertices, logs at most the one message the result code asks for, and
// leaves exactly the solver's records with every zero-sum record reset to the default record.
// Which abort, after how many containers, and the exact working mesh come from a plain reference
// of the preparation stages (ReferencePreparation.h).
#include <cfenv>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/JobEncoding.h"
#include "fuzz/ReferencePreparation.h"
#include "host/Host.h"

namespace bbw::fuzz {
namespace {

using host::HostFunction;
using host::JobArray;

// Requests above this fail in the host: a huge samplesPerBone x boneCount then ends in the
// null-storage abort instead of allocating and filling gigabytes, and working meshes stay small
// enough for quick runs (the largest seed needs 59 KiB).
constexpr int64_t fuzzMallocLimit = int64_t{64} << 10;

const char* const resolverNames[9] = {
    "pelko_abort",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected",
    "#dllimport:Vorlund|Tesk",
    "Nelvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc",
    "Nelvo.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::Create_Injected",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::GetTempMemoryHandle_Injected",
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected",
    "Nelvo.Pelko.LowLevel.PelkoCompilerService::Log",
};
// The slots the module calls, in the order the job entry tests them.
constexpr int calledSlots[6] = {1, 2, 3, 6, 7, 8};

const std::string indexOutOfRangeType = "System.IndexOutOfRangeException";
const std::string indexOutOfRangeMessage = "Index {0} is out of range of '{1}' Length.";
const std::string hostEndedType = "System.InvalidOperationException";
const std::string hostEndedMessage = "The safety handle of this container is no longer valid.";
const std::string meshInputSentence =
    "Weight generation failure due to unexpected mesh input. Re-generate the mesh with a "
    "different Outline Detail value to resolve the issue. Error Code: ";
const std::string internalErrorSentence = "Internal weight generation error. Error Code: ";

[[noreturn]] void Violated(const char* what, int line) {
  std::fprintf(stderr, "bbwjob_fuzz: contract violated (line %d): %s\n", line, what);
  __builtin_trap();
}

#define REQUIRE(condition)                            \
  do {                                                \
    if (!(condition)) Violated(#condition, __LINE__); \
  } while (0)

int Index(JobArray array) { return static_cast<int>(array); }

bool InRange(int64_t capacity) { return capacity >= 0 && capacity <= INT32_MAX; }

bool Untouched(const BoneWeightRecord& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i)
    if (bytes[i] != 0x5A) return false;
  return true;
}

// What the solver writes: a cycle through records that sum to something, to zero in every
// rounding direction, to zero only in some, or to NaN.
BoneWeightRecord PatternRecord(uint8_t weightPattern, int32_t record) {
  static const BoneWeightRecord patterns[] = {
      {{0.25f, 0.25f, 0.25f, 0.25f}, {0, 1, 2, 3}},
      {{0.0f, 0.0f, 0.0f, 0.0f}, {3, 4, 5, 6}},
      {{0.5f, -0.5f, 0.0f, 0.0f}, {1, 2, 0, 0}},
      {{-0.0f, 0.0f, 0.0f, 0.0f}, {7, 0, 0, 0}},
      {{__builtin_nanf(""), 0.0f, 0.0f, 0.0f}, {0, 0, 0, 1}},
      {{1.0f, 1e30f, -1e30f, 0.0f}, {2, 2, 2, 2}},
      {{1e30f, -1e30f, 1.0f, 0.0f}, {1, 0, 0, 0}},
      {{1.0f, 0.0f, 0.0f, 0.0f}, {9, 9, 9, 9}},
      {{-1.0f, 1.0f, 0.0f, 0.0f}, {0, 0, 0, 0}},
      {{1e-45f, -1e-45f, 0.0f, 0.0f}, {5, 5, 0, 0}},
      {{__builtin_inff(), -__builtin_inff(), 0.0f, 0.0f}, {0, 1, 0, 1}},
      {{0.1f, 0.2f, 0.3f, -0.6f}, {4, 3, 2, 1}},
  };
  constexpr uint32_t patternCount = sizeof(patterns) / sizeof(patterns[0]);
  const uint32_t stride = 1u + (weightPattern >> 4);
  return patterns[(weightPattern + static_cast<uint32_t>(record) * stride) % patternCount];
}

// The array lengths of the job record, as the module sees them, and the real sizes behind them.
struct Lengths {
  int32_t real[host::jobArrayCount];
  int32_t record[host::jobArrayCount];
};

Lengths LengthsOf(const host::JobInput& job) {
  Lengths lengths;
  const int32_t weightCount = job.weightCount.value_or(static_cast<int32_t>(job.vertices.size()));
  lengths.real[Index(JobArray::Weights)] = weightCount > 0 ? weightCount : 0;
  lengths.real[Index(JobArray::Vertices)] = static_cast<int32_t>(job.vertices.size());
  lengths.real[Index(JobArray::Indices)] = static_cast<int32_t>(job.indices.size());
  lengths.real[Index(JobArray::ReservedArray)] = 0;
  lengths.real[Index(JobArray::ControlPoints)] = static_cast<int32_t>(job.controlPoints.size());
  lengths.real[Index(JobArray::Bones)] = static_cast<int32_t>(job.bones.size());
  lengths.real[Index(JobArray::AuxiliaryData)] = static_cast<int32_t>(job.auxiliaryData.size());
  for (int i = 0; i < host::jobArrayCount; ++i)
    lengths.record[i] = job.lengthOverride[i].value_or(lengths.real[i]);
  return lengths;
}

// The four container capacities, in creation order, computed exactly.
struct Capacities {
  int64_t capacity[4];
  int32_t elementSize[4] = {8, 4, 4, 8};
};

Capacities CapacitiesOf(const host::JobInput& job, const Lengths& lengths) {
  const int64_t vertexCount = lengths.record[Index(JobArray::Vertices)];
  const int64_t indexCount = lengths.record[Index(JobArray::Indices)];
  const int64_t controlPointCount = lengths.record[Index(JobArray::ControlPoints)];
  const int64_t boneCount = lengths.record[Index(JobArray::Bones)];
  Capacities c;
  const int64_t boneSampleCount = int64_t{job.samplesPerBone} * boneCount;
  c.capacity[0] = boneSampleCount;
  // The later containers depend on boneSampleCount; a run that refuses it never gets to them.
  if (!InRange(boneSampleCount)) {
    c.capacity[1] = c.capacity[2] = c.capacity[3] = -1;
    return c;
  }
  const int64_t stated = 8 * (controlPointCount + indexCount + boneCount);
  const int64_t needed = (indexCount >= 3 ? 3 * (indexCount / 3) : 0) +
                         9 * (boneSampleCount + (controlPointCount > 0 ? controlPointCount : 0));
  c.capacity[1] = stated < 0 ? stated : (stated > needed ? stated : needed);
  c.capacity[2] = vertexCount;
  c.capacity[3] = 8 * (vertexCount + controlPointCount + boneSampleCount);
  return c;
}

// What the fuzzing solver saw and wrote in one run.
struct SolverCheck {
  const FuzzCase* fuzzCase;
  Lengths lengths;
  int64_t boneSampleCount;
  int calls = 0;
  std::vector<BoneWeightRecord> expected;  // its records as the repair must leave them
};

// Validates everything the module hands over, then writes one record per mesh vertex and works out,
// in the run's rounding direction, which of them the repair must reset.
int32_t FuzzSolver(SolverCheck& check, const host::SolverArguments& a) {
  const FuzzCase& c = *check.fuzzCase;
  const host::JobInput& job = c.job;
  const int32_t vertexCount = check.lengths.record[Index(JobArray::Vertices)];
  const int32_t controlPointCount = check.lengths.record[Index(JobArray::ControlPoints)];
  const int32_t boneCount = check.lengths.record[Index(JobArray::Bones)];
  const int32_t auxiliaryDataCount = check.lengths.record[Index(JobArray::AuxiliaryData)];
  const int32_t weightCount = check.lengths.record[Index(JobArray::Weights)];

  REQUIRE(++check.calls == 1);
  REQUIRE(a.solverOption == job.solverOption);
  REQUIRE(a.vertexCount == vertexCount);
  REQUIRE(vertexCount <= weightCount);
  REQUIRE(a.workingVertexCount >= vertexCount);
  REQUIRE(a.workingVertexCount <=
          vertexCount + check.boneSampleCount + (controlPointCount > 0 ? controlPointCount : 0));
  REQUIRE(a.workingVertices != nullptr);
  REQUIRE(std::memcmp(a.workingVertices, job.vertices.data(), sizeof(Point2) * vertexCount) == 0);
  REQUIRE(a.workingTriangleCount >= 0 && a.workingTriangleCount % 3 == 0);
  REQUIRE(a.workingTriangleCount == 0 || a.workingTriangles != nullptr);
  std::vector<bool> used(a.workingVertexCount, false);
  for (int32_t i = 0; i < a.workingTriangleCount; ++i) {
    const int32_t corner = a.workingTriangles[i];
    REQUIRE(corner >= 0 && corner < a.workingVertexCount);
    used[corner] = true;
  }
  // Every inserted point is the apex of the three triangles fanned around it.
  for (int32_t v = vertexCount; v < a.workingVertexCount; ++v) REQUIRE(used[v]);

  REQUIRE(a.controlPointCount == controlPointCount);
  if (controlPointCount > 0)
    REQUIRE(std::memcmp(a.controlPoints, job.controlPoints.data(),
                        sizeof(Point2) * controlPointCount) == 0);
  REQUIRE(a.boneCount == boneCount);
  if (boneCount > 0)
    REQUIRE(std::memcmp(a.bones, job.bones.data(), sizeof(BoneEdge) * boneCount) == 0);
  REQUIRE(a.auxiliaryDataCount == auxiliaryDataCount);
  if (auxiliaryDataCount > 0)
    REQUIRE(std::memcmp(a.auxiliaryData, job.auxiliaryData.data(), auxiliaryDataCount) == 0);

  check.expected.resize(vertexCount);
  for (int32_t r = 0; r < vertexCount; ++r) {
    const BoneWeightRecord record = PatternRecord(c.weightPattern, r);
    a.weights[r] = record;
    const float* w = record.weight;
    const float sum = ((w[0] + w[1]) + w[2]) + w[3];
    check.expected[r] = sum == 0.0f ? host::DefaultRecord() : record;
  }
  return c.solverResult;
}

// One host per set of unresolved names, created on first use.
host::Host& HostFor(uint16_t unresolvedMask) {
  static std::map<uint16_t, std::unique_ptr<host::Host>> hosts;
  std::unique_ptr<host::Host>& slot = hosts[unresolvedMask];
  if (!slot) {
    host::HostOptions options;
    for (int i = 0; i < 9; ++i)
      if (unresolvedMask & (1u << i)) options.unresolved.insert(resolverNames[i]);
    // Makes the solver name resolve without a library; every run brings its own solver.
    options.solver = [](const host::SolverArguments&) -> int32_t {
      Violated("the host's own solver was called", __LINE__);
    };
    slot = std::make_unique<host::Host>(host::LinkedModuleExports(), std::move(options));
  }
  return *slot;
}

host::Host* resolvingHost = nullptr;

void* ResolveThroughHost(const char* name) { return resolvingHost->Resolve(name); }

// The linked module has one slot table, so a binding holds until the next one. Binding goes
// through Host::Resolve rather than Host::Bind, which keeps every name it resolved and would grow
// without bound over millions of runs.
void BindFor(const FuzzCase& c, host::Host& host) {
  static int boundKey = -1;
  const int key = c.unresolvedMask | (c.bindExternals ? 0x8000 : 0);
  if (key == boundKey) return;
  resolvingHost = &host;
  const host::ModuleExports& exports = host.Exports();
  (c.bindExternals ? exports.initializeExternals : exports.initialize)(&ResolveThroughHost);
  exports.initializeStatics();
  resolvingHost = nullptr;
  boundKey = key;
}

// The ways the module can end a run by itself, in the order a run meets them.
enum class ModuleEnd { NegativeLength, Assertion, IndexOutOfRange, Solver };

struct Texts {
  std::string type;
  std::string message;
};

Texts EndTexts(ModuleEnd end) {
  switch (end) {
    case ModuleEnd::NegativeLength:
      return {"System.ArgumentOutOfRangeException", "length"};
    case ModuleEnd::Assertion:
      return {"errorId", "Assert failed"};
    case ModuleEnd::IndexOutOfRange:
      return {indexOutOfRangeType, indexOutOfRangeMessage};
    case ModuleEnd::Solver:
      break;
  }
  return {"", ""};
}

// The first end the module must come to when the host allows everything, with the number of
// containers created by then, and the working mesh when the solver is reached.
struct ExpectedEnd {
  ModuleEnd end;
  size_t containers;
  PreparedMesh mesh;
};

// Precondition: boneSamples can be allocated (its size is within the Malloc limit).
ExpectedEnd ExpectedModuleEnd(const FuzzCase& c, const Lengths& lengths,
                              const Capacities& capacities) {
  const host::JobInput& job = c.job;
  if (!InRange(capacities.capacity[0])) return {ModuleEnd::NegativeLength, 0, {}};
  if (job.samplesPerBone < 1) return {ModuleEnd::Assertion, 1, {}};

  PreparationInput input;
  input.vertices = job.vertices.data();
  input.vertexCount = lengths.record[Index(JobArray::Vertices)];
  input.indices = job.indices.data();
  input.indexCount = lengths.record[Index(JobArray::Indices)];
  input.controlPoints = job.controlPoints.data();
  input.controlPointCount = lengths.record[Index(JobArray::ControlPoints)];
  input.bones = job.bones.data();
  input.boneCount = lengths.record[Index(JobArray::Bones)];
  input.samplesPerBone = job.samplesPerBone;
  input.weightCount = lengths.record[Index(JobArray::Weights)];
  input.workingTriangleCapacity = capacities.capacity[1];
  input.workingVertexCapacity = capacities.capacity[3];
  // The reference computes in the run's rounding direction, as the module did.
  const int rounding = std::fegetround();
  std::fesetround(c.options.roundingMode);
  PreparedMesh mesh = PrepareReferenceMesh(input);
  std::fesetround(rounding);

  switch (mesh.end) {
    case PreparationEnd::BadBoneIndex:
      return {ModuleEnd::IndexOutOfRange, 1, {}};
    case PreparationEnd::TrianglesCapacityOutOfRange:
      return {ModuleEnd::NegativeLength, 1, {}};
    case PreparationEnd::BadTriangleIndex:
      return {ModuleEnd::IndexOutOfRange, 2, {}};
    case PreparationEnd::NoRoomForSplit:
      return {ModuleEnd::IndexOutOfRange, 3, {}};
    case PreparationEnd::VerticesCapacityOutOfRange:
      return {ModuleEnd::NegativeLength, 3, {}};
    case PreparationEnd::NoRoomForMeshVertices:
      return {ModuleEnd::IndexOutOfRange, 4, {}};
    case PreparationEnd::NoRoomForInsertion:
      return {ModuleEnd::IndexOutOfRange, 4, {}};
    case PreparationEnd::NoRoomForOutput:
      return {ModuleEnd::IndexOutOfRange, 4, {}};
    case PreparationEnd::Complete:
      break;
  }
  return {ModuleEnd::Solver, 4, std::move(mesh)};
}

void CheckOutcome(const FuzzCase& c, const SolverCheck& check, const host::RunResult& r) {
  const host::JobInput& job = c.job;
  const Lengths& lengths = check.lengths;
  const int32_t weightCount = lengths.record[Index(JobArray::Weights)];
  const int32_t ownedRecords = weightCount > 0 ? weightCount : 0;
  REQUIRE(r.floatingPointStatePreserved);
  REQUIRE(r.weights.size() == static_cast<size_t>(lengths.real[Index(JobArray::Weights)]));
  // Records behind the record's length are never the module's to write.
  for (size_t i = ownedRecords; i < r.weights.size(); ++i) REQUIRE(Untouched(r.weights[i]));
  auto ownedUntouched = [&] {
    for (int32_t i = 0; i < ownedRecords; ++i)
      if (!Untouched(r.weights[i])) return false;
    return true;
  };
  auto ownedDefault = [&] {
    for (int32_t i = 0; i < ownedRecords; ++i)
      if (!host::IsDefaultRecord(r.weights[i])) return false;
    return true;
  };
  for (HostFunction function : r.trace) {
    REQUIRE(function != HostFunction::GetIsExecutingJob);
    REQUIRE(function != HostFunction::CreateInjected);
  }

  // Unbound slots: without pelko_abort nothing at all happens; otherwise the first missing
  // function the run could call ends the job with its name, before anything else.
  if (c.unresolvedMask & 1u) {
    REQUIRE(!r.aborted);
    REQUIRE(r.trace.empty());
    REQUIRE(ownedUntouched());
    return;
  }
  for (int slot : calledSlots) {
    if (!(c.unresolvedMask & (1u << slot))) continue;
    REQUIRE(r.aborted);
    REQUIRE(r.exceptionType == "System.EntryPointNotFoundException");
    REQUIRE(r.message == resolverNames[slot]);
    REQUIRE(r.trace.size() == 1 && r.trace[0] == HostFunction::Abort);
    REQUIRE(ownedUntouched());
    return;
  }

  // The entry's write tests, on the six arrays in their order; a failed one calls the host.
  const JobArray entryOrder[6] = {JobArray::Vertices,      JobArray::Indices,
                                  JobArray::ControlPoints, JobArray::Bones,
                                  JobArray::AuxiliaryData, JobArray::Weights};
  std::vector<int> entryChecked;
  for (JobArray array : entryOrder)
    if (c.options.versionWordXor[Index(array)] & ~5u) entryChecked.push_back(Index(array));
  const int32_t failCall = c.options.failAccessCheckCall;
  const bool endedInEntry = failCall >= 0 && failCall < static_cast<int32_t>(entryChecked.size());
  const size_t entryCalls = endedInEntry ? failCall + 1 : entryChecked.size();
  REQUIRE(r.accessChecks.size() >= entryCalls && r.trace.size() >= entryCalls);
  for (size_t i = 0; i < entryCalls; ++i) {
    const int array = entryChecked[i];
    REQUIRE(r.trace[i] == HostFunction::CheckWrite);
    REQUIRE(r.accessChecks[i].function == HostFunction::CheckWrite);
    REQUIRE(r.accessChecks[i].handle.version == 0x00010000u * static_cast<uint32_t>(array + 1));
    REQUIRE(r.accessChecks[i].handle.thirdValue == 0xA0000000u + static_cast<uint32_t>(array));
  }
  if (endedInEntry) {
    REQUIRE(r.aborted && r.exceptionType == hostEndedType && r.message == hostEndedMessage);
    REQUIRE(r.trace.size() == entryCalls);
    REQUIRE(ownedUntouched());
    return;
  }

  // The driver: output initialisation first, then the early return for small meshes.
  const int32_t vertexCount = lengths.record[Index(JobArray::Vertices)];
  if (vertexCount < 3) {
    REQUIRE(!r.aborted);
    REQUIRE(r.trace.size() == entryCalls);
    REQUIRE(ownedDefault());
    return;
  }

  // The containers: sizes, alignment, label, each Malloc followed by its temporary handle.
  const Capacities capacities = CapacitiesOf(job, lengths);
  const size_t containers = r.mallocs.size();
  REQUIRE(containers <= 4 && r.tempHandles.size() == containers);
  bool nullStorage = false;
  for (size_t i = 0; i < containers; ++i) {
    const host::MallocCall& call = r.mallocs[i];
    REQUIRE(InRange(capacities.capacity[i]));
    REQUIRE(call.size == capacities.capacity[i] * capacities.elementSize[i]);
    REQUIRE(call.alignment == 4 && call.allocatorLabel == 2);
    REQUIRE(r.tempHandles[i].passedZeroed);
    if (call.result == nullptr && call.size > 0) {
      REQUIRE(i + 1 == containers);
      nullStorage = true;
    }
  }
  int aborts = 0, solverCalls = 0, logCalls = 0;
  for (size_t i = entryCalls; i < r.trace.size(); ++i) {
    const HostFunction function = r.trace[i];
    aborts += function == HostFunction::Abort;
    solverCalls += function == HostFunction::Solver;
    logCalls += function == HostFunction::Log;
    if (function == HostFunction::Malloc)
      REQUIRE(i + 1 < r.trace.size() && r.trace[i + 1] == HostFunction::GetTempMemoryHandle);
  }

  // Checks after the entry are on the containers' handles, and only for a test that fails.
  const uint32_t tempXor = c.options.tempVersionWordXor;
  for (size_t i = entryCalls; i < r.accessChecks.size(); ++i) {
    const host::AccessCheckCall& call = r.accessChecks[i];
    REQUIRE(call.handle.thirdValue - 0x7E000000u < containers);
    if (call.function == HostFunction::CheckWrite) REQUIRE(tempXor & ~5u);
    if (call.function == HostFunction::CheckRead) REQUIRE(tempXor & ~6u);
  }
  if (failCall >= 0) REQUIRE(r.accessChecks.size() <= static_cast<size_t>(failCall) + 1);
  const bool endedByCheck =
      failCall >= 0 && r.accessChecks.size() == static_cast<size_t>(failCall) + 1;

  // Where the module itself must end the job, from the reference preparation. The model runs
  // only where boneSamples was allocated, so every size in it is bounded by the Malloc limit.
  const bool modelRuns = containers >= 2 || (containers == 1 && !nullStorage);
  const ExpectedEnd expected = modelRuns ? ExpectedModuleEnd(c, lengths, capacities)
                                         : ExpectedEnd{ModuleEnd::NegativeLength, 0, {}};
  if (r.aborted) {
    REQUIRE(solverCalls == 0 && logCalls == 0 && check.calls == 0);
    REQUIRE(ownedDefault());
    if (endedByCheck) {
      REQUIRE(r.exceptionType == hostEndedType && r.message == hostEndedMessage);
      REQUIRE(aborts == 0);
      REQUIRE(r.trace.back() == HostFunction::CheckWrite ||
              r.trace.back() == HostFunction::CheckRead);
    } else {
      REQUIRE(aborts == 1 && r.trace.back() == HostFunction::Abort);
    }
    if (nullStorage) {
      REQUIRE(r.exceptionType == "System.ArgumentNullException" && r.message == "destination");
      const size_t n = r.trace.size();
      REQUIRE(n >= 3 && r.trace[n - 2] == HostFunction::GetTempMemoryHandle &&
              r.trace[n - 3] == HostFunction::Malloc);
    }
    // A job the host ended cannot have gone past a point where the module had to end it.
    if (endedByCheck || nullStorage) {
      if (modelRuns) REQUIRE(expected.containers >= containers);
      return;
    }
    if (!modelRuns) {
      REQUIRE(r.exceptionType == "System.ArgumentOutOfRangeException" && r.message == "length");
      REQUIRE(containers == 0 && !InRange(capacities.capacity[0]));
      return;
    }
    REQUIRE(expected.end != ModuleEnd::Solver);
    REQUIRE(r.exceptionType == EndTexts(expected.end).type);
    REQUIRE(r.message == EndTexts(expected.end).message);
    REQUIRE(containers == expected.containers);
    return;
  }

  // A run that reaches the solver: all four containers and exactly the reference working mesh.
  REQUIRE(containers == 4 && !nullStorage && !endedByCheck);
  REQUIRE(solverCalls == 1 && check.calls == 1 && aborts == 0);
  REQUIRE(modelRuns && expected.end == ModuleEnd::Solver);
  REQUIRE(r.solverCalls.size() == 1);
  const host::SolverCall& call = r.solverCalls[0];
  REQUIRE(call.workingVertices.size() == expected.mesh.workingVertices.size());
  REQUIRE(std::memcmp(call.workingVertices.data(), expected.mesh.workingVertices.data(),
                      sizeof(Point2) * call.workingVertices.size()) == 0);
  REQUIRE(call.workingTriangles == expected.mesh.workingTriangles);
  size_t solverAt = 0;
  while (r.trace[solverAt] != HostFunction::Solver) ++solverAt;
  REQUIRE(solverAt + 1 + logCalls == r.trace.size());

  std::string expectedLog;
  if (c.solverResult == 1 || c.solverResult == 2) {
    expectedLog = meshInputSentence + std::to_string(c.solverResult);
  } else if (c.solverResult == 3 && job.suppressInternalError == 0) {
    expectedLog = internalErrorSentence + "3";
  }
  REQUIRE(r.logs.size() == (expectedLog.empty() ? 0u : 1u));
  if (!expectedLog.empty()) {
    const host::LogCall& log = r.logs[0];
    REQUIRE(log.text == expectedLog);
    REQUIRE(log.lengthField == expectedLog.size());
    REQUIRE(log.context == nullptr && log.severity == 1 && log.zero == 0 && log.zeroInt == 0);
  }

  for (int32_t i = 0; i < ownedRecords; ++i) {
    const BoneWeightRecord& record = r.weights[i];
    if (i < vertexCount) {
      REQUIRE(std::memcmp(&record, &check.expected[i], sizeof(record)) == 0);
    } else {
      REQUIRE(host::IsDefaultRecord(record));
    }
  }
}

}  // namespace
}  // namespace bbw::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace bbw;
  const fuzz::FuzzCase c = fuzz::DecodeFuzzCase(data, size);
  host::Host& host = fuzz::HostFor(c.unresolvedMask);
  fuzz::BindFor(c, host);

  fuzz::SolverCheck check{&c, fuzz::LengthsOf(c.job), 0, 0, {}};
  check.boneSampleCount =
      int64_t{c.job.samplesPerBone} * check.lengths.record[static_cast<int>(host::JobArray::Bones)];
  host::RunOptions options = c.options;
  options.mallocLimit = fuzz::fuzzMallocLimit;
  options.solver = [&check](const host::SolverArguments& arguments) {
    return fuzz::FuzzSolver(check, arguments);
  };
  const host::RunResult result = host.Run(c.job, options);
  fuzz::CheckOutcome(c, check, result);
  return 0;
}
