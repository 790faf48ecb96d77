// An affine map of the plane, in double precision: (x, y) -> (a x + b y + tx, c x + d y + ty).
// The skeleton formats place bones and sprite pixels with it, and the posed preview moves
// vertices with it. The names a, b, c, d follow the usual 2D skeleton convention: (a, c) is the
// image of the x axis, (b, d) the image of the y axis.
#pragma once

#include <cmath>

namespace bbw::tool {

struct Vec2 {
  double x = 0.0;
  double y = 0.0;
};

struct Affine2 {
  double a = 1.0, b = 0.0, c = 0.0, d = 1.0;
  double tx = 0.0, ty = 0.0;
};

inline Vec2 Apply(const Affine2& m, Vec2 p) {
  return {m.a * p.x + m.b * p.y + m.tx, m.c * p.x + m.d * p.y + m.ty};
}

inline Vec2 ApplyLinear(const Affine2& m, Vec2 v) { return {m.a * v.x + m.b * v.y, m.c * v.x + m.d * v.y}; }

// outer after inner: Apply(Compose(outer, inner), p) == Apply(outer, Apply(inner, p)).
inline Affine2 Compose(const Affine2& outer, const Affine2& inner) {
  Affine2 m;
  m.a = outer.a * inner.a + outer.b * inner.c;
  m.b = outer.a * inner.b + outer.b * inner.d;
  m.c = outer.c * inner.a + outer.d * inner.c;
  m.d = outer.c * inner.b + outer.d * inner.d;
  m.tx = outer.a * inner.tx + outer.b * inner.ty + outer.tx;
  m.ty = outer.c * inner.tx + outer.d * inner.ty + outer.ty;
  return m;
}

inline double Determinant(const Affine2& m) { return m.a * m.d - m.b * m.c; }

// The inverse map. Returns false when the map (nearly) collapses the plane: a determinant below
// 1e-12 of the squared size of its columns leaves the inverse with no correct digit in single
// precision, which is what the files store.
inline bool Invert(const Affine2& m, Affine2& inverse) {
  const double det = Determinant(m);
  const double size = m.a * m.a + m.b * m.b + m.c * m.c + m.d * m.d;
  if (!std::isfinite(det) || !(std::fabs(det) > 1e-12 * size)) return false;
  inverse.a = m.d / det;
  inverse.b = -m.b / det;
  inverse.c = -m.c / det;
  inverse.d = m.a / det;
  inverse.tx = -(inverse.a * m.tx + inverse.b * m.ty);
  inverse.ty = -(inverse.c * m.tx + inverse.d * m.ty);
  return true;
}

inline Affine2 Translation(double x, double y) { return {1.0, 0.0, 0.0, 1.0, x, y}; }

// A rotation by `radians` from the x axis towards the y axis, about `centre`.
inline Affine2 RotationAbout(Vec2 centre, double radians) {
  const double cosine = std::cos(radians), sine = std::sin(radians);
  Affine2 m{cosine, -sine, sine, cosine, 0.0, 0.0};
  m.tx = centre.x - (m.a * centre.x + m.b * centre.y);
  m.ty = centre.y - (m.c * centre.x + m.d * centre.y);
  return m;
}

constexpr double pi = 3.14159265358979323846;
inline double Radians(double degrees) { return degrees * (pi / 180.0); }
inline double Degrees(double radians) { return radians * (180.0 / pi); }

}  // namespace bbw::tool
