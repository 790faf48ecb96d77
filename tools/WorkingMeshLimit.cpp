/*
 * Bounds a job's working mesh by adding up its possible sources of vertices, and turns a bound
 * over the limit into a message that names the largest source.
 */
#include "tools/WorkingMeshLimit.h"

namespace bbw::tool {

WorkingMeshBound BoundWorkingMesh(const host::JobInput& job) {
  WorkingMeshBound bound;
  bound.meshVertices = static_cast<int64_t>(job.vertices.size());
  // Widened before multiplying, so 1,000,000 samples on 3,000 bones give 3,000,000,000 rather than
  // overflowing 32 bits. A negative setting counts as 0 and cannot offset the other parts.
  bound.boneSamples =
      job.samplesPerBone > 0 ? int64_t{job.samplesPerBone} * static_cast<int64_t>(job.bones.size())
                             : 0;
  bound.controlPoints = static_cast<int64_t>(job.controlPoints.size());
  bound.vertices = bound.meshVertices + bound.boneSamples + bound.controlPoints;
  return bound;
}

bool CheckWorkingMeshLimit(const std::string& name, const host::JobInput& job, int64_t limit,
                           std::string& error) {
  const WorkingMeshBound bound = BoundWorkingMesh(job);
  // A job exactly at the limit passes.
  if (bound.vertices <= limit) return true;
  // Name the largest part: that is the one worth changing.
  std::string cause;
  // Ties go to the bone samples, then to the mesh. With 2,000,000 mesh vertices, 1,500,000 samples
  // and no control points, the mesh is named.
  if (bound.boneSamples >= bound.meshVertices && bound.boneSamples >= bound.controlPoints) {
    cause = "samplesPerBone " + std::to_string(job.samplesPerBone) + " x " +
            std::to_string(job.bones.size()) + " bones = " + std::to_string(bound.boneSamples) +
            " bone samples; lower samplesPerBone";
  } else if (bound.meshVertices >= bound.controlPoints) {
    cause = std::to_string(bound.meshVertices) + " mesh vertices; use a coarser mesh";
  } else {
    cause = std::to_string(bound.controlPoints) + " control points; use fewer";
  }
  error = name + ": the working mesh can have " + std::to_string(bound.vertices) +
          " vertices, more than the limit of " + std::to_string(limit) +
          " (--max-working-vertices raises it): " + cause;
  return false;
}

}  // namespace bbw::tool
