// Four triangles at a time, for the stages that test one point against every triangle of a list.
//
// The lanes are SSE2 registers, the x86-64 baseline. A packed SSE operation is, lane by lane, the
// same IEEE single-precision operation as its scalar form, rounded by itself under the same
// rounding direction (MXCSR governs both), so each lane yields the bits of the scalar computation
// written in the same order. Comparisons are the ordered ones, false whenever a NaN takes part,
// as in the scalar code. Only loads, shuffles and bit masks are added, and they move bits
// unchanged.
#pragma once

#include <emmintrin.h>

#include "module/Records.h"
#include "weights/RoundedOrientation.h"

namespace bbw {

// The x and the y coordinates of one corner of four triangles.
struct PointLanes {
  __m128 x;
  __m128 y;
};

inline __m128 LoadPoint2Pair(const Point2& low, const Point2& high) {
  const __m128 lowPair = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(&low)));
  return _mm_loadh_pi(lowPair, reinterpret_cast<const __m64*>(&high));
}

// Corner `corner` (0, 1 or 2) of triangles t to t + 3 of `triangles`, read from `positions`.
inline PointLanes LoadCorners(const Point2* positions, const int32_t* triangles, int32_t t,
                              int32_t corner) {
  const int32_t* first = triangles + 3 * t + corner;
  const __m128 pair01 = LoadPoint2Pair(positions[first[0]], positions[first[3]]);
  const __m128 pair23 = LoadPoint2Pair(positions[first[6]], positions[first[9]]);
  PointLanes lanes;
  lanes.x = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(2, 0, 2, 0));
  lanes.y = _mm_shuffle_ps(pair01, pair23, _MM_SHUFFLE(3, 1, 3, 1));
  return lanes;
}

inline PointLanes Broadcast(Point2 point) {
  PointLanes lanes;
  lanes.x = _mm_set1_ps(point.x);
  lanes.y = _mm_set1_ps(point.y);
  return lanes;
}

// point - pivot, component by component.
inline PointLanes OffsetLanes(PointLanes point, PointLanes pivot) {
  PointLanes offset;
  offset.x = _mm_sub_ps(point.x, pivot.x);
  offset.y = _mm_sub_ps(point.y, pivot.y);
  return offset;
}

// All bits set in each lane where RoundedOrientationOfOffsets(d0, d1) == 0.0f, clear elsewhere:
// the scalar steps without their branches. Every lane computes the filter's sum and bound; they
// only decide where the filter runs.
inline __m128 OrientationIsZeroLanes(PointLanes d0, PointLanes d1) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128 twoTo23 = _mm_set1_ps(8388608.0f);

  const __m128 left = _mm_mul_ps(d0.y, d1.x);
  const __m128 right = _mm_mul_ps(d0.x, d1.y);
  __m128 det = _mm_sub_ps(left, right);

  // The filter runs where left > 0 and not right <= 0, or left < 0 and not right >= 0; its sum
  // is left + right, with the sign flipped where left < 0.
  const __m128 leftPositive = _mm_cmpgt_ps(left, zero);
  const __m128 leftNegative = _mm_cmplt_ps(left, zero);
  const __m128 filtered = _mm_or_ps(_mm_andnot_ps(_mm_cmple_ps(right, zero), leftPositive),
                                    _mm_andnot_ps(_mm_cmpge_ps(right, zero), leftNegative));
  const __m128 sum = _mm_xor_ps(_mm_add_ps(left, right), _mm_and_ps(leftNegative, signBit));
  const __m128 bound = _mm_mul_ps(_mm_set1_ps(OrientationErrorBoundFactor), sum);
  const __m128 decided =
      _mm_or_ps(_mm_cmpge_ps(det, bound), _mm_cmple_ps(det, _mm_xor_ps(bound, signBit)));
  const __m128 undecided = _mm_andnot_ps(decided, filtered);
  det = _mm_or_ps(_mm_and_ps(undecided, _mm_set1_ps(UndecidedOrientation)),
                  _mm_andnot_ps(undecided, det));

  // RoundToIntegral(det) is zero exactly where |det| < 2^23 and (det + shift) - shift is zero;
  // larger magnitudes, infinities and NaN never round to zero.
  const __m128 small = _mm_cmplt_ps(_mm_andnot_ps(signBit, det), twoTo23);
  const __m128 shift = _mm_or_ps(_mm_and_ps(det, signBit), twoTo23);
  const __m128 rounded = _mm_sub_ps(_mm_add_ps(det, shift), shift);
  return _mm_and_ps(small, _mm_cmpeq_ps(rounded, zero));
}

// All bits set in each lane where RoundedOrientationOfOffsets(d0, d1) is certainly not zero,
// from the two products and their difference alone: |det| >= 1 with |left| and |right| below
// 2^50. Then the filter, if it runs, has sum <= 2^51 and bound <= 0.75 (each rounding is
// monotonic, in every direction), so det is not replaced; and a det of magnitude 1 or more
// rounds to an integer of magnitude 1 or more in every direction. A NaN or an infinity fails the
// comparisons and leaves the lane to the full test.
inline __m128 OrientationSurelyNonZeroLanes(PointLanes d0, PointLanes d1) {
  const __m128 signBit = _mm_set1_ps(-0.0f);
  const __m128 left = _mm_mul_ps(d0.y, d1.x);
  const __m128 right = _mm_mul_ps(d0.x, d1.y);
  const __m128 det = _mm_sub_ps(left, right);
  const __m128 largeDet = _mm_cmpge_ps(_mm_andnot_ps(signBit, det), _mm_set1_ps(1.0f));
  const __m128 largestProduct =
      _mm_max_ps(_mm_andnot_ps(signBit, left), _mm_andnot_ps(signBit, right));
  const __m128 moderateProducts = _mm_cmplt_ps(largestProduct, _mm_set1_ps(1125899906842624.0f));
  return _mm_and_ps(largeDet, moderateProducts);
}

// EdgeValue(P; U, V) = (P.x - V.x)(U.y - V.y) - (U.x - V.x)(P.y - V.y), the seven operations in
// the scalar order, in each lane.
inline __m128 EdgeValueLanes(PointLanes p, PointLanes u, PointLanes v) {
  const __m128 first = _mm_mul_ps(_mm_sub_ps(p.x, v.x), _mm_sub_ps(u.y, v.y));
  const __m128 second = _mm_mul_ps(_mm_sub_ps(u.x, v.x), _mm_sub_ps(p.y, v.y));
  return _mm_sub_ps(first, second);
}

// One bit per lane (bit i for lane i) where the triangle (a, b, c) contains p: none of its three
// edge values is negative, or none is positive.
inline int32_t ContainsLanes(PointLanes a, PointLanes b, PointLanes c, PointLanes p) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 e1 = EdgeValueLanes(p, a, b);
  const __m128 e2 = EdgeValueLanes(p, b, c);
  const __m128 e3 = EdgeValueLanes(p, c, a);
  const __m128 anyNegative =
      _mm_or_ps(_mm_or_ps(_mm_cmplt_ps(e1, zero), _mm_cmplt_ps(e2, zero)), _mm_cmplt_ps(e3, zero));
  const __m128 anyPositive =
      _mm_or_ps(_mm_or_ps(_mm_cmpgt_ps(e1, zero), _mm_cmpgt_ps(e2, zero)), _mm_cmpgt_ps(e3, zero));
  return ~_mm_movemask_ps(_mm_and_ps(anyNegative, anyPositive)) & 0xF;
}

}  // namespace bbw
