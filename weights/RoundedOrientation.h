// RoundedOrientation: the collinearity test of the preparation stages.
//
// Inputs: three points, the third being the pivot. Output: a single-precision value that is an
// integer, a zero of either sign, an infinity or NaN; the triple counts as collinear exactly when
// it compares equal to 0.0 (a NaN result never does).
//
// The determinant of the offsets from the pivot is computed in single precision, one rounding per
// operation, as the robust orientation predicates do in their first stage. Where the sign of the
// determinant cannot be trusted (it lies within the error bound of the two products), it is
// replaced by a tiny positive value. The result is then rounded to an integer in the thread's
// current rounding direction; under the default direction everything from -0.5 to 0.5 becomes
// zero, which is the test's absolute tolerance.
#pragma once

#include "module/Records.h"

namespace bbw {

// 3 x 2^-53 (bit pattern 0x25C00000): the relative error bound of left - right.
constexpr float OrientationErrorBoundFactor = 3.3306690738754696e-16f;
// 2^-53 (bit pattern 0x25000000): stands for a determinant whose sign is undecided.
constexpr float UndecidedOrientation = 1.1102230246251565e-16f;

// roundToIntegralExact in the current rounding direction, from SSE2 arithmetic alone.
//
// Every float of magnitude 2^23 or more is already an integer (or an infinity or NaN). For a
// smaller x, adding 2^23 with x's sign yields a sum of magnitude in [2^23, 2^24], where the float
// spacing is 1, so the one rounding of that addition is exactly the rounding of x to an integer
// in the current direction; subtracting 2^23 again is exact. Re-applying x's sign keeps the sign
// of zero results (-0.3 rounds to -0.0, as the operation requires in every direction).
inline float RoundToIntegral(float x) {
  constexpr float twoTo23 = 8388608.0f;
  if (!(__builtin_fabsf(x) < twoTo23)) return x + 0.0f;  // integers and infinities stay; NaN is quieted
  const float shift = __builtin_copysignf(twoTo23, x);
  const float rounded = (x + shift) - shift;
  return __builtin_copysignf(rounded, x);
}

// The orientation of the offsets d0 = first - pivot and d1 = second - pivot, already computed.
// Callers that test several edges against one pivot compute each offset once.
inline float RoundedOrientationOfOffsets(Point2 d0, Point2 d1) {
  const float left = d0.y * d1.x;
  const float right = d0.x * d1.y;
  float det = left - right;

  // The filter runs only when both products have the same sign (or right is NaN): only then can
  // cancellation in left - right make its sign unreliable.
  float sum;
  if (left > 0.0f) {
    if (right <= 0.0f) return RoundToIntegral(det);
    sum = left + right;
  } else if (left < 0.0f) {
    if (right >= 0.0f) return RoundToIntegral(det);
    sum = -(left + right);
  } else {
    return RoundToIntegral(det);
  }

  const float bound = OrientationErrorBoundFactor * sum;
  if (!(det >= bound || det <= -bound)) det = UndecidedOrientation;
  return RoundToIntegral(det);
}

inline float RoundedOrientation(Point2 first, Point2 second, Point2 pivot) {
  Point2 d0;
  d0.x = first.x - pivot.x;
  d0.y = first.y - pivot.y;
  Point2 d1;
  d1.x = second.x - pivot.x;
  d1.y = second.y - pivot.y;
  return RoundedOrientationOfOffsets(d0, d1);
}

}  // namespace bbw
