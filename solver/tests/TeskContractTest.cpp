// Tesk's contract at the C boundary: argument validation, every result code, what is written in
// each case, and the library's exported symbols.
#include <dlfcn.h>
#include <elf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "solver/tests/TestMeshes.h"

// Allocation failures on demand: while allocationsUntilFailure is n >= 0, the allocation n
// allocations later throws std::bad_alloc. Everything else passes through to malloc and free.
namespace {
// The counter is shared by the whole process and -1 switches it off. Set to 2, it lets two
// allocations through (2, then 1), the third reads 0 and throws, and the counter is left at -1, so
// later allocations succeed again.
std::atomic<int64_t> allocationsUntilFailure{-1};
// Counts attempts, including one that is made to fail. It is not reset, so a reader takes the
// difference of two readings.
std::atomic<int64_t> allocationsMade{0};
}  // namespace

// Replaces the global operator new, so the containers of the tests and of the solver linked with
// them pass through here, on whatever thread they run. Memory taken by calling malloc directly is
// neither counted nor failed.
void* operator new(std::size_t size) {
  ++allocationsMade;
  // The load keeps a disabled counter from being decremented on each allocation. Two threads may
  // both pass it while the counter is 0, but fetch_sub hands the value 0 to just one of them, so
  // one armed countdown causes one failure.
  if (allocationsUntilFailure.load() >= 0 && allocationsUntilFailure.fetch_sub(1) == 0) {
    throw std::bad_alloc();
  }
  // malloc(0) may return null, which would look like exhausted memory here, while operator new
  // must return a non-null pointer even for size 0.
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// Forwards to the scalar form, so an array allocation is counted once and shares the same
// countdown.
void* operator new[](std::size_t size) { return ::operator new(size); }
// Memory from the operators above comes from malloc, so each matching delete has to hand it to
// free.
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, std::size_t) noexcept { std::free(memory); }

namespace bbw::solver::testing {
namespace {

// All thirteen arguments, as a value that a test case can alter.
using Call = SolverArguments;

// The one place that spreads the struct into the positional argument list; several neighbouring
// parameters are plain counts, so a swapped pair could compile unnoticed.
int32_t CallTesk(const Call& c) {
  return Tesk(c.solverOption, c.workingVertices, c.workingVertexCount, c.vertexCount,
              c.workingTriangles, c.workingTriangleCount, c.controlPoints, c.controlPointCount,
              c.bones, c.boneCount, c.auxiliaryData, c.auxiliaryDataCount, c.weights);
}

// The call borrows the storage of mesh and records: both must outlive it, and neither vector may
// be resized in between. Value-initialising leaves the auxiliary data null with count 0, so a case
// can make that pair invalid by setting the count alone.
Call CallFor(const TestMesh& mesh, std::vector<BoneWeightRecord>& records) {
  Call call{};
  call.workingVertices = mesh.vertices.data();
  call.workingVertexCount = static_cast<int32_t>(mesh.vertices.size());
  call.vertexCount = mesh.vertexCount;
  call.workingTriangles = mesh.indices.data();
  call.workingTriangleCount = static_cast<int32_t>(mesh.indices.size());
  call.controlPoints = mesh.controlPoints.data();
  call.controlPointCount = static_cast<int32_t>(mesh.controlPoints.size());
  call.bones = mesh.bones.data();
  call.boneCount = static_cast<int32_t>(mesh.bones.size());
  call.weights = records.data();
  return call;
}

// A record no solver result can be: weights 7 and bone indices -9.
BoneWeightRecord Sentinel() {
  BoneWeightRecord record;
  for (int k = 0; k < 4; ++k) {
    record.weight[k] = 7.0f;
    record.boneIndex[k] = -9;
  }
  return record;
}

// Compares bytes rather than values, so a write to any field of the record shows up.
bool IsSentinel(const BoneWeightRecord& r) {
  const BoneWeightRecord sentinel = Sentinel();
  return std::memcmp(&r, &sentinel, sizeof r) == 0;
}

// The default record puts the full weight on bone 0. The comparison is exact because these are
// constants and not rounded results.
bool IsDefault(const BoneWeightRecord& r) {
  return r.weight[0] == 1.0f && r.weight[1] == 0.0f && r.weight[2] == 0.0f && r.weight[3] == 0.0f &&
         r.boneIndex[0] == 0 && r.boneIndex[1] == 0 && r.boneIndex[2] == 0 && r.boneIndex[3] == 0;
}

// spoil alters the assembled call, so it can produce counts and pointers that contradict each
// other, which editing a TestMesh could not.
struct InvalidCase {
  const char* name;
  std::function<void(Call&)> spoil;
};

TEST(TeskContractTest, InvalidArgumentsReturnOneAndWriteNothing) {
  const TestMesh mesh = MakeStrip(3, 2, 2, 2.0f);
  const Point2 notANumber{std::numeric_limits<float>::quiet_NaN(), 0.0f};
  const Point2 infinite{0.0f, std::numeric_limits<float>::infinity()};
  // A call stores only pointers, so the altered copies need storage that outlives the spoil
  // function. Each case fills the entries it uses, so leftovers from an earlier case do no harm.
  static int32_t badIndices[6];
  static Point2 badVertices[512];
  static Point2 badControls[8];
  static BoneEdge badBones[4];
  const std::vector<InvalidCase> cases = {
      {"negative working vertex count", [](Call& c) { c.workingVertexCount = -1; }},
      {"negative vertex count", [](Call& c) { c.vertexCount = -1; }},
      {"vertex count above working vertex count",
       [](Call& c) { c.vertexCount = c.workingVertexCount + 1; }},
      {"negative index count", [](Call& c) { c.workingTriangleCount = -3; }},
      {"index count not a multiple of 3", [](Call& c) { c.workingTriangleCount -= 1; }},
      {"negative control point count", [](Call& c) { c.controlPointCount = -1; }},
      {"negative bone count", [](Call& c) { c.boneCount = -2; }},
      {"negative auxiliary count", [](Call& c) { c.auxiliaryDataCount = -1; }},
      {"null vertices", [](Call& c) { c.workingVertices = nullptr; }},
      {"null triangles", [](Call& c) { c.workingTriangles = nullptr; }},
      {"null control points", [](Call& c) { c.controlPoints = nullptr; }},
      {"null bones", [](Call& c) { c.bones = nullptr; }},
      {"null auxiliary data with a count", [](Call& c) { c.auxiliaryDataCount = 4; }},
      {"null weights", [](Call& c) { c.weights = nullptr; }},
      {"index equal to the working vertex count",
       [&](Call& c) {
         std::copy(c.workingTriangles, c.workingTriangles + 6, badIndices);
         // Valid indices run from 0 to workingVertexCount - 1, so this is the smallest one out of
         // range. It sits in the second triangle, so checking the first alone would miss it.
         badIndices[4] = c.workingVertexCount;
         c.workingTriangles = badIndices;
         c.workingTriangleCount = 6;
       }},
      {"negative index",
       [&](Call& c) {
         std::copy(c.workingTriangles, c.workingTriangles + 6, badIndices);
         badIndices[0] = -1;
         c.workingTriangles = badIndices;
         c.workingTriangleCount = 6;
       }},
      {"bone start beyond the control points",
       [&](Call& c) {
         // The start is the first index past the control points, while the end, 0, is valid: the
         // start has to be checked by itself.
         badBones[0] = BoneEdge{c.controlPointCount, 0};
         c.bones = badBones;
         c.boneCount = 1;
       }},
      {"negative bone end",
       [&](Call& c) {
         // The reverse of the case above: a valid start with a bad end.
         badBones[0] = BoneEdge{0, -1};
         c.bones = badBones;
         c.boneCount = 1;
       }},
      {"NaN working vertex",
       [&](Call& c) {
         std::copy(c.workingVertices, c.workingVertices + c.workingVertexCount, badVertices);
         // The bad coordinate is in the last working vertex, so it is found only if the check runs
         // to the end of the array.
         badVertices[c.workingVertexCount - 1] = notANumber;
         c.workingVertices = badVertices;
       }},
      {"infinite control point of a bone",
       [&](Call& c) {
         std::copy(c.controlPoints, c.controlPoints + c.controlPointCount, badControls);
         badControls[1] = infinite;
         c.controlPoints = badControls;
       }},
  };
  // The copies above go into fixed arrays of 512 vertices and 8 control points; a larger strip
  // would overrun them, so stop before any case runs.
  ASSERT_LE(mesh.vertices.size(), std::size(badVertices));
  ASSERT_LE(mesh.controlPoints.size(), std::size(badControls));
  for (const InvalidCase& invalid : cases) {
    // One record more than there are working vertices, so a write just past the end is noticed as
    // well.
    std::vector<BoneWeightRecord> records(mesh.vertices.size() + 1, Sentinel());
    Call call = CallFor(mesh, records);
    invalid.spoil(call);
    EXPECT_EQ(CallTesk(call), 1) << invalid.name;
    for (const BoneWeightRecord& r : records) {
      ASSERT_TRUE(IsSentinel(r)) << invalid.name;
    }
  }
}

TEST(TeskContractTest, ValidBaselineOfTheInvalidCasesSucceeds) {
  // The mesh that every invalid case spoils is itself fine, so each case fails for its own flaw.
  const TestMesh mesh = MakeStrip(3, 2, 2, 2.0f);
  std::vector<BoneWeightRecord> records(mesh.vertices.size(), Sentinel());
  Call call = CallFor(mesh, records);
  EXPECT_EQ(CallTesk(call), 0);
  for (int32_t v = 0; v < mesh.vertexCount; ++v) EXPECT_NEAR(WeightSum(records[v]), 1.0f, 1e-6f);
  // Records past vertexCount are the caller's: untouched.
  for (size_t v = mesh.vertexCount; v < records.size(); ++v) EXPECT_TRUE(IsSentinel(records[v]));
}

// shape edits the mesh before the call is built from it, so pointers and counts stay consistent
// and the result code comes from the geometry, not from a malformed argument.
struct OutcomeCase {
  const char* name;
  std::function<void(TestMesh&)> shape;
  int32_t code;
};

TEST(TeskContractTest, EachOutcomeWritesEveryRecord) {
  // Code 1 is also what invalid arguments return, but there the records stay untouched, while here
  // they become default records. The code alone does not tell a caller which of the two happened.
  const std::vector<OutcomeCase> cases = {
      {"no bones: default records", [](TestMesh& m) { m.bones.clear(); }, 0},
      {"no bones and no triangles: still default records",
       [](TestMesh& m) {
         // With both lists empty the expected code is 0 and not the 1 of a mesh without triangles:
         // having no bones is decided first.
         m.bones.clear();
         m.indices.clear();
       },
       0},
      {"no triangles", [](TestMesh& m) { m.indices.clear(); }, 1},
      {"only zero-area triangles",
       [](TestMesh& m) { m.indices = {0, 1, 2, 3, 3, 4, 5, 5, 5}; },  // collinear, repeated
       1},
      {"bones outside the mesh",
       [](TestMesh& m) {
         for (Point2& p : m.controlPoints) p.y += 50.0f;
       },
       2},
      {"bone vertices only on vertices that no triangle uses",
       [](TestMesh& m) {
         // Only a far-away unused vertex lies on the (moved) bones.
         for (Point2& p : m.controlPoints) p.y += 50.0f;
         // The mesh's own vertices come first in the array and other working vertices follow, so
         // the new one goes in at vertexCount; appended at the end, it would not count as one of
         // the mesh's own.
         m.vertices.insert(m.vertices.begin() + m.vertexCount, m.controlPoints[0]);
         for (int32_t& index : m.indices) {
           // The insertion moved everything from vertexCount onwards up by one. With vertexCount
           // 12, index 12 becomes 13 and index 11 stays.
           if (index >= m.vertexCount) ++index;
         }
         // Raised only after the loop, which has to compare against the old count.
         ++m.vertexCount;
       },
       2},
      {"every bone vertex a joint",
       [](TestMesh& m) {
         // Two identical bones: every vertex on one is on both, so none is fixed.
         m.bones = {m.bones[0], m.bones[0]};
       },
       2},
  };
  for (const OutcomeCase& c : cases) {
    TestMesh mesh = MakeStrip(3, 2, 2, 2.0f);
    c.shape(mesh);
    // Sized after shape has run, since a case may add a vertex.
    std::vector<BoneWeightRecord> records(mesh.vertices.size(), Sentinel());
    const int32_t code = CallTesk(CallFor(mesh, records));
    EXPECT_EQ(code, c.code) << c.name;
    for (int32_t v = 0; v < mesh.vertexCount; ++v) {
      EXPECT_TRUE(IsDefault(records[v])) << c.name << " vertex " << v;
    }
  }
}

TEST(TeskContractTest, BoneWithoutVerticesGetsNoWeightWhereOtherBonesConstrain) {
  TestMesh mesh = MakeStrip(4, 2, 2, 3.0f);
  mesh.controlPoints.push_back({100.0f, 100.0f});
  mesh.controlPoints.push_back({101.0f, 100.0f});
  // The count after both points were added, so the new bone's ends are far - 2 and far - 1.
  const int32_t far = static_cast<int32_t>(mesh.controlPoints.size());
  mesh.bones.push_back(BoneEdge{far - 2, far - 1});
  const SolveResult result = Solve(mesh);
  ASSERT_EQ(result.code, 0);
  for (const BoneWeightRecord& r : result.records) {
    EXPECT_EQ(WeightOf(r, 2), 0.0f);
    EXPECT_NEAR(WeightSum(r), 1.0f, 1e-6f);
  }
}

// The allocations that one successful call makes.
int64_t AllocationsOfOneCall(const Call& call) {
  // Allocations on any thread are counted, so nothing else may be allocating during the call. The
  // call also fills its records, which the threaded test below uses as its reference.
  const int64_t before = allocationsMade.load();
  EXPECT_EQ(CallTesk(call), 0);
  return allocationsMade.load() - before;
}

TEST(TeskContractTest, AllocationFailureAnywhereIsAnAlgebraFailure) {
  // A mesh small enough to be solved on the calling thread, so that every allocation of the run
  // happens in order and none is absorbed by the thread pool's own fallback.
  const TestMesh mesh = MakeStrip(3, 2, 3, 2.0f);
  std::vector<BoneWeightRecord> records(mesh.vertices.size(), Sentinel());
  const Call call = CallFor(mesh, records);
  const int64_t perRun = AllocationsOfOneCall(call);
  // Guards against an empty test: with a count near zero the loop would check almost nothing.
  ASSERT_GT(perRun, 20);
  for (int64_t failing = 0; failing < perRun; ++failing) {
    std::fill(records.begin(), records.end(), Sentinel());
    // Armed right before the call and disarmed right after, so that the failure hits the solver
    // and not the assertions or their messages. Values 0 to perRun - 1 fail the first to the last
    // allocation of a run.
    allocationsUntilFailure = failing;
    const int32_t code = CallTesk(call);
    allocationsUntilFailure = -1;
    EXPECT_EQ(code, 3) << "allocation " << failing;
    for (int32_t v = 0; v < mesh.vertexCount; ++v) {
      ASSERT_TRUE(IsDefault(records[v])) << "allocation " << failing << " vertex " << v;
    }
  }
  EXPECT_EQ(CallTesk(call), 0);  // nothing of the failed runs stays behind
}

// On threads, a failed allocation on any of them ends the call as an algebra failure with the
// records left as they were, or, where only a helper could not be lent, the call succeeds; it
// never crashes or hangs. Every allocation of a run fails in turn.
TEST(TeskContractTest, AllocationFailureOnThreadsEndsCleanly) {
  const TestMesh mesh = MakeStrip(24, 4, 3, 5.0f);
  std::vector<BoneWeightRecord> records(mesh.vertices.size(), Sentinel());
  const Call call = CallFor(mesh, records);
  const int64_t perRun = AllocationsOfOneCall(call);
  // A copy, because the loop overwrites records; a run that succeeds in spite of a failed
  // allocation must reproduce these bytes.
  const std::vector<BoneWeightRecord> solved = records;
  int32_t failures = 0;
  for (int64_t failing = 0; failing < perRun; ++failing) {
    std::fill(records.begin(), records.end(), Sentinel());
    allocationsUntilFailure = failing;
    const int32_t code = CallTesk(call);
    allocationsUntilFailure = -1;
    ASSERT_TRUE(code == 0 || code == 3) << "allocation " << failing << " code " << code;
    failures += code == 3;
    for (int32_t v = 0; v < mesh.vertexCount; ++v) {
      // Code 3 must leave default records, not the sentinels filled in before the call; code 0
      // must leave the complete solution. A mixture of the two fails.
      ASSERT_TRUE(code == 3 ? IsDefault(records[v])
                            : std::memcmp(&records[v], &solved[v], sizeof records[v]) == 0)
          << "allocation " << failing << " vertex " << v;
    }
  }
  // Code 0 is accepted for single allocations, so this makes sure that some injected failure did
  // reach the caller.
  EXPECT_GT(failures, 0);
  EXPECT_EQ(CallTesk(call), 0);
}

// The defined dynamic symbols of an ELF shared object.
std::set<std::string> ExportedSymbols(const std::string& path) {
  // A file that cannot be opened yields no bytes and so an empty set, which then fails the
  // comparison with the expected names.
  std::ifstream file(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)),
                                std::istreambuf_iterator<char>());
  std::set<std::string> names;
  if (bytes.size() < sizeof(Elf64_Ehdr)) return names;
  Elf64_Ehdr header;
  // Structures are copied out with memcpy because their offsets in the byte buffer need not be
  // aligned for them.
  std::memcpy(&header, bytes.data(), sizeof header);
  auto section = [&](size_t index) {
    Elf64_Shdr s;
    // The step between section headers is the entry size that the file states, not sizeof of the
    // local struct.
    std::memcpy(&s, bytes.data() + header.e_shoff + index * header.e_shentsize, sizeof s);
    return s;
  };
  for (size_t i = 0; i < header.e_shnum; ++i) {
    const Elf64_Shdr symbols = section(i);
    if (symbols.sh_type != SHT_DYNSYM) continue;
    // For a symbol table, sh_link is the index of the section holding its names.
    const Elf64_Shdr strings = section(symbols.sh_link);
    // Entry 0 of an ELF symbol table is a reserved empty symbol. A table of 120 bytes with 24-byte
    // entries has 5 entries, of which 1 to 4 are read.
    for (size_t k = 1; k < symbols.sh_size / symbols.sh_entsize; ++k) {
      Elf64_Sym symbol;
      std::memcpy(&symbol, bytes.data() + symbols.sh_offset + k * symbols.sh_entsize,
                  sizeof symbol);
      const unsigned binding = ELF64_ST_BIND(symbol.st_info);
      // Undefined symbols are imports and local ones are not visible outside. Weak ones count as
      // exports, since other modules can bind to them too.
      if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
      names.insert(bytes.data() + strings.sh_offset + symbol.st_name);
    }
  }
  return names;
}

TEST(TeskContractTest, LibraryExportsOnlyItsThreeFunctions) {
  // Comparing whole sets catches a missing function as well as an additional symbol that leaks
  // out.
  EXPECT_EQ(ExportedSymbols(VORLUND_LIBRARY_PATH),
            (std::set<std::string>{"Tesk", "TeskSetProgress", "TeskSetThreadLimit"}));
}

// One thread or the default: the same records, bit for bit, also while other threads solve
// (under the same limit, which holds for the whole process).
TEST(TeskContractTest, ThreadLimitLeavesTheRecordsAsTheyAre) {
  const TestMesh mesh = MakeStrip(40, 30, 4, 30.0f, 8);
  const SolveResult free = Solve(mesh);
  ASSERT_EQ(free.code, 0);
  // Sized before the threads start, so the elements stay in place while each thread writes its
  // own.
  std::vector<SolveResult> others(3);
  std::vector<std::thread> threads;
  for (size_t k = 0; k < others.size(); ++k) {
    // k is captured by value because the loop changes it while the thread may still be starting.
    threads.emplace_back([&mesh, &others, k] { others[k] = Solve(mesh); });
  }
  TeskSetThreadLimit(1);
  const SolveResult single = Solve(mesh);
  // Zero brings back the default. This comes before the assertions, as an early return from one
  // would leave the limit on for later tests.
  TeskSetThreadLimit(0);
  // All threads are joined before the first ASSERT below: returning with a joinable std::thread
  // would terminate the process.
  for (std::thread& thread : threads) thread.join();
  ASSERT_EQ(single.code, 0);
  EXPECT_EQ(std::memcmp(single.records.data(), free.records.data(),
                        free.records.size() * sizeof(free.records[0])),
            0);
  for (const SolveResult& other : others) {
    ASSERT_EQ(other.code, 0);
    EXPECT_EQ(std::memcmp(other.records.data(), free.records.data(),
                          free.records.size() * sizeof(free.records[0])),
              0);
  }
}

TEST(TeskContractTest, LoadedLibraryComputesTheSameRecordsAsTheLinkedSolver) {
  // RTLD_LOCAL keeps the library's symbols apart from the solver linked into this program, which
  // exports the same name. RTLD_NOW makes an unresolved symbol fail here and not in the middle of
  // a solve.
  void* library = dlopen(VORLUND_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << dlerror();
  // dlsym knows no types, so SolverFunction has to match the exported signature exactly.
  const auto solver = reinterpret_cast<SolverFunction>(dlsym(library, "Tesk"));
  ASSERT_NE(solver, nullptr);
  const TestMesh mesh = MakeStrip(6, 3, 3, 5.0f);
  // Room for the mesh's own vertices only: records are written up to vertexCount, not for the
  // further working vertices.
  std::vector<BoneWeightRecord> loaded(static_cast<size_t>(mesh.vertexCount));
  const int32_t code =
      solver(0, mesh.vertices.data(), static_cast<int32_t>(mesh.vertices.size()), mesh.vertexCount,
             mesh.indices.data(), static_cast<int32_t>(mesh.indices.size()),
             mesh.controlPoints.data(), static_cast<int32_t>(mesh.controlPoints.size()),
             mesh.bones.data(), static_cast<int32_t>(mesh.bones.size()), nullptr, 0, loaded.data());
  const SolveResult linked = Solve(mesh);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(linked.code, 0);
  EXPECT_EQ(std::memcmp(loaded.data(), linked.records.data(), loaded.size() * sizeof(loaded[0])),
            0);
  // Unloading makes the solver pointer invalid, so it comes after the last use.
  dlclose(library);
}

// Progress goes to the function the calling thread installed, on that thread, stage by stage;
// another thread that installed none gets nothing, and removing the function stops the calls.
TEST(TeskContractTest, ProgressReachesOnlyTheThreadThatAskedForIt) {
  struct Report {
    // A string and not the pointer passed in, so the report does not depend on how long the
    // callback's text lives.
    std::string stage;
    int32_t step;
    std::thread::id thread;
  };
  std::vector<Report> reports;
  // Without captures the lambda converts to a plain function pointer; the vector therefore arrives
  // through the context pointer.
  const auto record = [](void* context, const char* stage, int32_t step, int32_t) {
    static_cast<std::vector<Report>*>(context)->push_back({stage, step, std::this_thread::get_id()});
  };
  const TestMesh mesh = MakeStrip(24, 4, 3, 5.0f);
  auto solve = [&] {
    std::vector<BoneWeightRecord> records(static_cast<size_t>(mesh.vertexCount));
    return Tesk(0, mesh.vertices.data(), static_cast<int32_t>(mesh.vertices.size()),
                mesh.vertexCount, mesh.indices.data(), static_cast<int32_t>(mesh.indices.size()),
                mesh.controlPoints.data(), static_cast<int32_t>(mesh.controlPoints.size()),
                mesh.bones.data(), static_cast<int32_t>(mesh.bones.size()), nullptr, 0,
                records.data());
  };
  TeskSetProgress(record, &reports);
  std::thread other([&] { EXPECT_EQ(solve(), 0); });
  // Joined before reports is read, so the check cannot race with the other solve.
  other.join();
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(solve(), 0);
  // Removed before the assertions: an early return would otherwise leave the thread with a pointer
  // to a destroyed vector.
  TeskSetProgress(nullptr, nullptr);
  ASSERT_GE(reports.size(), 4u);
  std::vector<std::string> stages;
  for (const Report& report : reports) {
    EXPECT_EQ(report.thread, std::this_thread::get_id());
    // Collapses runs of one stage, so solving, solving becomes a single entry. A stage that came
    // back after another one would be listed twice and fail the comparison.
    if (stages.empty() || stages.back() != report.stage) stages.push_back(report.stage);
  }
  EXPECT_EQ(stages, (std::vector<std::string>{"assembling", "factorising", "solving",
                                              "active-set step"}));
  const size_t count = reports.size();
  // Same thread and same mesh as the reporting run, so an unchanged count can only come from the
  // removal.
  EXPECT_EQ(solve(), 0);
  EXPECT_EQ(reports.size(), count);
}

}  // namespace
}  // namespace bbw::solver::testing
