#include "tools/formats/AffineFit.h"

#include <cmath>

namespace bbw::tool {

bool FitAffine(const std::vector<Vec2>& from, const std::vector<Vec2>& to, Affine2& map) {
  const size_t count = from.size();
  if (count < 3 || to.size() != count) return false;
  // Centred sums keep the normal equations well conditioned far from the origin.
  Vec2 meanFrom, meanTo;
  for (size_t i = 0; i < count; ++i) {
    meanFrom.x += from[i].x / count;
    meanFrom.y += from[i].y / count;
    meanTo.x += to[i].x / count;
    meanTo.y += to[i].y / count;
  }
  double xx = 0, xy = 0, yy = 0, ux = 0, uy = 0, vx = 0, vy = 0;
  for (size_t i = 0; i < count; ++i) {
    const double x = from[i].x - meanFrom.x, y = from[i].y - meanFrom.y;
    const double u = to[i].x - meanTo.x, v = to[i].y - meanTo.y;
    xx += x * x;
    xy += x * y;
    yy += y * y;
    ux += u * x;
    uy += u * y;
    vx += v * x;
    vy += v * y;
  }
  const double det = xx * yy - xy * xy;
  // Collinear points leave the 2x2 spread matrix singular; 1e-12 of its squared size is far
  // below any real mesh's spread and far above rounding in the sums.
  if (!(det > 1e-12 * (xx + yy) * (xx + yy))) return false;
  map.a = (ux * yy - uy * xy) / det;
  map.b = (uy * xx - ux * xy) / det;
  map.c = (vx * yy - vy * xy) / det;
  map.d = (vy * xx - vx * xy) / det;
  map.tx = meanTo.x - (map.a * meanFrom.x + map.b * meanFrom.y);
  map.ty = meanTo.y - (map.c * meanFrom.x + map.d * meanFrom.y);
  return true;
}

}  // namespace bbw::tool
