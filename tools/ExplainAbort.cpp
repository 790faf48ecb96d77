#include "tools/ExplainAbort.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "weights/RoundedOrientation.h"

namespace bbw::tool {

namespace {

constexpr int64_t countLimit = std::numeric_limits<int32_t>::max();

// The job's counts, and the sizes of the module's four working containers as its driver computes
// them (weights/WeightGenerationDriver.cpp), in the order it creates them.
struct Sizes {
  int64_t vertices, indices, controlPoints, bones, samplesPerBone;
  int64_t boneSamples;      // samplesPerBone x bones, 8 bytes each
  int64_t triangleEntries;  // 4 bytes each
  int64_t workingVertices;  // 8 bytes each; the loose-vertex list has one 4-byte entry per vertex
};

Sizes JobSizes(const host::JobInput& job) {
  Sizes s{};
  s.vertices = static_cast<int64_t>(job.vertices.size());
  s.indices = static_cast<int64_t>(job.indices.size());
  s.controlPoints = static_cast<int64_t>(job.controlPoints.size());
  s.bones = static_cast<int64_t>(job.bones.size());
  s.samplesPerBone = job.samplesPerBone;
  s.boneSamples = s.samplesPerBone * s.bones;
  // Room for every input triangle and nine indices per inserted point, or the stated
  // 8 x (control points + indices + bones) where that is larger.
  const int64_t stated = 8 * (s.controlPoints + s.indices + s.bones);
  const int64_t needed = s.indices + 9 * (std::max<int64_t>(s.boneSamples, 0) + s.controlPoints);
  s.triangleEntries = std::max(stated, needed);
  s.workingVertices = 8 * (s.vertices + s.controlPoints + s.boneSamples);
  return s;
}

std::string N(int64_t value) { return std::to_string(value); }

std::string Counted(int64_t count, const char* one, const char* many) {
  return N(count) + " " + (count == 1 ? one : many);
}

std::string Range(int64_t count) { return count > 0 ? " (0 to " + N(count - 1) + ")" : ""; }

std::string BoneSampleText(const Sizes& s) {
  return "samplesPerBone " + N(s.samplesPerBone) + " x " + Counted(s.bones, "bone", "bones") +
         " = " + N(s.boneSamples) + " bone samples";
}

// What makes the working mesh's lists large, and what to change.
std::string LargestPart(const Sizes& s) {
  if (s.boneSamples >= s.vertices && s.boneSamples >= s.controlPoints && s.boneSamples >= s.indices)
    return BoneSampleText(s) + "; lower samplesPerBone";
  if (s.indices >= s.vertices && s.indices >= s.controlPoints)
    return "the job has " + Counted(s.indices / 3, "triangle", "triangles") +
           "; use a coarser mesh";
  if (s.vertices >= s.controlPoints)
    return "the job has " + Counted(s.vertices, "vertex", "vertices") + "; use a coarser mesh";
  return "the job has " + Counted(s.controlPoints, "control point", "control points") +
         "; use fewer";
}

std::string SamplesAtLeastOne(const Sizes& s) {
  return "samplesPerBone must be at least 1 (it is " + N(s.samplesPerBone) + ")";
}

// A list beyond the module's 32-bit counts ends the job with "length".
std::string ExplainLength(const Sizes& s) {
  if (s.boneSamples < 0) return SamplesAtLeastOne(s);
  if (s.boneSamples > countLimit)
    return BoneSampleText(s) + ", more than the module can count (" + N(countLimit) +
           "); lower samplesPerBone";
  if (s.triangleEntries > countLimit)
    return "the working mesh's triangle list would need " + N(s.triangleEntries) +
           " entries, more than the module can count (" + N(countLimit) + "): " + LargestPart(s);
  if (s.workingVertices > countLimit)
    return "the working mesh's vertex list would need " + N(s.workingVertices) +
           " entries, more than the module can count (" + N(countLimit) + "): " + LargestPart(s);
  return "";
}

// A Malloc the host refused ends the job with "destination": the first container, in the
// driver's order, whose byte size is the refused request.
std::string ExplainMemory(const Sizes& s, const host::RunResult& result) {
  if (!result.refusedMalloc) return "";
  const host::RefusedMalloc& refused = *result.refusedMalloc;
  std::string what;
  if (refused.size == 8 * s.boneSamples) {
    what = "for the bone samples: " + BoneSampleText(s) + "; lower samplesPerBone";
  } else if (refused.size == 4 * s.triangleEntries) {
    what = "for the working mesh's triangles: " + LargestPart(s);
  } else if (refused.size == 4 * s.vertices) {
    what = "for the list of unused vertices: the job has " +
           Counted(s.vertices, "vertex", "vertices") + "; use a coarser mesh";
  } else if (refused.size == 8 * s.workingVertices) {
    what = "for the working mesh's vertices: " + LargestPart(s);
  }
  return "the job needs more memory than the host allows (" + N(refused.size) +
         " bytes asked, limit " + N(refused.limit) + ")" + (what.empty() ? "" : " " + what);
}

// Vertices that no kept triangle uses: the module drops a triangle when its rounded orientation
// is zero, and splits the triangles whose edge line passes through such a vertex.
int64_t UnusedVertices(const host::JobInput& job) {
  std::vector<char> used(job.vertices.size(), 0);
  for (size_t t = 0; t + 2 < job.indices.size(); t += 3) {
    const int32_t* corner = &job.indices[t];
    if (RoundedOrientation(job.vertices[corner[0]], job.vertices[corner[1]],
                           job.vertices[corner[2]]) == 0.0f)
      continue;
    for (int c = 0; c < 3; ++c) used[corner[c]] = 1;
  }
  return static_cast<int64_t>(std::count(used.begin(), used.end(), 0));
}

// An index out of range: a bone's control point, a triangle's vertex, or (the indices all being
// valid) the room the driver made for the triangles, which splits at unused vertices used up.
std::string ExplainIndex(const Sizes& s, const host::JobInput& job) {
  for (size_t b = 0; b < job.bones.size(); ++b) {
    const int32_t ends[2] = {job.bones[b].start, job.bones[b].end};
    for (int e = 0; e < 2; ++e) {
      if (ends[e] >= 0 && ends[e] < s.controlPoints) continue;
      return "bones[" + N(static_cast<int64_t>(b)) + "][" + N(e) + "] = " + N(ends[e]) +
             ", but the job has " + Counted(s.controlPoints, "control point", "control points") +
             Range(s.controlPoints);
    }
  }
  for (size_t i = 0; i < job.indices.size(); ++i) {
    const int32_t index = job.indices[i];
    if (index >= 0 && index < s.vertices) continue;
    return "indices[" + N(static_cast<int64_t>(i)) + "] = " + N(index) + ", but the mesh has " +
           Counted(s.vertices, "vertex", "vertices") + Range(s.vertices);
  }
  return "the working mesh ran out of room for triangles: the job has " +
         Counted(UnusedVertices(job), "vertex", "vertices") +
         " that no triangle uses, and each splits every triangle whose edge line passes through "
         "it, more often than the module makes room for; remove the unused vertices or make "
         "them corners of triangles";
}

}  // namespace

std::string ExplainAbort(const host::JobInput& job, const host::RunResult& result) {
  if (!result.aborted || job.vertices.size() < 3) return "";
  const Sizes sizes = JobSizes(job);
  const std::string& type = result.exceptionType;
  if (type == "System.ArgumentOutOfRangeException") return ExplainLength(sizes);
  if (type == "System.ArgumentNullException") return ExplainMemory(sizes, result);
  if (type == "errorId") return sizes.samplesPerBone < 1 ? SamplesAtLeastOne(sizes) : "";
  if (type == "System.IndexOutOfRangeException") return ExplainIndex(sizes, job);
  return "";
}

}  // namespace bbw::tool
