// Small working meshes for the solver's tests, built the way the module builds them: points are
// inserted into the first triangle that contains them, as a vertex with a fan of three triangles
// over that triangle, which stays in the list.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "module/Records.h"
#include "solver/Tesk.h"

namespace bbw::solver::testing {

struct TestMesh {
  std::vector<Point2> vertices;
  int32_t vertexCount = 0;  // vertices that get an output record
  std::vector<int32_t> indices;
  std::vector<Point2> controlPoints;
  std::vector<BoneEdge> bones;
};

// A grid of `columns` x `rows` cells over [x0, x0 + columns * cell] x [y0, y0 + rows * cell],
// each cell cut into four triangles around a centre vertex, so the mesh is symmetric under
// reflection in either axis through its centre. The grid is appended behind the mesh's vertices
// (so a second, separate part can be added): grid vertices first, row by row, then the cell
// centres. All vertices so far count as the mesh's own (`vertexCount`).
inline void AppendCrossGrid(TestMesh& mesh, int32_t columns, int32_t rows, float cell, float x0,
                            float y0) {
  const int32_t first = static_cast<int32_t>(mesh.vertices.size());
  auto grid = [&](int32_t i, int32_t j) { return first + j * (columns + 1) + i; };
  for (int32_t j = 0; j <= rows; ++j) {
    for (int32_t i = 0; i <= columns; ++i) {
      mesh.vertices.push_back(
          Point2{x0 + cell * static_cast<float>(i), y0 + cell * static_cast<float>(j)});
    }
  }
  const int32_t centres = static_cast<int32_t>(mesh.vertices.size());
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < columns; ++i) {
      mesh.vertices.push_back(Point2{x0 + cell * (static_cast<float>(i) + 0.5f),
                                     y0 + cell * (static_cast<float>(j) + 0.5f)});
    }
  }
  for (int32_t j = 0; j < rows; ++j) {
    for (int32_t i = 0; i < columns; ++i) {
      const int32_t c = centres + j * columns + i;
      const int32_t a = grid(i, j), b = grid(i + 1, j), d = grid(i + 1, j + 1), e = grid(i, j + 1);
      mesh.indices.insert(mesh.indices.end(), {a, b, c, b, d, c, d, e, c, e, a, c});
    }
  }
  mesh.vertexCount = static_cast<int32_t>(mesh.vertices.size());
}

// The module's containment test and insertion of one point; returns the new vertex or -1.
inline int32_t InsertPoint(TestMesh& mesh, Point2 p) {
  auto edge = [&](Point2 u, Point2 v) {
    return (p.x - v.x) * (u.y - v.y) - (u.x - v.x) * (p.y - v.y);
  };
  const size_t triangleCount = mesh.indices.size() / 3;
  for (size_t t = 0; t < triangleCount; ++t) {
    const int32_t a = mesh.indices[3 * t], b = mesh.indices[3 * t + 1], c = mesh.indices[3 * t + 2];
    const float e1 = edge(mesh.vertices[a], mesh.vertices[b]);
    const float e2 = edge(mesh.vertices[b], mesh.vertices[c]);
    const float e3 = edge(mesh.vertices[c], mesh.vertices[a]);
    if ((e1 < 0 || e2 < 0 || e3 < 0) && (e1 > 0 || e2 > 0 || e3 > 0)) continue;
    const int32_t q = static_cast<int32_t>(mesh.vertices.size());
    mesh.vertices.push_back(p);
    mesh.indices.insert(mesh.indices.end(), {a, b, q, b, c, q, c, a, q});
    return q;
  }
  return -1;
}

// Samples every bone as the module does, then inserts the samples and the control points.
inline void InsertBonePoints(TestMesh& mesh, int32_t samplesPerBone) {
  const float d = static_cast<float>(samplesPerBone) + 1.0f;
  for (const BoneEdge& bone : mesh.bones) {
    const Point2 s = mesh.controlPoints[bone.start], e = mesh.controlPoints[bone.end];
    for (int32_t j = 0; j < samplesPerBone; ++j) {
      const float t = (static_cast<float>(j) + 1.0f) / d;
      const float u = 1.0f - t;
      InsertPoint(mesh, Point2{e.x * t + s.x * u, e.y * t + s.y * u});
    }
  }
  for (const Point2& p : mesh.controlPoints) InsertPoint(mesh, p);
}

// A strip of 2 * halfColumns x rows cells of size 1, centred on the origin, with a chain of
// `boneCount` bones along its middle row from x = -span to x = +span.
inline TestMesh MakeStrip(int32_t halfColumns, int32_t rows, int32_t boneCount, float span,
                          int32_t samplesPerBone = 3) {
  TestMesh mesh;
  AppendCrossGrid(mesh, 2 * halfColumns, rows, 1.0f, -static_cast<float>(halfColumns),
                  -0.5f * static_cast<float>(rows));
  for (int32_t k = 0; k <= boneCount; ++k) {
    mesh.controlPoints.push_back(
        Point2{-span + 2.0f * span * static_cast<float>(k) / static_cast<float>(boneCount), 0.0f});
  }
  for (int32_t k = 0; k < boneCount; ++k) mesh.bones.push_back(BoneEdge{k, k + 1});
  InsertBonePoints(mesh, samplesPerBone);
  return mesh;
}

struct SolveResult {
  int32_t code = -1;
  std::vector<BoneWeightRecord> records;
};

inline SolveResult Solve(const TestMesh& mesh, int32_t solverOption = 0) {
  SolveResult result;
  result.records.assign(static_cast<size_t>(mesh.vertexCount), BoneWeightRecord{});
  result.code = Tesk(solverOption, mesh.vertices.data(), static_cast<int32_t>(mesh.vertices.size()),
                     mesh.vertexCount, mesh.indices.data(),
                     static_cast<int32_t>(mesh.indices.size()), mesh.controlPoints.data(),
                     static_cast<int32_t>(mesh.controlPoints.size()), mesh.bones.data(),
                     static_cast<int32_t>(mesh.bones.size()), nullptr, 0, result.records.data());
  return result;
}

// The weight a record gives to `bone` (0 when the bone is not among its slots).
inline float WeightOf(const BoneWeightRecord& record, int32_t bone) {
  float weight = 0.0f;
  for (int k = 0; k < 4; ++k) {
    if (record.weight[k] > 0.0f && record.boneIndex[k] == bone) weight += record.weight[k];
  }
  return weight;
}

inline float WeightSum(const BoneWeightRecord& record) {
  return record.weight[0] + record.weight[1] + record.weight[2] + record.weight[3];
}

}  // namespace bbw::solver::testing
