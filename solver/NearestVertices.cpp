/*
 * Source indices are sorted by x once; each query then finds its place by binary search and sweeps
 * outwards, first right, then left. Both sweeps share one best candidate, so a close hit on the
 * right can end the left sweep at once.
 */
#include "solver/NearestVertices.h"

#include <algorithm>
#include <numeric>

namespace bbw::solver {

std::vector<int32_t> NearestVertices(const std::vector<Vec2>& sources,
                                     const std::vector<Vec2>& queries) {
  std::vector<int32_t> result(queries.size(), -1);
  if (sources.empty()) return result;
  std::vector<int32_t> order(sources.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    return sources[a].x < sources[b].x || (sources[a].x == sources[b].x && a < b);
  });
  for (size_t q = 0; q < queries.size(); ++q) {
    const Vec2& point = queries[q];
    // When every source lies left of the point, start is the end of the order and only the left
    // sweep does any work.
    const auto start = std::lower_bound(order.begin(), order.end(), point.x,
                                        [&](int32_t s, double x) { return sources[s].x < x; });
    int32_t best = -1;
    double bestDistance = 0.0;
    auto consider = [&](int32_t s) {
      const double dx = sources[s].x - point.x, dy = sources[s].y - point.y;
      const double distance = dx * dx + dy * dy;
      // The sweep visits sources by x, not by index, so ties need the explicit index test.
      if (best < 0 || distance < bestDistance || (distance == bestDistance && s < best)) {
        best = s;
        bestDistance = distance;
      }
    };
    for (auto it = start; it != order.end(); ++it) {
      const double dx = sources[*it].x - point.x;
      // The comparison is strict so that a possible tie is still visited: with a best squared
      // distance of 4, a source at dx 2 is considered, while dx 3 gives 9 and stops the sweep.
      if (best >= 0 && dx * dx > bestDistance) break;
      consider(*it);
    }
    for (auto it = start; it != order.begin();) {
      --it;
      const double dx = point.x - sources[*it].x;
      if (best >= 0 && dx * dx > bestDistance) break;
      consider(*it);
    }
    result[q] = best;
  }
  return result;
}

}  // namespace bbw::solver
