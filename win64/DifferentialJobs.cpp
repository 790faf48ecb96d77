// Runs a fixed, varied list of jobs through the reference host on one module file and writes a
// canonical text dump of everything the run produced: abort texts, the host calls in order (the
// access-check handles, the Malloc requests, the log texts and their fields), the solver's
// arguments with the whole working mesh, and the output records. Floats are written as their bit
// patterns and no address appears, so two module builds that compute the same bits give the same
// bytes. Built for Linux and, with mingw-w64, for Windows; scripts/checks/40-windows.sh runs both
// (the Windows one under Wine on bbwjob.dll) and compares the dumps.
//
//   bbwjob_differential MODULE_FILE DUMP_FILE
//
// The list: the square example and the traced example under every rounding direction, each solver
// result code the module tells apart, jobs that end at each abort, and random meshes with random
// settings, handles and rounding directions. The solver writes records chosen from the working
// mesh's bits without arithmetic of its own, among them records whose weights sum to zero only in
// some rounding directions, so the module's repair shows in the dump.
#include <cfenv>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tests/TestValues.h"

namespace bbw {
namespace {

using test::Bits;
using test::FromBits;
using test::Generator;

using host::JobArray;
using host::JobInput;
using host::RunOptions;
using host::RunResult;

// Weights the solver hands out. Rows 0 to 2 sum to zero in some rounding directions only (the
// module adds the four weights in order); row 3 sums to zero exactly; the others never do.
const uint32_t weightRows[][4] = {
    {0x7149F2CAu, 0x3F800000u, 0xF149F2CAu, 0x00000000u},  // 1e30, 1, -1e30, 0
    {0x3F800000u, 0x33800000u, 0xBF800000u, 0x00000000u},  // 1, 2^-24, -1, 0
    {0x00000001u, 0x80000001u, 0x3F000000u, 0xBF000000u},  // subnormals, 0.5, -0.5
    {0x00000000u, 0x80000000u, 0x00000000u, 0x80000000u},  // zeros of both signs
    {0x3E800000u, 0x3E800000u, 0x3E800000u, 0x3E800000u},  // 0.25 each
    {0x7FC00000u, 0x00000000u, 0x00000000u, 0x00000000u},  // NaN
    {0x7F800000u, 0xFF800000u, 0x00000000u, 0x00000000u},  // inf - inf
    {0x3DCCCCCDu, 0x3E4CCCCDu, 0x3E99999Au, 0x3ECCCCCDu},  // 0.1, 0.2, 0.3, 0.4
};
constexpr uint32_t weightRowCount = sizeof(weightRows) / sizeof(weightRows[0]);

// The result code of the next solver call; set by each job.
int32_t solverCode = 0;

int32_t Solver(const host::SolverArguments& arguments) {
  uint32_t hash = static_cast<uint32_t>(arguments.workingTriangleCount) * 2654435761u;
  for (int32_t i = 0; i < arguments.vertexCount; ++i) {
    const Point2& p = arguments.workingVertices[i];
    hash = (hash ^ Bits(p.x)) * 16777619u;
    hash = (hash ^ Bits(p.y)) * 16777619u;
    BoneWeightRecord& record = arguments.weights[i];
    const uint32_t* row = weightRows[(hash >> 8) % weightRowCount];
    for (int k = 0; k < 4; ++k) {
      record.weight[k] = FromBits(row[k]);
      record.boneIndex[k] = static_cast<int32_t>((hash >> (4 * k)) % 7);
    }
  }
  return solverCode;
}

struct Job {
  std::string name;
  JobInput input;
  RunOptions options;
  int32_t code = 0;
};

const char* RoundingName(int mode) {
  switch (mode) {
    case FE_TONEAREST: return "nearest";
    case FE_UPWARD: return "upward";
    case FE_DOWNWARD: return "downward";
    case FE_TOWARDZERO: return "towardzero";
  }
  return "?";
}
const int roundingModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

JobInput Square() {
  JobInput job;
  job.vertices = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  job.indices = {0, 1, 2, 0, 2, 3};
  return job;
}

JobInput Traced() {
  JobInput job = Square();
  job.vertices.push_back({2, 2});
  job.controlPoints = {{1, 3}, {3, 1}};
  job.bones = {{0, 1}};
  return job;
}

// Small integers and halves (coincident and collinear points), any float in a range, and now and
// then a subnormal, a huge value, an infinity or a NaN.
float Coordinate(Generator& random) {
  switch (random.Below(16)) {
    case 0: return FromBits(random.Next() & 0x007FFFFFu);  // subnormal
    case 1: return random.Chance(50) ? 3.0e38f : -3.0e38f;
    case 2: return random.Chance(50) ? std::numeric_limits<float>::infinity() : FromBits(0x7FC00001u);
    case 3:
    case 4:
    case 5:
    case 6:
    case 7: return static_cast<float>(random.Below(5));
    case 8:
    case 9:
    case 10: return static_cast<float>(random.Below(9)) * 0.5f;
    default: return static_cast<float>(random.Below(1 << 20)) * (6.0f / (1 << 20)) - 1.0f;
  }
}

Job RandomJob(Generator& random, int32_t number) {
  Job job;
  job.name = "random " + std::to_string(number);
  JobInput& input = job.input;
  const int32_t vertexCount = random.Below(10);
  for (int32_t i = 0; i < vertexCount; ++i) {
    if (i > 0 && random.Chance(20))
      input.vertices.push_back(input.vertices[random.Below(i)]);
    else
      input.vertices.push_back({Coordinate(random), Coordinate(random)});
  }
  const int32_t triangleCount = random.Below(8);
  for (int32_t i = 0; i < 3 * triangleCount; ++i) {
    // Now and then an index outside the vertices, which ends the job.
    input.indices.push_back(random.Chance(2) ? vertexCount + random.Below(3) - 1
                                             : random.Below(vertexCount > 0 ? vertexCount : 1));
  }
  if (random.Chance(10)) input.indices.push_back(0);  // a leftover index
  const int32_t controlPointCount = random.Below(5);
  for (int32_t i = 0; i < controlPointCount; ++i) {
    if (vertexCount > 0 && random.Chance(20))
      input.controlPoints.push_back(input.vertices[random.Below(vertexCount)]);
    else
      input.controlPoints.push_back({Coordinate(random), Coordinate(random)});
  }
  if (controlPointCount > 0) {
    const int32_t boneCount = random.Below(4);
    for (int32_t i = 0; i < boneCount; ++i)
      input.bones.push_back({random.Below(controlPointCount), random.Below(controlPointCount)});
  }
  input.auxiliaryData.resize(random.Below(4));
  for (uint8_t& byte : input.auxiliaryData) byte = static_cast<uint8_t>(random.Next());
  input.samplesPerBone = random.Chance(3) ? random.Below(2) - 1 : 1 + random.Below(4);
  input.solverOption = static_cast<int32_t>(random.Next());
  input.suppressInternalError = random.Chance(30) ? static_cast<int32_t>(random.Next()) : 0;
  if (random.Chance(5)) input.weightCount = random.Below(vertexCount + 1);

  RunOptions& options = job.options;
  options.roundingMode = roundingModes[random.Below(4)];
  if (random.Chance(10)) options.versionWordXor[random.Below(host::jobArrayCount)] = random.Next();
  if (random.Chance(10)) options.tempVersionWordXor = random.Next() & 0x7u;
  if (random.Chance(3)) options.failAccessCheckCall = random.Below(4);
  if (random.Chance(3)) options.failMallocCall = random.Below(4);
  options.nullForEmptyMalloc = random.Chance(50);
  options.entryInteger = static_cast<int32_t>(random.Next());
  const int32_t codes[] = {0, 0, 0, 1, 2, 3, -1, 4};
  job.code = codes[random.Below(8)];
  return job;
}

std::vector<Job> JobList() {
  std::vector<Job> jobs;
  auto add = [&](std::string name, JobInput input, RunOptions options = {}, int32_t code = 0) {
    jobs.push_back({std::move(name), std::move(input), std::move(options), code});
  };
  for (int mode : roundingModes) {
    RunOptions options;
    options.roundingMode = mode;
    add(std::string("square, ") + RoundingName(mode), Square(), options);
    add(std::string("traced, ") + RoundingName(mode), Traced(), options);
  }
  for (int32_t code : {0, 1, 2, 3, 4, -1, INT_MIN, INT_MAX}) {
    for (int32_t suppress : {0, 1, -7}) {
      JobInput input = Traced();
      input.suppressInternalError = suppress;
      add("code " + std::to_string(code) + ", suppress " + std::to_string(suppress), input, {},
          code);
    }
  }
  {
    JobInput input = Traced();
    input.indices.back() = 5;
    add("abort: index out of range", input);
  }
  for (int32_t call = 0; call < 4; ++call) {
    RunOptions options;
    options.failMallocCall = call;
    add("abort: Malloc " + std::to_string(call) + " fails", Traced(), options);
  }
  for (int32_t samples : {0, -1}) {
    JobInput input = Traced();
    input.samplesPerBone = samples;
    add("abort: samples per bone " + std::to_string(samples), input);
  }
  {
    RunOptions options;
    options.tempVersionWordXor = 2;
    options.failAccessCheckCall = 2;
    add("abort: the host ends the job at a check", Traced(), options);
    JobInput input = Traced();
    input.weightCount = 2;
    add("abort: fewer records than vertices", input, options);
    input = Traced();
    input.lengthOverride[static_cast<int>(JobArray::ControlPoints)] = -5;
    add("abort: negative length", input);
  }
  Generator random{0x9E3779B97F4A7C15u};
  for (int32_t i = 0; i < 600; ++i) jobs.push_back(RandomJob(random, i));
  return jobs;
}

void WriteFloat(std::FILE* out, float value) { std::fprintf(out, " %08" PRIx32, Bits(value)); }

void WriteHandle(std::FILE* out, const AtomicSafetyHandle& handle) {
  std::fprintf(out, " node=%d version=%08" PRIx32 " third=%08" PRIx32,
               handle.versionNode != nullptr, handle.version, handle.thirdValue);
}

void WriteResult(std::FILE* out, const Job& job, const RunResult& result) {
  std::fprintf(out, "job %s\n", job.name.c_str());
  if (result.aborted)
    std::fprintf(out, "  ended %s | %s\n", result.exceptionType.c_str(), result.message.c_str());
  std::fprintf(out, "  calls");
  for (host::HostFunction function : result.trace)
    std::fprintf(out, " %d", static_cast<int>(function));
  std::fprintf(out, "\n");
  for (const host::AccessCheckCall& call : result.accessChecks) {
    std::fprintf(out, "  check %d", static_cast<int>(call.function));
    WriteHandle(out, call.handle);
    std::fprintf(out, "\n");
  }
  for (const host::MallocCall& call : result.mallocs)
    std::fprintf(out, "  malloc %" PRId64 " %" PRId32 " %" PRId32 " %d\n", call.size,
                 call.alignment, call.allocatorLabel, call.result != nullptr);
  for (const host::TempHandleCall& call : result.tempHandles) {
    std::fprintf(out, "  temp zeroed=%d", call.passedZeroed);
    WriteHandle(out, call.filled);
    std::fprintf(out, "\n");
  }
  for (const host::LogCall& call : result.logs)
    std::fprintf(out, "  log context=%d %" PRId32 " %" PRId64 " %" PRId32 " length=%u %s\n",
                 call.context != nullptr, call.severity, call.zero, call.zeroInt,
                 static_cast<unsigned>(call.lengthField), call.text.c_str());
  for (const host::SolverCall& call : result.solverCalls) {
    const host::SolverArguments& a = call.arguments;
    std::fprintf(out,
                 "  solver option=%" PRId32 " vertices=%" PRId32 "/%" PRId32 " triangles=%" PRId32
                 " controlPoints=%" PRId32 " bones=%" PRId32 " auxiliary=%" PRId32 "\n",
                 a.solverOption, a.workingVertexCount, a.vertexCount, a.workingTriangleCount,
                 a.controlPointCount, a.boneCount, a.auxiliaryDataCount);
    std::fprintf(out, "   ");
    for (const Point2& p : call.workingVertices) {
      WriteFloat(out, p.x);
      WriteFloat(out, p.y);
    }
    std::fprintf(out, "\n   ");
    for (int32_t index : call.workingTriangles) std::fprintf(out, " %" PRId32, index);
    std::fprintf(out, "\n");
  }
  std::fprintf(out, "  weights");
  for (const BoneWeightRecord& record : result.weights) {
    for (float weight : record.weight) WriteFloat(out, weight);
    for (int32_t index : record.boneIndex) std::fprintf(out, " %" PRId32, index);
    std::fprintf(out, ";");
  }
  std::fprintf(out, "\n  floating-point state preserved %d\n", result.floatingPointStatePreserved);
}

int Main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: bbwjob_differential MODULE_FILE DUMP_FILE\n");
    return 2;
  }
  host::HostOptions options;
  options.modulePath = argv[1];
  options.solver = &Solver;
  host::Host host(options);
  host.Bind();

  std::FILE* out = std::fopen(argv[2], "wb");
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  int32_t aborted = 0;
  int32_t solved = 0;
  int32_t logged = 0;
  const std::vector<Job> jobs = JobList();
  for (const Job& job : jobs) {
    solverCode = job.code;
    const RunResult result = host.Run(job.input, job.options);
    WriteResult(out, job, result);
    aborted += result.aborted;
    solved += !result.solverCalls.empty();
    logged += !result.logs.empty();
  }
  if (std::fclose(out) != 0) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  std::printf("%zu jobs: %d ended, %d reached the solver, %d logged\n", jobs.size(), aborted,
              solved, logged);
  return 0;
}

}  // namespace
}  // namespace bbw

int main(int argc, char** argv) {
  try {
    return bbw::Main(argc, argv);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "bbwjob_differential: %s\n", error.what());
    return 1;
  }
}
