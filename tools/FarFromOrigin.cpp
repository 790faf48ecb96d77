/*
 * Finds the largest absolute x or y among the job's vertices and control points, and warns once it
 * reaches the limit.
 */
#include "tools/FarFromOrigin.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace bbw::tool {

std::string FarFromOriginWarning(const host::JobInput& job) {
  double farthest = 0.0;
  for (const std::vector<Point2>* points : {&job.vertices, &job.controlPoints})
    for (const Point2& p : *points)
      farthest = std::max({farthest, std::fabs(static_cast<double>(p.x)),
                           std::fabs(static_cast<double>(p.y))});
  if (farthest < farFromOriginPixels) return "";
  char text[256];
  // A float has 23 fraction bits, so its spacing is 2^(exponent - 23): at 1000000 px the exponent
  // is 19, giving 0.0625 px.
  std::snprintf(text, sizeof text,
                "warning: coordinates reach %.0f px from the origin, where single precision "
                "keeps only %g px; move the mesh and the control points near the origin",
                farthest, std::ldexp(1.0, std::ilogb(farthest) - 23));
  return text;
}

}  // namespace bbw::tool
