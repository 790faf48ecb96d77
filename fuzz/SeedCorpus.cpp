// Writes the fuzzer's seed corpus: one file per interesting case, in the byte format of
// JobEncoding.h. Each file is decoded again and compared with its case before it is written.
//
//   bbwjob_fuzz_seeds DIRECTORY
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fuzz/JobEncoding.h"

namespace bbw::fuzz {
namespace {

using host::JobArray;

// Four builders return small base jobs, With alters a copy of one for a single special case, and
// Seeds collects the results in a fixed order. main then takes each seed through EncodeFuzzCase,
// DecodeFuzzCase and SameFuzzCase, and writes the bytes to a numbered file. The first seed that
// fails the round trip or the write ends the run, leaving the files before it on disk.
constexpr float nan = __builtin_nanf("");
constexpr float inf = __builtin_inff();

int Index(JobArray array) { return static_cast<int>(array); }

// The traced example: a square with an unused centre vertex, two triangles along a diagonal, two
// control points and one bone.
FuzzCase Traced() {
  FuzzCase c;
  // The centre (2, 2) lies on the diagonal that both triangles share, so in the reference
  // preparation this loose vertex splits both: 2 triangles become 4, and 6 triangle entries become
  // 12.
  c.job.vertices = {{0, 0}, {4, 0}, {4, 4}, {0, 4}, {2, 2}};
  c.job.indices = {0, 1, 2, 0, 2, 3};
  c.job.controlPoints = {{1, 3}, {3, 1}};
  c.job.bones = {{0, 1}};
  // One sample per bone gives t = 1 / 2, so the bone from (1, 3) to (3, 1) is sampled at (2, 2),
  // exactly on the centre vertex.
  c.job.samplesPerBone = 1;
  c.options.nullForEmptyMalloc = true;
  return c;
}

// A 4 x 4 grid of vertices, 18 triangles, with bones along and across it.
FuzzCase Grid() {
  FuzzCase c;
  // Vertices go in row by row, so the one at column x, row y has index y * 4 + x; the triangle
  // indices below depend on that order.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) c.job.vertices.push_back({x * 3.0f, y * 3.0f});
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 3; ++x) {
      const int v = y * 4 + x;
      // Each cell is cut along the diagonal from v to v + 5: cell 0 gives (0, 1, 5) and (0, 5, 4).
      c.job.indices.insert(c.job.indices.end(), {v, v + 1, v + 5, v, v + 5, v + 4});
    }
  }
  // All but (8, 1) lie on a cell diagonal, where an edge value is zero. The containment test
  // accepts both neighbouring triangles there, and the first in the list receives the point.
  c.job.controlPoints = {{1, 1}, {8, 1}, {8, 8}, {4.5f, 4.5f}};
  c.job.bones = {{0, 1}, {1, 2}, {3, 2}};
  c.job.samplesPerBone = 3;
  c.job.auxiliaryData = {1, 2, 3, 4, 5, 6, 7, 8};
  c.weightPattern = 0x31;
  return c;
}

// A 15 x 17 grid, 255 vertices and 448 triangles: more triangle entries than the stages handle
// in one stretch.
FuzzCase LargeGrid() {
  FuzzCase c;
  constexpr int columns = 15, rows = 17;
  // The offsets centre the grid on the origin: x runs from -14 to 14 and y from -16 to 16.
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < columns; ++x)
      c.job.vertices.push_back({x * 2.0f - 14.0f, y * 2.0f - 16.0f});
  for (int y = 0; y + 1 < rows; ++y) {
    for (int x = 0; x + 1 < columns; ++x) {
      const int v = y * columns + x;
      c.job.indices.insert(c.job.indices.end(),
                           {v, v + 1, v + columns + 1, v, v + columns + 1, v + columns});
    }
  }
  // These points coincide with grid vertices, (0, 0) being column 7, row 8, so insertion is tried
  // at places where several triangles touch.
  c.job.controlPoints = {{-10, -12}, {10, 12}, {0, 0}};
  c.job.bones = {{0, 2}, {2, 1}};
  c.job.samplesPerBone = 5;
  return c;
}

// One triangle with an edge on the x axis and `loose` unused vertices on that axis: each splits
// the triangle, so nine of them need more room than workingTriangles has.
FuzzCase SplitsOnOneLine(int loose, int controlPoints) {
  FuzzCase c;
  c.job.vertices = {{0, 0}, {50, 0}, {25, 25}};
  // The x values are 2, 7, 12 and so on. They stay below 50, within the original edge, for up to
  // ten loose vertices.
  for (int i = 0; i < loose; ++i) c.job.vertices.push_back({2.0f + 5.0f * i, 0});
  c.job.indices = {0, 1, 2};
  // The points climb the line x = 25 from y = 5 and remain in the triangle up to its apex at y =
  // 25.
  for (int i = 0; i < controlPoints; ++i) c.job.controlPoints.push_back({25, 5.0f + i});
  c.job.samplesPerBone = 1;
  return c;
}

struct Seed {
  const char* name;
  FuzzCase fuzzCase;
};

// The case comes in by value, so the change touches only this seed's copy. The name is kept as a
// bare pointer and must outlive the seed, as a string literal does.
Seed With(const char* name, FuzzCase c, const std::function<void(FuzzCase&)>& change) {
  change(c);
  return {name, c};
}

// The position in this list becomes the number in the file name, so a seed added in the middle
// renumbers all files after it.
std::vector<Seed> Seeds() {
  std::vector<Seed> seeds = {
      {"traced-square", Traced()},
      {"grid-three-bones", Grid()},
      With("solver-mesh-input-1", Traced(), [](FuzzCase& c) { c.solverResult = 1; }),
      With("solver-mesh-input-2", Grid(), [](FuzzCase& c) { c.solverResult = 2; }),
      With("solver-internal-3", Traced(),
           [](FuzzCase& c) {
             c.solverResult = 3;
             c.weightPattern = 5;
           }),
      With("solver-internal-3-suppressed", Traced(),
           [](FuzzCase& c) {
             c.solverResult = 3;
             c.job.suppressInternalError = 1;
           }),
      With("solver-negative-code", Grid(), [](FuzzCase& c) { c.solverResult = INT32_MIN; }),
      With("nan-vertices", Traced(),
           [](FuzzCase& c) {
             // Each triangle gets one NaN corner. Its orientation is then NaN, which does not
             // compare equal to zero, so the reference keeps both triangles.
             c.job.vertices[1] = {4, nan};
             c.job.vertices[3] = {nan, 4};
           }),
      With("infinite-vertices", Traced(),
           [](FuzzCase& c) {
             // In both triangles the two orientation products are infinities of the same sign.
             // Their difference is NaN, so the error bound cannot settle the sign.
             c.job.vertices[0] = {-inf, 0};
             c.job.vertices[2] = {inf, inf};
           }),
      With("huge-vertices", Traced(),
           [](FuzzCase& c) {
             // The coordinates fit in a float but their products need not: 3e38 * 2e38 overflows
             // to infinity.
             c.job.vertices = {{0, 0}, {3e38f, 0}, {3e38f, 2e38f}, {0, 2e38f}, {1e19f, 1e19f}};
           }),
      With("tiny-and-denormal-vertices", Traced(),
           [](FuzzCase& c) {
             // The largest orientation here is about 1e-37 in magnitude, so rounding to nearest
             // makes both zero and the reference drops both triangles.
             c.job.vertices = {{0, 0}, {1e-30f, 0}, {1e-30f, 1e-45f}, {0, 1e-7f}, {1e-45f, 1e-45f}};
           }),
      With("coincident-vertices", Traced(),
           [](FuzzCase& c) {
             // Vertices 0, 1 and 3 coincide, so each triangle has two corners at the same place.
             c.job.vertices = {{1, 1}, {1, 1}, {4, 4}, {1, 1}, {4, 4}};
           }),
      With("all-triangles-degenerate", Traced(),
           [](FuzzCase& c) {
             // All five points lie on the line y = x, so neither triangle has any area.
             c.job.vertices = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {0.5f, 0.5f}};
           }),
      With("index-out-of-range", Traced(), [](FuzzCase& c) { c.job.indices[4] = 5; }),
      With("index-negative", Grid(), [](FuzzCase& c) { c.job.indices[20] = -1; }),
      With("index-int32-min", Traced(), [](FuzzCase& c) { c.job.indices[0] = INT32_MIN; }),
      With("leftover-indices", Traced(),
           [](FuzzCase& c) {
             // Eight indices still make 8 / 3 = 2 triangles; the reference never reads the last
             // two, although neither is a valid index.
             c.job.indices.push_back(INT32_MAX);
             c.job.indices.push_back(-1);
           }),
      With("bone-start-out-of-range", Grid(), [](FuzzCase& c) { c.job.bones[1].start = 4; }),
      With("bone-end-negative", Traced(), [](FuzzCase& c) { c.job.bones[0].end = -2; }),
      With("samples-zero", Grid(), [](FuzzCase& c) { c.job.samplesPerBone = 0; }),
      With("samples-negative-two-bones", Traced(),
           [](FuzzCase& c) {
             // Two bones give a negative product, -1 x 2 = -2, whereas the next seed clears the
             // bones and gets -1 x 0 = 0.
             c.job.samplesPerBone = -1;
             c.job.bones = {{0, 1}, {1, 0}};
           }),
      With("samples-negative-no-bones", Traced(),
           [](FuzzCase& c) {
             c.job.samplesPerBone = -1;
             c.job.bones.clear();
           }),
      With("samples-product-wraps", Grid(), [](FuzzCase& c) { c.job.samplesPerBone = INT32_MAX; }),
      With("samples-beyond-the-host", Traced(),
           [](FuzzCase& c) { c.job.samplesPerBone = 1 << 28; }),
      // The centre vertex's two splits take room that the thousand insertions then lack.
      With("samples-many-after-splits", Traced(), [](FuzzCase& c) { c.job.samplesPerBone = 1000; }),
      With("samples-many", Grid(), [](FuzzCase& c) { c.job.samplesPerBone = 300; }),
      With("counts-negative", Grid(),
           [](FuzzCase& c) {
             c.job.lengthOverride[Index(JobArray::Indices)] = -1000;
             c.job.lengthOverride[Index(JobArray::AuxiliaryData)] = -1;
           }),
      With("control-points-int32-min", Traced(),
           [](FuzzCase& c) {
             // Against a negative control point count every bone index is out of range, so a
             // remaining bone would end the job before the later stages see that count.
             c.job.bones.clear();
             c.job.lengthOverride[Index(JobArray::ControlPoints)] = INT32_MIN;
           }),
      With("control-points-negative-no-room", Grid(),
           [](FuzzCase& c) {
             c.job.bones.clear();
             c.job.lengthOverride[Index(JobArray::ControlPoints)] = -16;
           }),
      With("bones-negative", Traced(),
           [](FuzzCase& c) { c.job.lengthOverride[Index(JobArray::Bones)] = -1; }),
      With("vertices-shortened", Grid(),
           [](FuzzCase& c) { c.job.lengthOverride[Index(JobArray::Vertices)] = 3; }),
      With("vertices-negative", Traced(),
           [](FuzzCase& c) { c.job.lengthOverride[Index(JobArray::Vertices)] = -1; }),
      With("weights-fewer-than-vertices", Traced(), [](FuzzCase& c) { c.job.weightCount = 4; }),
      With("weights-more-than-vertices", Grid(), [](FuzzCase& c) { c.job.weightCount = 20; }),
      With("weights-negative-length", Traced(),
           [](FuzzCase& c) { c.job.lengthOverride[Index(JobArray::Weights)] = -1; }),
      With("stale-handles-allowed", Grid(),
           [](FuzzCase& c) {
             // The entries follow the order of JobArray, as the use of Index in the next seed
             // shows.
             c.options.versionWordXor = {2, 1, 0x100, 5, 0x80000000u, 6, 7};
             c.options.tempVersionWordXor = 3;
           }),
      With("stale-indices-ending", Traced(),
           [](FuzzCase& c) {
             c.options.versionWordXor[Index(JobArray::Indices)] = 2;
             c.options.failAccessCheckCall = 0;
           }),
      With("stale-temp-read-ending", Traced(),
           [](FuzzCase& c) {
             c.options.tempVersionWordXor = 1;
             c.options.failAccessCheckCall = 4;
           }),
      With("stale-temp-write-ending", Grid(),
           [](FuzzCase& c) {
             c.options.tempVersionWordXor = 2;
             c.options.failAccessCheckCall = 2;
           }),
      With("malloc-fails-first", Traced(), [](FuzzCase& c) { c.options.failMallocCall = 0; }),
      With("malloc-fails-last", Grid(), [](FuzzCase& c) { c.options.failMallocCall = 3; }),
      With("malloc-empty-not-null", Traced(),
           [](FuzzCase& c) {
             c.job.bones.clear();
             c.options.nullForEmptyMalloc = false;
           }),
      With("unresolved-abort", Traced(), [](FuzzCase& c) { c.unresolvedMask = 1; }),
      With("unresolved-malloc", Traced(), [](FuzzCase& c) { c.unresolvedMask = 1u << 3; }),
      With("unresolved-log-and-solver", Traced(),
           [](FuzzCase& c) { c.unresolvedMask = (1u << 8) | (1u << 2); }),
      With("unresolved-uncalled-externals", Traced(),
           [](FuzzCase& c) {
             c.unresolvedMask = (1u << 4) | (1u << 5);
             c.bindExternals = true;
           }),
      With("rounding-upward", Grid(),
           [](FuzzCase& c) {
             // std::rint follows the rounding mode: a tiny positive orientation becomes 1 here, so
             // the triangle is kept, while rounding to nearest gives 0 and drops it.
             c.options.roundingMode = FE_UPWARD;
             c.weightPattern = 5;
           }),
      With("rounding-downward", Traced(),
           [](FuzzCase& c) { c.options.roundingMode = FE_DOWNWARD; }),
      With("rounding-toward-zero", Grid(),
           [](FuzzCase& c) {
             c.options.roundingMode = FE_TOWARDZERO;
             c.weightPattern = 11;
           }),
      {"large-grid", LargeGrid()},
      With("large-grid-loose-vertices", LargeGrid(),
           [](FuzzCase& c) { c.job.indices.resize(c.job.indices.size() - 60); }),
      {"splits-fill-the-room", SplitsOnOneLine(7, 0)},
      {"splits-beyond-the-room", SplitsOnOneLine(8, 0)},
      {"insertion-beyond-the-room", SplitsOnOneLine(9, 1)},
      With("control-points-nan-and-outside", Traced(),
           [](FuzzCase& c) {
             c.job.controlPoints = {{nan, 1}, {100, 100}, {2, 2}};
             c.job.bones = {{0, 2}, {2, 2}};
           }),
  };
  return seeds;
}

}  // namespace
}  // namespace bbw::fuzz

int main(int argc, char** argv) {
  using namespace bbw::fuzz;
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  int number = 0;
  for (const Seed& seed : Seeds()) {
    const std::vector<uint8_t> bytes = EncodeFuzzCase(seed.fuzzCase);
    if (!SameFuzzCase(DecodeFuzzCase(bytes.data(), bytes.size()), seed.fuzzCase)) {
      std::fprintf(stderr, "seed %s does not decode to itself\n", seed.name);
      return 1;
    }
    char prefix[8];
    std::snprintf(prefix, sizeof(prefix), "%02d-", ++number);
    const std::string path = std::string(argv[1]) + "/" + prefix + seed.name;
    std::ofstream file(path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    if (!file) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  std::printf("%d seeds written to %s\n", number, argv[1]);
  return 0;
}
