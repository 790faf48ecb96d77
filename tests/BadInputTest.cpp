// Every kind of bad input the module can meet, in one table, with the outcome each one gets:
// which abort with which texts, or which defined result. A reader sees the whole contract here;
// the other test files go into each behaviour in depth.
//
// Every row runs through the built module file on a host of its own (bound with the row's
// unresolved names). Each outcome fixes the module's part of the output array (the first
// `weights` length records), the texts, and which host calls may have happened; a row's detail
// adds what else that input decides.
#include <algorithm>
#include <cfenv>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <set>

#include "tests/TestSupport.h"

namespace bbw::test {
namespace {

using host::JobArray;

const float nan = std::numeric_limits<float>::quiet_NaN();
const float inf = std::numeric_limits<float>::infinity();

// These names serve twice: as keys in a row's unresolved set and, for most of them, as the exact
// message expected from EntryPointNotFound. The spelling must therefore match the name the module
// asks for, character by character, including the "#dllimport:" prefix of teskName.
const std::string abortName = "pelko_abort";
const std::string checkWriteName =
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckWriteAndThrowNoEarlyOut_Injected";
const std::string teskName = "#dllimport:Vorlund|Tesk";
const std::string mallocName = "Nelvo.Collections.LowLevel.Unsafe.UnsafeUtility::Malloc";
// This name and createName are required to have no calls in every row, so leaving both unresolved
// still lets a job run to the solver.
const std::string isExecutingJobName = "Nelvo.Jobs.LowLevel.Unsafe.JobsUtility::get_IsExecutingJob";
const std::string createName =
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::Create_Injected";
const std::string tempHandleName =
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::GetTempMemoryHandle_Injected";
const std::string checkReadName =
    "Nelvo.Collections.LowLevel.Unsafe.AtomicSafetyHandle::CheckReadAndThrowNoEarlyOut_Injected";
const std::string logName = "Nelvo.Pelko.LowLevel.PelkoCompilerService::Log";

// The enum value is the slot of that array in the per-array tables of JobInput and RunOptions,
// such as lengthOverride and versionWordXor.
int Index(JobArray array) { return static_cast<int>(array); }

// How a run ends.
enum class Ends {
  Untouched,    // the entry returns at once: no host call, the output untouched
  InEntry,      // the job ends before the driver starts: the output untouched
  EarlyReturn,  // the driver initialises the output and returns: no host call
  InDriver,     // the job ends inside the driver, before the solver: every record default
  Solved,       // one solver call, at most one message, then the repair
};

// The switch in the test reads only what fits the way of ending: exceptionType and message for
// InEntry and InDriver, logs for Solved. In the other cases those fields stay empty and are not
// compared.
struct Outcome {
  Ends ends;
  std::string exceptionType;
  std::string message;
  std::vector<std::string> logs;  // Solved: the messages logged
};

Outcome Untouched() { return {Ends::Untouched, "", "", {}}; }
Outcome ReturnsEarly() { return {Ends::EarlyReturn, "", "", {}}; }
Outcome Solved(std::vector<std::string> logs = {}) { return {Ends::Solved, "", "", logs}; }
// The texts are compared for equality, so the placeholders {0} and {1} are part of the expected
// message: the module hands the format over unfilled.
Outcome IndexOutOfRange() {
  return {Ends::InDriver,
          "System.IndexOutOfRangeException",
          "Index {0} is out of range of '{1}' Length.",
          {}};
}
Outcome NegativeLength() {
  return {Ends::InDriver, "System.ArgumentOutOfRangeException", "length", {}};
}
Outcome NullStorage() {
  return {Ends::InDriver, "System.ArgumentNullException", "destination", {}};
}
Outcome Assertion() { return {Ends::InDriver, "errorId", "Assert failed", {}}; }
// The reference host's text for an access check that ends the job.
Outcome HostEnds(Ends where) {
  // The place is a parameter because the same text can end the job at two points: while the job's
  // own handles are checked in the entry, or at a check of temporary memory inside the driver. The
  // test also uses this exception type to tell a host-ended job from one that the module aborts
  // itself.
  return {where,
          "System.InvalidOperationException",
          "The safety handle of this container is no longer valid.",
          {}};
}
// The message is the bare name, so when several names are missing the row also fixes which one is
// reported.
Outcome EntryPointNotFound(const std::string& name) {
  return {Ends::InEntry, "System.EntryPointNotFoundException", name, {}};
}

// What a row's solver writes for every mesh vertex: not the default record, not zero-sum.
const BoneWeightRecord solverRecord = {{0.5f, 0.25f, 0.25f, 0.0f}, {1, 2, 3, 0}};

// The code is captured by value because the returned solver outlives this call. It writes
// vertexCount records only, so any further output records must still be the default ones after the
// run. The written weights sum to 0.5 + 0.25 + 0.25 = 1, so the repair has no reason to reset
// them.
host::Solver SolverReturning(int32_t code) {
  return [code](const host::SolverArguments& arguments) {
    for (int32_t i = 0; i < arguments.vertexCount; ++i) arguments.weights[i] = solverRecord;
    return code;
  };
}

// The base job: the square of two triangles, two control points inside it and one bone.
JobInput BaseJob() {
  // The square brings four vertices, the triangles 0 1 2 and 0 2 3, and one sample per bone. With
  // two control points and one bone, the workingTriangles capacity is 8 x (2 + 6 + 1) = 72
  // indices. The rows below change one term of such sums at a time.
  JobInput job = SquareJob();
  job.controlPoints = {{1, 3}, {3, 1}};
  job.bones = {{0, 1}};
  job.auxiliaryData = {7, 7};
  return job;
}

// One triangle with an edge on the x axis and `loose` unused vertices on that axis, each of which
// splits it once; `inside` control points lie inside it.
void SplitsOnOneLine(JobInput& job, int loose, int inside) {
  // A split replaces one triangle by two, so it adds three indices. Without samples or control
  // points the capacity is 8 x 3 = 24 indices: seven splits need 3 + 7 x 3 = 24 and just fit, the
  // eighth would need 27.
  job.vertices = {{0, 0}, {50, 0}, {25, 25}};
  // The positions run 2, 7, 12 and so on, so up to ten loose vertices stay strictly between the
  // corners at 0 and 50. None of them coincides with a corner, which would not split an edge.
  for (int i = 0; i < loose; ++i) job.vertices.push_back({2.0f + 5.0f * i, 0});
  job.indices = {0, 1, 2};
  job.controlPoints.clear();
  for (int i = 0; i < inside; ++i) job.controlPoints.push_back({25, 5.0f + i});
  job.bones.clear();
}

// With no control points and no bones nothing is inserted. The solver then sees three vertices and
// either three indices (the triangle was kept) or none (it was dropped), so the counts show the
// decision of the area test alone.
void OneTriangle(JobInput& job, Point2 a, Point2 b, Point2 c) {
  job.vertices = {a, b, c};
  job.indices = {0, 1, 2};
  job.controlPoints.clear();
  job.bones.clear();
}

using Make = std::function<void(JobInput&, RunOptions&)>;
using Detail = std::function<void(const RunResult&)>;

struct BadInput {
  // The constructor lets a row leave out detail and unresolved. Passing nullptr for make or detail
  // yields an empty std::function, which the test checks before calling.
  BadInput(std::string input, Make make, Outcome outcome, Detail detail = nullptr,
           std::set<std::string> unresolved = {})
      : input(std::move(input)),
        make(std::move(make)),
        outcome(std::move(outcome)),
        detail(std::move(detail)),
        unresolved(std::move(unresolved)) {}

  std::string input;  // the kind of bad input
  Make make;          // applied to BaseJob() and default options with a solver returning 0
  Outcome outcome;
  Detail detail;  // optional: what else the outcome fixes
  // Names the host leaves unbound. They have to be known before Bind, which is why they are not
  // set through make.
  std::set<std::string> unresolved;
};

// The count shows how far the driver got, since the containers are made in the order boneSamples,
// workingTriangles, looseVertices, workingVertices. A refused request counts too: when the first
// Malloc returns null, the count is 1.
Detail MallocsMade(size_t count) {
  return [count](const RunResult& r) { EXPECT_EQ(r.mallocs.size(), count) << "containers made"; };
}

const host::SolverCall& TheCall(const RunResult& r) {
  // The empty call is static because the function returns a reference. It lets a detail compare
  // fields and fail in the ordinary way when no solver call was recorded, instead of indexing an
  // empty vector.
  static const host::SolverCall none{};
  return r.solverCalls.empty() ? none : r.solverCalls[0];
}

Detail WorkingMesh(int32_t vertexCount, int32_t triangleIndexCount) {
  return [=](const RunResult& r) {
    EXPECT_EQ(TheCall(r).arguments.workingVertexCount, vertexCount);
    // The working triangle count is in indices, not triangles: the two triangles of the square
    // give 6.
    EXPECT_EQ(TheCall(r).arguments.workingTriangleCount, triangleIndexCount);
  };
}

Detail SolverResult(const std::function<void(const host::SolverArguments&)>& check) {
  // The check receives the arguments the solver was called with; the code it returned is tested by
  // SolverCode.
  return [check](const RunResult& r) { check(TheCall(r).arguments); };
}

// The host keeps the solver's code in its record of the call.
Detail SolverCode(int32_t code) {
  return [code](const RunResult& r) { EXPECT_EQ(TheCall(r).resultCode, code); };
}

// The host records the request it refused for its size (none when a test made Malloc fail).
Detail RefusedMalloc(std::optional<int64_t> size) {
  return [size](const RunResult& r) {
    // Inside a detail an ASSERT leaves only this lambda, so the value is not read when the
    // presence differs, while the test goes on to the next row.
    ASSERT_EQ(r.refusedMalloc.has_value(), size.has_value());
    if (!size) return;
    EXPECT_EQ(r.refusedMalloc->size, *size);
    // The limit is compared with that of default options, so a row using this detail must leave
    // mallocLimit alone.
    EXPECT_EQ(r.refusedMalloc->limit, RunOptions{}.mallocLimit);
  };
}

std::vector<BadInput> BadInputs() {
  // Both are the start of a logged text; the rows append the solver's code to them, as in mesh +
  // "1".
  const std::string mesh = meshInputFailureSentence;
  const std::string internal = internalErrorSentence;
  std::vector<BadInput> rows = {
      // Counts and settings.
      {"vertexCount 0, five output records",
       [](JobInput& j, RunOptions&) {
         j.vertices.clear();
         // weightCount sets the size of the output array apart from the vertex count. All five
         // records must come out as default records although there is no vertex, so the
         // initialisation precedes the early return.
         j.weightCount = 5;
       },
       ReturnsEarly(), [](const RunResult& r) { EXPECT_EQ(r.weights.size(), 5u); }},
      {"vertexCount 2",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Vertices)] = 2; },
       ReturnsEarly()},
      {"vertexCount negative",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Vertices)] = -1; },
       ReturnsEarly()},
      {"vertexCount INT32_MIN",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Vertices)] = INT32_MIN; },
       ReturnsEarly()},
      {"indexCount 0: no triangle, every vertex loose",
       [](JobInput& j, RunOptions&) { j.indices.clear(); }, Solved(), WorkingMesh(4, 0)},
      {"indexCount -1: no triangles",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Indices)] = -1; }, Solved(),
       WorkingMesh(4, 0)},
      {"indexCount -6: workingTriangles capacity 8 x (2 - 6 + 1) negative",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Indices)] = -6; },
       NegativeLength(), MallocsMade(1)},
      {"indexCount 2: leftover indices only",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Indices)] = 2; }, Solved(),
       WorkingMesh(4, 0)},
      {"leftover indices after the last triangle, out of range: never read",
       [](JobInput& j, RunOptions&) {
         // Eight indices make 8 / 3 = 2 whole triangles. Reading either of the last two as a
         // vertex index would end the job with an index error.
         j.indices.insert(j.indices.end(), {99, INT32_MIN});
       },
       Solved(),
       [](const RunResult& r) {
         const std::vector<int32_t>& t = TheCall(r).workingTriangles;
         ASSERT_GE(t.size(), 6u);
         // Only the first six indices are compared, because the fans of the inserted points follow
         // them.
         EXPECT_EQ(std::vector<int32_t>(t.begin(), t.begin() + 6),
                   (std::vector<int32_t>{0, 1, 2, 0, 2, 3}));
       }},
      {"controlPointCount 0 with a bone", [](JobInput& j, RunOptions&) { j.controlPoints.clear(); },
       IndexOutOfRange(), MallocsMade(1)},
      {"controlPointCount negative, no bones: handed on",
       [](JobInput& j, RunOptions&) {
         // Without bones no control point is looked up for sampling, so a negative count can get
         // as far as the solver. The capacities stay usable: 8 x (6 - 3 + 0) = 24 for
         // workingTriangles and 8 x (4 - 3 + 0) = 8 for workingVertices, enough for the four mesh
         // vertices.
         j.bones.clear();
         j.lengthOverride[Index(JobArray::ControlPoints)] = -3;
       },
       Solved(), SolverResult([](const host::SolverArguments& a) {
         EXPECT_EQ(a.controlPointCount, -3);
         EXPECT_EQ(a.workingVertexCount, 4);
       })},
      {"controlPointCount -4, no bones: workingVertices has no room for the mesh vertices",
       [](JobInput& j, RunOptions&) {
         // One less than the row above makes the second capacity 8 x (4 - 4 + 0) = 0 while
         // workingTriangles still gets 8 x (6 - 4 + 0) = 16. All four containers are therefore
         // made, and the first mesh vertex finds no room.
         j.bones.clear();
         j.lengthOverride[Index(JobArray::ControlPoints)] = -4;
       },
       IndexOutOfRange(),
       [](const RunResult& r) {
         ASSERT_EQ(r.mallocs.size(), 4u);
         EXPECT_EQ(r.mallocs[3].size, 0) << "capacity 8 x (4 - 4 + 0)";
       }},
      {"controlPointCount INT32_MIN: workingTriangles capacity negative",
       [](JobInput& j, RunOptions&) {
         j.bones.clear();
         // The capacity 8 x (INT32_MIN + 6) is far below zero, but cut to 32 bits it would be 48.
         // The expected outcome thus also requires that the sign is not lost by wrapping.
         j.lengthOverride[Index(JobArray::ControlPoints)] = INT32_MIN;
       },
       NegativeLength(), MallocsMade(1)},
      {"boneCount negative: boneSampleCount negative",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Bones)] = -1; },
       NegativeLength(), MallocsMade(0)},
      {"boneCount 0 with samplesPerBone 0",
       [](JobInput& j, RunOptions&) {
         j.bones.clear();
         j.samplesPerBone = 0;
       },
       Assertion(), MallocsMade(1)},
      {"samplesPerBone 0: empty boneSamples, then the assertion",
       [](JobInput& j, RunOptions&) { j.samplesPerBone = 0; }, Assertion(),
       [](const RunResult& r) {
         // The size test accepts 0, so the empty container is requested before the assertion ends
         // the job. A negative sample count ends the job earlier, with no request at all.
         ASSERT_EQ(r.mallocs.size(), 1u);
         EXPECT_EQ(r.mallocs[0].size, 0);
       }},
      {"samplesPerBone -1 with two bones",
       [](JobInput& j, RunOptions&) {
         j.samplesPerBone = -1;
         j.bones = {{0, 1}, {1, 0}};
       },
       NegativeLength(), MallocsMade(0)},
      {"samplesPerBone -1 without bones: capacity 0, then the assertion",
       [](JobInput& j, RunOptions&) {
         // The sample count is the product -1 x 0 = 0, which is not negative. The job therefore
         // passes the length test that stops the row with two bones, and ends at the assertion
         // instead.
         j.samplesPerBone = -1;
         j.bones.clear();
       },
       Assertion(), MallocsMade(1)},
      {"samplesPerBone INT32_MIN", [](JobInput& j, RunOptions&) { j.samplesPerBone = INT32_MIN; },
       NegativeLength(), MallocsMade(0)},
      {"samplesPerBone x boneCount above INT32_MAX, its 32-bit wrap positive (INT32_MAX x 3)",
       [](JobInput& j, RunOptions&) {
         // INT32_MAX x 3 = 6442450941, which wraps to 2147483645 in 32 bits. That looks like a
         // valid length, so only a check on the full product gives the expected outcome.
         j.samplesPerBone = INT32_MAX;
         j.bones = {{0, 1}, {1, 0}, {0, 1}};
       },
       NegativeLength(), MallocsMade(0)},
      {"samplesPerBone x boneCount exactly 2^31",
       [](JobInput& j, RunOptions&) {
         // 2^30 x 2 = 2^31 is one above INT32_MAX, the smallest product that no longer fits.
         j.samplesPerBone = 1 << 30;
         j.bones = {{0, 1}, {1, 0}};
       },
       NegativeLength(), MallocsMade(0)},
      {"boneSampleCount in range but beyond the host's memory (2^28 samples, 2 GiB)",
       [](JobInput& j, RunOptions&) { j.samplesPerBone = 1 << 28; }, NullStorage(),
       [](const RunResult& r) {
         ASSERT_EQ(r.mallocs.size(), 1u);
         // A sample is a Point2 of two floats, 8 bytes, so 2^28 samples ask for 2^31 bytes. The
         // request size has to be carried in 64 bits, as 2^31 would be negative in 32.
         EXPECT_EQ(r.mallocs[0].size, int64_t{1} << 31);
         RefusedMalloc(int64_t{1} << 31)(r);
       }},
      {"auxiliaryDataCount negative: handed on",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::AuxiliaryData)] = -1; },
       Solved(),
       SolverResult([](const host::SolverArguments& a) { EXPECT_EQ(a.auxiliaryDataCount, -1); })},
      {"weightCount below vertexCount", [](JobInput& j, RunOptions&) { j.weightCount = 3; },
       IndexOutOfRange(), MallocsMade(4)},
      {"weightCount 0 with four vertices", [](JobInput& j, RunOptions&) { j.weightCount = 0; },
       IndexOutOfRange(), MallocsMade(4)},
      {"weightCount negative: no record is the module's",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Weights)] = -2; },
       IndexOutOfRange(), MallocsMade(4)},
      {"weights length shorter than the array behind it",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Weights)] = 3; },
       IndexOutOfRange(), MallocsMade(4)},
      {"weightCount above vertexCount: the extra records stay default",
       [](JobInput& j, RunOptions&) { j.weightCount = 6; }, Solved(),
       [](const RunResult& r) {
         ASSERT_EQ(r.weights.size(), 6u);
         EXPECT_TRUE(host::IsDefaultRecord(r.weights[4]) && host::IsDefaultRecord(r.weights[5]));
       }},

      // Input indices.
      {"triangle index equal to vertexCount", [](JobInput& j, RunOptions&) { j.indices[2] = 4; },
       IndexOutOfRange(), MallocsMade(2)},
      {"triangle index negative", [](JobInput& j, RunOptions&) { j.indices[4] = -1; },
       IndexOutOfRange(), MallocsMade(2)},
      {"triangle index INT32_MIN in a triangle that would be degenerate",
       [](JobInput& j, RunOptions&) {
         // The two equal corners alone would get the triangle dropped as degenerate. The expected
         // error shows that all three indices are checked before the area test.
         j.indices = {0, 0, INT32_MIN};
       },
       IndexOutOfRange(), MallocsMade(2)},
      {"triangle index inside the array, outside a shortened vertexCount",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::Vertices)] = 3; },
       IndexOutOfRange(), MallocsMade(2)},
      {"bone start index equal to controlPointCount",
       [](JobInput& j, RunOptions&) {
         // The first bone is valid and the second starts at 2, one past the last of the two
         // control points. The one container made is boneSamples, so the ends are checked while
         // sampling, after the allocation.
         j.bones = {{0, 1}, {2, 1}};
       },
       IndexOutOfRange(), MallocsMade(1)},
      {"bone end index negative",
       [](JobInput& j, RunOptions&) {
         j.bones = {{0, -1}};
       },
       IndexOutOfRange(), MallocsMade(1)},
      {"bone index inside the array, outside a shortened controlPointCount",
       [](JobInput& j, RunOptions&) { j.lengthOverride[Index(JobArray::ControlPoints)] = 1; },
       IndexOutOfRange(), MallocsMade(1)},
      {"bone index out of range with samplesPerBone 0: the assertion comes first",
       [](JobInput& j, RunOptions&) {
         // Both indices are out of range, but with no samples per bone the assertion ends the job
         // before a bone is looked at.
         j.bones = {{5, 5}};
         j.samplesPerBone = 0;
       },
       Assertion()},

      // Room in workingTriangles.
      {"splits that exactly fill workingTriangles",
       [](JobInput& j, RunOptions&) { SplitsOnOneLine(j, 7, 0); }, Solved(),
       [](const RunResult& r) {
         ASSERT_EQ(r.mallocs.size(), 4u);
         // The container holds 8 x 3 = 24 indices of 4 bytes each, and the count on the next line
         // shows that all 24 are used.
         EXPECT_EQ(r.mallocs[1].size, 24 * 4);
         EXPECT_EQ(TheCall(r).arguments.workingTriangleCount, 24);
       }},
      {"more splits than workingTriangles holds",
       [](JobInput& j, RunOptions&) { SplitsOnOneLine(j, 8, 0); }, IndexOutOfRange(),
       MallocsMade(3)},
      {"an insertion after the splits have used the room",
       [](JobInput& j, RunOptions&) { SplitsOnOneLine(j, 9, 1); }, IndexOutOfRange(),
       MallocsMade(4)},

      // The host's memory.
      {"Malloc returns null for boneSamples",
       [](JobInput&, RunOptions& o) { o.failMallocCall = 0; }, NullStorage(),
       [](const RunResult& r) {
         // MallocsMade and RefusedMalloc return details, so they are called here with the result
         // to combine two checks in one row.
         MallocsMade(1)(r);
         RefusedMalloc(std::nullopt)(r);
       }},
      {"Malloc returns null for workingTriangles",
       [](JobInput&, RunOptions& o) { o.failMallocCall = 1; }, NullStorage(), MallocsMade(2)},
      {"Malloc returns null for looseVertices",
       [](JobInput&, RunOptions& o) { o.failMallocCall = 2; }, NullStorage(), MallocsMade(3)},
      {"Malloc returns null for workingVertices",
       [](JobInput&, RunOptions& o) { o.failMallocCall = 3; }, NullStorage(), MallocsMade(4)},
      {"Malloc returns null for an empty container: accepted",
       [](JobInput& j, RunOptions& o) {
         // The first Malloc call is the one for boneSamples, and without bones its size is 0. A
         // null is an error only for a container that needs storage, so the driver must go on to
         // make the other three.
         j.bones.clear();
         o.nullForEmptyMalloc = false;
         o.failMallocCall = 0;
       },
       Solved(),
       [](const RunResult& r) {
         ASSERT_EQ(r.mallocs.size(), 4u);
         EXPECT_EQ(r.mallocs[0].size, 0);
         EXPECT_EQ(r.mallocs[0].result, nullptr);
       }},

      // Stale handles.
      {"job handle differing only in bits 0 and 2: passes in line",
       [](JobInput&, RunOptions& o) { o.versionWordXor[Index(JobArray::Vertices)] = 5; }, Solved(),
       [](const RunResult& r) { EXPECT_EQ(CountCalls(r, HostFunction::CheckWrite), 0); }},
      {"stale vertices handle, the host allows the access",
       [](JobInput&, RunOptions& o) { o.versionWordXor[Index(JobArray::Vertices)] = 2; }, Solved(),
       [](const RunResult& r) {
         // The handle differs in bit 1, which the in-line comparison does not ignore, so the host
         // is asked. Exactly one check may follow, and it must come before any other host call.
         ASSERT_EQ(r.accessChecks.size(), 1u);
         EXPECT_EQ(r.trace[0], HostFunction::CheckWrite);
       }},
      {"stale indices handle, the host ends the job",
       [](JobInput&, RunOptions& o) {
         o.versionWordXor[Index(JobArray::Indices)] = 2;
         o.failAccessCheckCall = 0;
       },
       HostEnds(Ends::InEntry),
       [](const RunResult& r) {
         // The whole trace is that one check: the host ends the job itself, so not even the abort
         // function is called afterwards.
         EXPECT_EQ(r.trace, std::vector<HostFunction>{HostFunction::CheckWrite});
       }},
      {"stale weights handle, the host ends the job",
       [](JobInput&, RunOptions& o) {
         o.versionWordXor[Index(JobArray::Weights)] = 0x100;
         o.failAccessCheckCall = 0;
       },
       HostEnds(Ends::InEntry)},
      {"stale reservedArray handle: never tested",
       [](JobInput&, RunOptions& o) {
         o.versionWordXor[Index(JobArray::ReservedArray)] = 2;
         // The first access check, if there were one, would end the job. Running through to the
         // solver therefore shows that this handle is not looked at.
         o.failAccessCheckCall = 0;
       },
       Solved(), [](const RunResult& r) { EXPECT_TRUE(r.accessChecks.empty()); }},
      {"stale temporary memory for writes, the host allows",
       [](JobInput&, RunOptions& o) { o.tempVersionWordXor = 2; }, Solved(),
       [](const RunResult& r) {
         // A flipped bit 1 makes only write accesses ask the host; the next row flips bit 0 and
         // makes only reads ask. The pair shows that reads and writes test different bits of the
         // version word.
         EXPECT_GT(CountCalls(r, HostFunction::CheckWrite), 0);
         EXPECT_EQ(CountCalls(r, HostFunction::CheckRead), 0);
       }},
      {"stale temporary memory for reads only, the host allows",
       [](JobInput&, RunOptions& o) { o.tempVersionWordXor = 1; }, Solved(),
       [](const RunResult& r) {
         EXPECT_EQ(CountCalls(r, HostFunction::CheckWrite), 0);
         EXPECT_GT(CountCalls(r, HostFunction::CheckRead), 0);
       }},
      {"stale temporary memory, the host ends the job at its first check",
       [](JobInput&, RunOptions& o) {
         o.tempVersionWordXor = 2;
         o.failAccessCheckCall = 0;
       },
       HostEnds(Ends::InDriver), MallocsMade(1)},
      {"stale temporary memory, the host ends the job at its first read",
       [](JobInput&, RunOptions& o) {
         // The first read of temporary memory comes only after three containers have been made,
         // whereas the first write, in the row above, already follows the first one.
         o.tempVersionWordXor = 1;
         o.failAccessCheckCall = 0;
       },
       HostEnds(Ends::InDriver), MallocsMade(3)},

      // Unresolved names.
      {"pelko_abort unresolved", nullptr, Untouched(), nullptr, {abortName}},
      {"check-write unresolved",
       nullptr,
       EntryPointNotFound(checkWriteName),
       nullptr,
       {checkWriteName}},
      {"Tesk unresolved", nullptr, EntryPointNotFound(teskName), nullptr, {teskName}},
      {"Malloc unresolved", nullptr, EntryPointNotFound(mallocName), nullptr, {mallocName}},
      {"temp-handle function unresolved",
       nullptr,
       EntryPointNotFound(tempHandleName),
       nullptr,
       {tempHandleName}},
      {"check-read unresolved",
       nullptr,
       EntryPointNotFound(checkReadName),
       nullptr,
       {checkReadName}},
      {"Log unresolved", nullptr, EntryPointNotFound(logName), nullptr, {logName}},
      {"Log and Malloc unresolved: the first in slot order is named",
       nullptr,
       EntryPointNotFound(mallocName),
       nullptr,
       {logName, mallocName}},
      {"the two uncalled names unresolved",
       nullptr,
       Solved(),
       nullptr,
       {isExecutingJobName, createName}},

      // Values.
      {"vertex with a NaN y: the first product is NaN, the triangle is kept",
       [](JobInput& j, RunOptions&) {
         OneTriangle(j, {0, nan}, {1, 0}, {0, 1});
       },
       Solved(),
       [](const RunResult& r) {
         EXPECT_EQ(TheCall(r).arguments.workingTriangleCount, 3);
         ASSERT_EQ(TheCall(r).workingVertices.size(), 3u);
         // NaN does not compare equal to itself, so the vertex is compared by its bits.
         EXPECT_TRUE(SameBits(TheCall(r).workingVertices[0], Point2{0, nan}));
       }},
      {"vertex with a NaN x: the second product is NaN, the triangle is dropped",
       [](JobInput& j, RunOptions&) {
         // Same triangle as in the row above with the NaN moved from y to x, and the opposite
         // result. The order of the operands in the area test therefore matters and must survive
         // any rewriting.
         OneTriangle(j, {nan, 0}, {1, 0}, {0, 1});
       },
       Solved(), WorkingMesh(3, 0)},
      {"infinite coordinates, both products infinite: dropped",
       [](JobInput& j, RunOptions&) {
         OneTriangle(j, {inf, inf}, {inf, inf}, {0, 0});
       },
       Solved(), WorkingMesh(3, 0)},
      {"one product infinite, the other finite: kept",
       [](JobInput& j, RunOptions&) {
         OneTriangle(j, {1, inf}, {1, 1}, {0, 0});
       },
       Solved(), WorkingMesh(3, 3)},
      {"huge finite coordinates whose products' sum overflows: dropped",
       [](JobInput& j, RunOptions&) {
         // With the third corner at the origin the products are 2e19 x 1e19 = 2e38 and 3e19 x 1e19
         // = 3e38. Each fits a float, whose largest value is about 3.4e38, but their sum of 5e38
         // does not, so a tolerance scaled by that sum is infinite.
         OneTriangle(j, {2e19f, 3e19f}, {1e19f, 1e19f}, {0, 0});
       },
       Solved(), WorkingMesh(3, 0)},
      {"denormal coordinates: an area below the absolute tolerance, dropped",
       [](JobInput& j, RunOptions&) {
         // 1e-45f is rounded to the smallest positive float, about 1.4e-45, and the product of two
         // such values underflows to zero in single precision.
         OneTriangle(j, {0, 0}, {1e-45f, 0}, {0, 1e-45f});
       },
       Solved(), WorkingMesh(3, 0)},
      {"coincident corners: dropped",
       [](JobInput& j, RunOptions&) {
         OneTriangle(j, {1, 1}, {1, 1}, {4, 4});
       },
       Solved(), WorkingMesh(3, 0)},
      {"every triangle degenerate: every vertex loose, no triangle",
       [](JobInput& j, RunOptions&) {
         // The four points lie on the line y = x, so both triangles of the square have no area
         // while their indices stay valid.
         j.vertices = {{0, 0}, {1, 1}, {2, 2}, {3, 3}};
       },
       Solved(), WorkingMesh(4, 0)},
      {"control point with a NaN coordinate: inserted into triangle 0",
       [](JobInput& j, RunOptions&) {
         // Comparisons with NaN are false, so the containment test finds no edge with the point on
         // the wrong side and accepts the first triangle it tries.
         j.controlPoints = {{nan, 1}};
         j.bones.clear();
       },
       Solved(),
       [](const RunResult& r) {
         const host::SolverCall& call = TheCall(r);
         ASSERT_EQ(call.workingVertices.size(), 5u);
         EXPECT_TRUE(SameBits(call.workingVertices[4], Point2{nan, 1}));
         // The mesh's own triangles are triples 0 and 1. Triple 2 is thus the start of the fan,
         // and its corners 0 and 1 with the new vertex 4 show that triangle 0 was chosen.
         EXPECT_EQ(Triples(call.workingTriangles).at(2), (std::vector<int32_t>{0, 1, 4}));
       }},
      {"control point outside the mesh: left out",
       [](JobInput& j, RunOptions&) {
         j.controlPoints = {{100, 100}};
         j.bones.clear();
       },
       Solved(), WorkingMesh(4, 6)},
      {"bone whose two ends are one control point: its sample is that point",
       [](JobInput& j, RunOptions&) {
         j.bones = {{0, 0}};
       },
       Solved(),
       [](const RunResult& r) {
         // Four mesh vertices, one sample and two control points make seven. Samples are inserted
         // first, so vertex 4 is the sample, and both ends being control point 0 puts it at (1,
         // 3).
         ASSERT_EQ(TheCall(r).workingVertices.size(), 7u);
         EXPECT_TRUE(SameBits(TheCall(r).workingVertices[4], Point2{1, 3}));
       }},

      // Solver result codes: logged, never raised; the repair follows in every case.
      {"solver result 1", [](JobInput&, RunOptions& o) { o.solver = SolverReturning(1); },
       Solved({mesh + "1"}), SolverCode(1)},
      {"solver result 2", [](JobInput&, RunOptions& o) { o.solver = SolverReturning(2); },
       Solved({mesh + "2"}), SolverCode(2)},
      {"solver result 3", [](JobInput&, RunOptions& o) { o.solver = SolverReturning(3); },
       Solved({internal + "3"}), SolverCode(3)},
      {"solver result 3 with suppressInternalError 1",
       [](JobInput& j, RunOptions& o) {
         j.suppressInternalError = 1;
         o.solver = SolverReturning(3);
       },
       Solved(), SolverCode(3)},
      {"solver result 3 with suppressInternalError -1",
       [](JobInput& j, RunOptions& o) {
         // Together with the row above this shows that any non-zero setting tested, not just 1,
         // silences the message for code 3.
         j.suppressInternalError = -1;
         o.solver = SolverReturning(3);
       },
       Solved()},
      {"solver result 4", [](JobInput&, RunOptions& o) { o.solver = SolverReturning(4); },
       Solved(), SolverCode(4)},
      {"solver result -1", [](JobInput&, RunOptions& o) { o.solver = SolverReturning(-1); },
       Solved(), SolverCode(-1)},
      {"solver result INT32_MIN",
       [](JobInput&, RunOptions& o) { o.solver = SolverReturning(INT32_MIN); }, Solved()},
      {"solver result INT32_MAX",
       [](JobInput&, RunOptions& o) { o.solver = SolverReturning(INT32_MAX); }, Solved()},
      {"solver leaves zero-sum and NaN records: the zero sums are reset",
       [](JobInput&, RunOptions& o) {
         o.solver = [](const host::SolverArguments& a) {
           // The weights cancel to an exact 0, so the record is reset although two of them are
           // non-zero: the sum decides, not the single weights.
           a.weights[0] = {{0.5f, -0.5f, 0, 0}, {3, 4, 5, 6}};
           a.weights[1] = {{-0.0f, 0, 0, 0}, {1, 1, 1, 1}};
           // A NaN sum is not equal to zero, so this record must pass through the repair
           // unchanged, bone index included.
           a.weights[2] = {{nan, 0, 0, 0}, {2, 0, 0, 0}};
           // Added from left to right in single precision, 1 + 1e30 rounds to 1e30 and the 1 is
           // lost, so the sum is 0 and the record is reset. Another order of addition would give
           // 1.
           a.weights[3] = {{1, 1e30f, -1e30f, 0}, {1, 2, 0, 0}};
           // A code other than 0 shows in the same row that the repair also follows a solver call
           // that is logged as failed.
           return 1;
         };
       },
       Solved({mesh + "1"}),
       [](const RunResult& r) {
         ASSERT_EQ(r.weights.size(), 4u);
         EXPECT_TRUE(host::IsDefaultRecord(r.weights[0]));
         EXPECT_TRUE(host::IsDefaultRecord(r.weights[1]));
         EXPECT_TRUE(std::isnan(r.weights[2].weight[0]) && r.weights[2].boneIndex[0] == 2);
         EXPECT_TRUE(host::IsDefaultRecord(r.weights[3]));
       }},
      {"the same sums rounded upward: 1 + 1e30 - 1e30 is no longer zero",
       [](JobInput&, RunOptions& o) {
         // Rounded upward, 1 + 1e30 becomes the next float above 1e30, and taking 1e30 away leaves
         // about 7.6e22. The record is then kept, which shows that the module sums in the caller's
         // rounding direction.
         o.roundingMode = FE_UPWARD;
         o.solver = [](const host::SolverArguments& a) {
           for (int32_t i = 0; i < a.vertexCount; ++i)
             a.weights[i] = {{1, 1e30f, -1e30f, 0}, {1, 2, 0, 0}};
           return 0;
         };
       },
       Solved(),
       [](const RunResult& r) {
         ASSERT_EQ(r.weights.size(), 4u);
         EXPECT_EQ(r.weights[3].boneIndex[1], 2) << "kept as the solver left it";
       }},
  };
  return rows;
}

// The records that are the module's: the first `weights` length ones (none for a negative length).
size_t OwnedRecords(const JobInput& job, size_t arraySize) {
  const auto& length = job.lengthOverride[Index(JobArray::Weights)];
  // Without an override the module is given the real length, so the whole array is its own.
  if (!length) return arraySize;
  // An override of 3 on four records gives 3 and an override of -2 gives 0. The minimum keeps the
  // test's loops inside the array.
  return *length > 0 ? std::min(arraySize, static_cast<size_t>(*length)) : 0;
}

// The record counts as untouched only while each of its bytes still holds the fill value 0x5A.
// Comparing bytes instead of floats also catches a write that changes just part of a record.
bool RecordUntouched(const BoneWeightRecord& record) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&record);
  for (size_t i = 0; i < sizeof(record); ++i)
    if (bytes[i] != 0x5A) return false;
  return true;
}

TEST(BadInput, EveryKindOfBadInputHasItsOutcome) {
  const std::vector<BadInput> rows = BadInputs();
  for (const BadInput& row : rows) {
    // All rows share one test, so this trace is what names the failing row in the output.
    SCOPED_TRACE(row.input);
    JobInput job = BaseJob();
    RunOptions options;
    // Set before make runs, so that a row can put its own solver in its place.
    options.solver = SolverReturning(0);
    if (row.make) row.make(job, options);

    host::HostOptions hostOptions;
    hostOptions.modulePath = BBW_MODULE_PATH;
    hostOptions.unresolved = row.unresolved;
    hostOptions.solver = SolverReturning(0);
    // Each row gets a new host because the unresolved names apply when the module is bound, and
    // nothing from an earlier row should carry over.
    host::Host host(hostOptions);
    host.Bind();
    const RunResult result = host.Run(job, options);
    const Outcome& expected = row.outcome;

    const size_t owned = OwnedRecords(job, result.weights.size());
    // Records beyond the length given to the module must keep their bytes, whichever way the job
    // ends.
    for (size_t i = owned; i < result.weights.size(); ++i)
      EXPECT_TRUE(RecordUntouched(result.weights[i])) << "record " << i << " is not the module's";
    size_t untouched = 0, defaults = 0, zeroSumOthers = 0;
    for (size_t i = 0; i < owned; ++i) {
      const BoneWeightRecord& record = result.weights[i];
      // The predicates return bool and add 0 or 1, so comparing a counter with owned below asks
      // whether the property holds for every owned record.
      untouched += RecordUntouched(record);
      defaults += host::IsDefaultRecord(record);
      // Summed here under the default rounding direction, so only rows that run under it count.
      const float* w = record.weight;
      // The brackets repeat the left-to-right order in which the weights are summed. A different
      // grouping would judge a record such as 1, 1e30, -1e30 differently.
      zeroSumOthers += options.roundingMode == FE_TONEAREST && !host::IsDefaultRecord(record) &&
                       ((w[0] + w[1]) + w[2]) + w[3] == 0.0f;
    }
    // Demanded for every way of ending, aborted jobs included, so an early exit must restore the
    // floating-point state as well.
    EXPECT_TRUE(result.floatingPointStatePreserved);
    EXPECT_EQ(CountCalls(result, HostFunction::GetIsExecutingJob), 0);
    EXPECT_EQ(CountCalls(result, HostFunction::CreateInjected), 0);

    switch (expected.ends) {
      case Ends::Untouched:
        EXPECT_FALSE(result.aborted);
        EXPECT_TRUE(result.trace.empty());
        EXPECT_EQ(untouched, owned);
        break;
      case Ends::InEntry:
        EXPECT_TRUE(result.aborted);
        EXPECT_EQ(result.exceptionType, expected.exceptionType);
        EXPECT_EQ(result.message, expected.message);
        EXPECT_EQ(untouched, owned) << "the driver never started";
        EXPECT_TRUE(result.mallocs.empty());
        break;
      case Ends::EarlyReturn:
        EXPECT_FALSE(result.aborted);
        EXPECT_TRUE(result.trace.empty()) << "no host call at all";
        EXPECT_EQ(defaults, owned);
        break;
      case Ends::InDriver:
        EXPECT_TRUE(result.aborted);
        EXPECT_EQ(result.exceptionType, expected.exceptionType);
        EXPECT_EQ(result.message, expected.message);
        EXPECT_EQ(defaults, owned) << "every record the default record";
        EXPECT_EQ(CountCalls(result, HostFunction::Solver), 0);
        EXPECT_EQ(CountCalls(result, HostFunction::Log), 0);
        // Must come before the branches below, which read the last entry of the trace.
        ASSERT_FALSE(result.trace.empty());
        // A job can end in the driver in two ways. When the host refuses an access, its check is
        // the last call and the abort function is not reached; every other end goes through one
        // call of the abort function, which must be the last entry in the trace.
        if (expected.exceptionType == "System.InvalidOperationException") {
          EXPECT_EQ(CountCalls(result, HostFunction::Abort), 0);
          EXPECT_TRUE(result.trace.back() == HostFunction::CheckWrite ||
                      result.trace.back() == HostFunction::CheckRead);
        } else {
          EXPECT_EQ(CountCalls(result, HostFunction::Abort), 1);
          EXPECT_EQ(result.trace.back(), HostFunction::Abort);
        }
        break;
      case Ends::Solved:
        EXPECT_FALSE(result.aborted) << result.exceptionType << ": " << result.message;
        EXPECT_EQ(CountCalls(result, HostFunction::Solver), 1);
        // This ASSERT stands in the test body itself, so if it fails the remaining rows are not
        // run.
        ASSERT_EQ(result.solverCalls.size(), 1u);
        EXPECT_EQ(result.LogTexts(), expected.logs);
        EXPECT_EQ(zeroSumOthers, 0u) << "the repair leaves no zero-sum record";
        // Holds for owned records only, as those beyond the given length were required above to be
        // untouched.
        EXPECT_EQ(untouched, 0u) << "every record initialised or written";
        // The solver writes the mesh vertices' records; the rest stay default.
        for (size_t i = TheCall(result).arguments.vertexCount; i < owned; ++i)
          EXPECT_TRUE(host::IsDefaultRecord(result.weights[i])) << "record " << i;
        break;
    }
    // Runs last, after the checks common to the way of ending, and may be empty.
    if (row.detail) row.detail(result);
  }
}

}  // namespace
}  // namespace bbw::test
