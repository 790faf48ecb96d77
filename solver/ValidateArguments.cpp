/*
 * Checks the solver's arguments in dependency order, counts and pointers first, then the indices
 * and coordinates read through them, so each read relies on a range already established; the first
 * failure ends the call with false.
 */
#include "solver/ValidateArguments.h"

#include <cmath>

namespace bbw::solver {

namespace {

// A null pointer is accepted with a count of 0, since the loops then read nothing through it.
bool PointerFitsCount(const void* pointer, int32_t count) {
  return count >= 0 && (count == 0 || pointer != nullptr);
}

bool IsFinitePoint(const Point2& point) { return std::isfinite(point.x) && std::isfinite(point.y); }

}  // namespace

bool ValidateArguments(const SolverArguments& a) {
  if (!PointerFitsCount(a.workingVertices, a.workingVertexCount) ||
      !PointerFitsCount(a.workingTriangles, a.workingTriangleCount) ||
      !PointerFitsCount(a.controlPoints, a.controlPointCount) ||
      !PointerFitsCount(a.bones, a.boneCount) ||
      !PointerFitsCount(a.auxiliaryData, a.auxiliaryDataCount) ||
      !PointerFitsCount(a.weights, a.vertexCount)) {
    return false;
  }
  if (a.vertexCount > a.workingVertexCount) return false;
  if (a.workingTriangleCount % 3 != 0) return false;
  for (int32_t i = 0; i < a.workingTriangleCount; ++i) {
    const int32_t index = a.workingTriangles[i];
    if (index < 0 || index >= a.workingVertexCount) return false;
  }
  for (int32_t b = 0; b < a.boneCount; ++b) {
    const BoneEdge& bone = a.bones[b];
    if (bone.start < 0 || bone.start >= a.controlPointCount) return false;
    if (bone.end < 0 || bone.end >= a.controlPointCount) return false;
    // Both bone indices are in range by now; control points that no bone uses may hold non-finite
    // values.
    if (!IsFinitePoint(a.controlPoints[bone.start]) || !IsFinitePoint(a.controlPoints[bone.end])) {
      return false;
    }
  }
  for (int32_t i = 0; i < a.workingVertexCount; ++i) {
    if (!IsFinitePoint(a.workingVertices[i])) return false;
  }
  return true;
}

}  // namespace bbw::solver
