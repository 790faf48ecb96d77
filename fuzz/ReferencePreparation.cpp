#include "fuzz/ReferencePreparation.h"

#include <cmath>
#include <cstring>

namespace bbw::fuzz {

namespace {

float FloatFromBits(uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

// The collinearity test: offsets from the pivot, the two products, the error-bound filter on
// their signs, and the result rounded to an integral value in the current direction.
float RoundedOrientation(Point2 first, Point2 second, Point2 pivot) {
  static const float boundFactor = FloatFromBits(0x25C00000u);
  static const float undecided = FloatFromBits(0x25000000u);
  const float d0x = first.x - pivot.x;
  const float d0y = first.y - pivot.y;
  const float d1x = second.x - pivot.x;
  const float d1y = second.y - pivot.y;
  const float left = d0y * d1x;
  const float right = d0x * d1y;
  float det = left - right;
  float sum;
  if (left > 0.0f) {
    if (right <= 0.0f) return std::rint(det);
    sum = left + right;
  } else if (left < 0.0f) {
    if (right >= 0.0f) return std::rint(det);
    sum = -(left + right);
  } else {
    return std::rint(det);
  }
  const float bound = boundFactor * sum;
  if (!(det >= bound || det <= -bound)) det = undecided;
  return std::rint(det);
}

// (P.x - V.x)(U.y - V.y) - (U.x - V.x)(P.y - V.y), in this order.
float EdgeValue(Point2 p, Point2 u, Point2 v) {
  const float first = (p.x - v.x) * (u.y - v.y);
  const float second = (u.x - v.x) * (p.y - v.y);
  return first - second;
}

bool Contains(Point2 a, Point2 b, Point2 c, Point2 p) {
  const float e1 = EdgeValue(p, a, b);
  const float e2 = EdgeValue(p, b, c);
  const float e3 = EdgeValue(p, c, a);
  const bool anyNegative = e1 < 0.0f || e2 < 0.0f || e3 < 0.0f;
  const bool anyPositive = e1 > 0.0f || e2 > 0.0f || e3 > 0.0f;
  return !anyNegative || !anyPositive;
}

bool Inside(int32_t index, int32_t count) { return index >= 0 && index < count; }

bool CapacityInRange(int64_t capacity) { return capacity >= 0 && capacity <= INT32_MAX; }

// Inserts each point into the first triangle present that contains it; false when one that is
// contained does not fit.
bool InsertPoints(const Point2* points, int32_t pointCount, PreparedMesh& mesh,
                  const PreparationInput& input) {
  std::vector<Point2>& positions = mesh.workingVertices;
  std::vector<int32_t>& triangles = mesh.workingTriangles;
  for (int32_t k = 0; k < pointCount; ++k) {
    const int32_t triangleCount = static_cast<int32_t>(triangles.size()) / 3;
    const Point2 p = points[k];
    for (int32_t t = 0; t < triangleCount; ++t) {
      const int32_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
      if (!Contains(positions[a], positions[b], positions[c], p)) continue;
      const int32_t index = static_cast<int32_t>(positions.size());
      if (index >= input.workingVertexCapacity ||
          static_cast<int64_t>(triangles.size()) + 9 > input.workingTriangleCapacity)
        return false;
      positions.push_back(p);
      triangles.insert(triangles.end(), {a, b, index, b, c, index, c, a, index});
      break;
    }
  }
  return true;
}

}  // namespace

PreparedMesh PrepareReferenceMesh(const PreparationInput& input) {
  PreparedMesh mesh;
  const int32_t vertexCount = input.vertexCount;

  // Bone samples, bone-major, each bone's two indices tested before they are used.
  std::vector<Point2> samples;
  if (input.boneCount > 0) {
    const float denominator = static_cast<float>(input.samplesPerBone) + 1.0f;
    for (int32_t i = 0; i < input.boneCount; ++i) {
      const BoneEdge bone = input.bones[i];
      if (!Inside(bone.start, input.controlPointCount) ||
          !Inside(bone.end, input.controlPointCount)) {
        mesh.end = PreparationEnd::BadBoneIndex;
        return mesh;
      }
      const Point2 s = input.controlPoints[bone.start];
      const Point2 e = input.controlPoints[bone.end];
      for (int32_t j = 0; j < input.samplesPerBone; ++j) {
        const float t = (static_cast<float>(j) + 1.0f) / denominator;
        const float u = 1.0f - t;
        samples.push_back({e.x * t + s.x * u, e.y * t + s.y * u});
      }
    }
  }

  if (!CapacityInRange(input.workingTriangleCapacity)) {
    mesh.end = PreparationEnd::TrianglesCapacityOutOfRange;
    return mesh;
  }

  // The input triangles that are not collinear, each index tested before any vertex is read.
  std::vector<int32_t>& triangles = mesh.workingTriangles;
  if (input.indexCount >= 3) {
    for (int32_t t = 0; t < input.indexCount / 3; ++t) {
      const int32_t* corner = input.indices + 3 * t;
      for (int i = 0; i < 3; ++i) {
        if (!Inside(corner[i], vertexCount)) {
          mesh.end = PreparationEnd::BadTriangleIndex;
          return mesh;
        }
      }
      const Point2* v = input.vertices;
      if (RoundedOrientation(v[corner[0]], v[corner[1]], v[corner[2]]) == 0.0f) continue;
      triangles.insert(triangles.end(), {corner[0], corner[1], corner[2]});
    }
  }

  // The loose vertices, ascending (every corner is a valid index by now).
  std::vector<bool> used(vertexCount, false);
  for (int32_t corner : triangles) used[corner] = true;
  std::vector<int32_t> loose;
  for (int32_t v = 0; v < vertexCount; ++v)
    if (!used[v]) loose.push_back(v);

  // Splits at the loose vertices, over the triangles present when the stage starts.
  const int32_t examined = static_cast<int32_t>(triangles.size()) / 3;
  for (int32_t v : loose) {
    const Point2 pivot = input.vertices[v];
    for (int32_t t = 0; t < examined; ++t) {
      const int32_t a = triangles[3 * t], b = triangles[3 * t + 1], c = triangles[3 * t + 2];
      const Point2 pa = input.vertices[a], pb = input.vertices[b], pc = input.vertices[c];
      int32_t e0, e1, o;
      if (RoundedOrientation(pa, pb, pivot) == 0.0f) {
        e0 = a, e1 = b, o = c;
      } else if (RoundedOrientation(pb, pc, pivot) == 0.0f) {
        e0 = b, e1 = c, o = a;
      } else if (RoundedOrientation(pc, pa, pivot) == 0.0f) {
        e0 = c, e1 = a, o = b;
      } else {
        continue;
      }
      if (static_cast<int64_t>(triangles.size()) + 3 > input.workingTriangleCapacity) {
        mesh.end = PreparationEnd::NoRoomForSplit;
        return mesh;
      }
      triangles[3 * t] = e0;
      triangles[3 * t + 1] = v;
      triangles[3 * t + 2] = o;
      triangles.insert(triangles.end(), {v, e1, o});
    }
  }

  if (!CapacityInRange(input.workingVertexCapacity)) {
    mesh.end = PreparationEnd::VerticesCapacityOutOfRange;
    return mesh;
  }

  // The mesh vertices at their own indices, each write bounds-tested (a negative
  // controlPointCount can leave less room than vertexCount), then the bone samples and the control
  // points that some triangle contains.
  if (vertexCount > input.workingVertexCapacity) {
    mesh.end = PreparationEnd::NoRoomForMeshVertices;
    return mesh;
  }
  mesh.workingVertices.assign(input.vertices, input.vertices + vertexCount);
  if (!InsertPoints(samples.data(), static_cast<int32_t>(samples.size()), mesh, input) ||
      !InsertPoints(input.controlPoints, input.controlPointCount, mesh, input)) {
    mesh.end = PreparationEnd::NoRoomForInsertion;
    return mesh;
  }
  if (input.weightCount < vertexCount) mesh.end = PreparationEnd::NoRoomForOutput;
  return mesh;
}

}  // namespace bbw::fuzz
