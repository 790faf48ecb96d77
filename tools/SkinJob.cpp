/*
 * Builds the solver job from a mesh and its bones: the mesh is copied unchanged, bone ends are
 * merged into control points, and the longest bone sets the sample count for all bones.
 */
#include "tools/SkinJob.h"

#include <algorithm>
#include <cmath>

namespace bbw::tool {

namespace {

// Returns the index of the first stored point within the tolerance, or appends the point.
int32_t ControlPoint(std::vector<Point2>& points, const Point2& point) {
  for (size_t i = 0; i < points.size(); ++i) {
    if (std::hypot(static_cast<double>(points[i].x) - point.x,
                   static_cast<double>(points[i].y) - point.y) <= controlPointTolerance)
      return static_cast<int32_t>(i);
  }
  points.push_back(point);
  return static_cast<int32_t>(points.size() - 1);
}

}  // namespace

host::JobInput BuildSkinJob(const SpriteMesh& mesh, const std::vector<SkinBone>& bones,
                            double edgeLength) {
  host::JobInput job;
  job.vertices = mesh.vertices;
  job.indices = mesh.triangles;
  double longest = 0;
  for (const SkinBone& bone : bones) {
    const int32_t start = ControlPoint(job.controlPoints, bone.start);
    const int32_t end = ControlPoint(job.controlPoints, bone.end);
    job.bones.push_back({start, end});
    longest = std::max(longest, std::hypot(static_cast<double>(bone.end.x) - bone.start.x,
                                           static_cast<double>(bone.end.y) - bone.start.y));
  }
  // With a longest bone of 100 and an edge length of 8, ceil(100 / 4) - 1 gives 24 samples.
  // Without bones it gives -1, raised to 1. Clamping precedes the cast so that a huge value cannot
  // overflow.
  const double samples = std::ceil(longest / (edgeLength / 2)) - 1;
  job.samplesPerBone = static_cast<int32_t>(std::clamp(samples, 1.0, double{maxSamplesPerBone}));
  return job;
}

}  // namespace bbw::tool
