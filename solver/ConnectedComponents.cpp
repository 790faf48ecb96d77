/*
 * Groups vertices with a union-find: one pass over the triangles merges their corners, and a pass
 * over the vertices then turns the roots into consecutive labels.
 */
#include "solver/ConnectedComponents.h"

#include <numeric>

namespace bbw::solver {

namespace {

int32_t FindRoot(std::vector<int32_t>& parent, int32_t v) {
  while (parent[v] != v) {
    // Shortens the chain while walking it: with parents 3 -> 2 -> 1 -> 0, a search from 3 leaves 3
    // pointing at 1.
    parent[v] = parent[parent[v]];
    v = parent[v];
  }
  return v;
}

}  // namespace

std::vector<int32_t> ConnectedComponents(int32_t vertexCount,
                                         const std::vector<Triangle>& triangles,
                                         int32_t& componentCount) {
  std::vector<int32_t> parent(static_cast<size_t>(vertexCount));
  std::iota(parent.begin(), parent.end(), 0);
  std::vector<char> used(static_cast<size_t>(vertexCount), 0);
  for (const Triangle& triangle : triangles) {
    for (int32_t corner : triangle.corner) {
      used[corner] = 1;
      const int32_t a = FindRoot(parent, triangle.corner[0]);
      const int32_t b = FindRoot(parent, corner);
      // Both a and b are roots here; relinking a vertex below its root would cut it off from the
      // rest of its tree.
      if (a != b) parent[b] = a;
    }
  }
  // Labels are handed out in ascending vertex order, so part k is the one whose lowest vertex
  // comes k-th, whatever roots the merging chose.
  std::vector<int32_t> component(static_cast<size_t>(vertexCount), NoComponent);
  std::vector<int32_t> labelOfRoot(static_cast<size_t>(vertexCount), NoComponent);
  componentCount = 0;
  for (int32_t v = 0; v < vertexCount; ++v) {
    // Skipped vertices keep NoComponent and use up no label.
    if (!used[v]) continue;
    const int32_t root = FindRoot(parent, v);
    if (labelOfRoot[root] == NoComponent) labelOfRoot[root] = componentCount++;
    component[v] = labelOfRoot[root];
  }
  return component;
}

}  // namespace bbw::solver
