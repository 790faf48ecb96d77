// Working meshes like those the module hands the solver: a jittered grid inside a rounded
// silhouette, with 8 samples per bone and the 17 control points of a skeleton inserted into their
// containing triangles as the module inserts them (each point becomes a vertex with a fan of three
// triangles over the triangle that contains it, which stays in the list, so the fans overlap
// their container).
//
// Skeleton: a spine of 4 bones and four limbs of 3 bones; MakeWorkingMesh keeps the first
// `boneCount` of those 16 bones, the spine's first.
//
// Cells are cut by a diagonal, or (RaisedMidpoint) fanned around the midpoint of their lower edge
// raised by a 32nd of the spacing, as a sprite's traced cells can be: every cell then holds a
// sliver obtuse at that vertex and two triangles with nearly right angles beside it.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

#include "module/Records.h"
#include "solver/tests/TestMeshes.h"

namespace bbw::bench {

inline uint64_t Mix(uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

enum class CellShape { Diagonal, RaisedMidpoint };

inline solver::testing::TestMesh MakeWorkingMesh(int32_t approximateVertexCount, int32_t boneCount,
                                                 CellShape cellShape = CellShape::Diagonal) {
  solver::testing::TestMesh mesh;
  // The silhouette |x|^4 + |y|^4 <= 1 keeps about 93% of the square's cells.
  const int32_t side = static_cast<int32_t>(std::lround(std::sqrt(approximateVertexCount / 0.93)));
  const float spacing = 8.0f;
  const float half = 0.5f * spacing * static_cast<float>(side - 1);
  std::vector<int32_t> vertexOfGrid(static_cast<size_t>(side) * side, -1);
  auto gridVertex = [&](int32_t i, int32_t j) {
    int32_t& slot = vertexOfGrid[static_cast<size_t>(j) * side + i];
    if (slot < 0) {
      const uint64_t r = Mix(static_cast<uint64_t>(j) * 100003u + static_cast<uint64_t>(i));
      const float jx = static_cast<float>(static_cast<int32_t>(r & 7u) - 4) * 0.25f;
      const float jy = static_cast<float>(static_cast<int32_t>((r >> 3) & 7u) - 4) * 0.25f;
      const bool border = i == 0 || j == 0 || i == side - 1 || j == side - 1;
      slot = static_cast<int32_t>(mesh.vertices.size());
      mesh.vertices.push_back(Point2{i * spacing - half + (border ? 0.0f : jx),
                                     j * spacing - half + (border ? 0.0f : jy)});
    }
    return slot;
  };
  for (int32_t j = 0; j + 1 < side; ++j) {
    for (int32_t i = 0; i + 1 < side; ++i) {
      const double cx = ((i + 0.5) * spacing - half) / half,
                   cy = ((j + 0.5) * spacing - half) / half;
      if (std::pow(std::fabs(cx), 4) + std::pow(std::fabs(cy), 4) > 1.0) continue;
      const int32_t a = gridVertex(i, j), b = gridVertex(i + 1, j);
      const int32_t c = gridVertex(i + 1, j + 1), d = gridVertex(i, j + 1);
      if (cellShape == CellShape::RaisedMidpoint) {
        const Point2 p = mesh.vertices[a], q = mesh.vertices[b];
        const int32_t m = static_cast<int32_t>(mesh.vertices.size());
        mesh.vertices.push_back(Point2{0.5f * (p.x + q.x), 0.5f * (p.y + q.y) + spacing / 32.0f});
        mesh.indices.insert(mesh.indices.end(), {a, b, m, a, m, d, m, b, c, m, c, d});
      } else if (Mix(static_cast<uint64_t>(j) * 7919u + static_cast<uint64_t>(i)) & 1u) {
        mesh.indices.insert(mesh.indices.end(), {a, b, c, a, c, d});
      } else {
        mesh.indices.insert(mesh.indices.end(), {a, b, d, b, c, d});
      }
    }
  }
  mesh.vertexCount = static_cast<int32_t>(mesh.vertices.size());

  // The skeleton, in units of the silhouette's half extent.
  const float skeleton[17][2] = {{0.0f, -0.6f},   {0.0f, -0.3f},   {0.0f, 0.0f},    {0.0f, 0.25f},
                                 {0.0f, 0.5f},    {-0.3f, 0.3f},   {-0.55f, 0.25f}, {-0.8f, 0.2f},
                                 {0.3f, 0.3f},    {0.55f, 0.25f},  {0.8f, 0.2f},    {-0.12f, -0.7f},
                                 {-0.25f, -0.8f}, {-0.35f, -0.9f}, {0.12f, -0.7f},  {0.25f, -0.8f},
                                 {0.35f, -0.9f}};
  for (const auto& p : skeleton) mesh.controlPoints.push_back(Point2{p[0] * half, p[1] * half});
  const BoneEdge allBones[16] = {{0, 1},   {1, 2},  {2, 3},   {3, 4},  {3, 5},  {5, 6},
                                 {6, 7},   {3, 8},  {8, 9},   {9, 10}, {0, 11}, {11, 12},
                                 {12, 13}, {0, 14}, {14, 15}, {15, 16}};
  mesh.bones.assign(allBones, allBones + boneCount);

  // Bone samples, then control points, as the module inserts them.
  solver::testing::InsertBonePoints(mesh, 8);
  return mesh;
}

}  // namespace bbw::bench
