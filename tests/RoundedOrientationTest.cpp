// RoundedOrientation and RoundToIntegral, bit for bit.
//
// This file is compiled with -frounding-math and -ffp-contract=off (tests/CMakeLists.txt), the
// module's floating-point settings, so that the inline functions of weights/RoundedOrientation.h
// are built here as in the module and nothing is folded or moved across fesetround. Inputs also
// pass through Opaque() so that no value is known at compile time.
#include <cfenv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"
#include "weights/RoundedOrientation.h"

namespace bbw::test {
namespace {

constexpr int roundingModes[] = {FE_TONEAREST, FE_UPWARD, FE_DOWNWARD, FE_TOWARDZERO};

const char* ModeName(int mode) {
  switch (mode) {
    case FE_TONEAREST: return "to nearest";
    case FE_UPWARD: return "upward";
    case FE_DOWNWARD: return "downward";
    case FE_TOWARDZERO: return "toward zero";
  }
  return "?";
}

// Sets the thread's rounding direction for one scope and restores the previous one.
struct RoundingScope {
  explicit RoundingScope(int mode) : previous(std::fegetround()) { std::fesetround(mode); }
  ~RoundingScope() { std::fesetround(previous); }
  int previous;
};

float Opaque(float value) {
  __asm__ volatile("" : "+x"(value));
  return value;
}

Point2 Opaque(Point2 point) { return Point2{Opaque(point.x), Opaque(point.y)}; }

std::string Hex(float value) {
  char text[64];
  std::snprintf(text, sizeof(text), "%a (0x%08X)", static_cast<double>(value), Bits(value));
  return text;
}

// Equal bit patterns, or both NaN.
bool SameResult(float expected, float actual) {
  if (std::isnan(expected)) return std::isnan(actual);
  return Bits(expected) == Bits(actual);
}

float Orientation(Point2 first, Point2 second, Point2 pivot) {
  return RoundedOrientation(Opaque(first), Opaque(second), Opaque(pivot));
}

bool Degenerate(Point2 first, Point2 second, Point2 pivot) {
  return Orientation(first, second, pivot) == 0.0f;
}

const float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

TEST(RoundedOrientation, ConstantsHaveTheirBitPatterns) {
  EXPECT_EQ(Bits(OrientationErrorBoundFactor), 0x25C00000u);
  EXPECT_EQ(Bits(UndecidedOrientation), 0x25000000u);
}

// Each case: the three points (the third is the pivot), the result under the default rounding
// direction (NaN means any NaN), and why.
struct OrientationCase {
  const char* name;
  Point2 first, second, pivot;
  float expected;
};

TEST(RoundedOrientation, CasesUnderDefaultRounding) {
  const OrientationCase cases[] = {
      // d0 = (0, -0.5), d1 = (1, -0.5): left = -0.5, right = -0; no filter; det = -0.5 rounds
      // to the even integer, -0.
      {"half-unit area", {0, 0}, {1, 0}, {0, 0.5f}, -0.0f},
      {"unit area, counterclockwise", {0, 0}, {1, 0}, {0, 1}, -1.0f},
      {"det -0.6", {0, 0}, {1, 0}, {0, 0.6f}, -1.0f},
      {"clockwise is positive", {0, 0}, {0, 1}, {1, 0}, 1.0f},
      // det 2.5 and 3.5: ties go to the even integer.
      {"tie 2.5", {0, 2.5f}, {1, 0}, {0, 0}, 2.0f},
      {"tie 3.5", {0, 3.5f}, {1, 0}, {0, 0}, 4.0f},
      {"tie -2.5", {0, -2.5f}, {1, 0}, {0, 0}, -2.0f},
      // Equal first and second: both products 10, det exactly 0, the filter replaces it by
      // UndecidedOrientation, which rounds to +0.
      {"first equals second", {3, 7}, {3, 7}, {1, 2}, 0.0f},
      // Axis-aligned collinear: both products zero, no filter, det +0.
      {"collinear on an axis", {0, 0}, {1, 0}, {2, 0}, 0.0f},
      {"collinear on a diagonal", {0, 0}, {1, 1}, {2, 2}, 0.0f},
      // left = NaN: the filter does not run and NaN comes out.
      {"NaN in the first product", {0, nan}, {1, 1}, {0, 0}, nan},
      // left = 1, right = NaN: the filter runs on a NaN sum and declares it undecided.
      {"positive left, NaN right", {nan, 1}, {1, 1}, {0, 0}, 0.0f},
      {"negative left, NaN right", {nan, -1}, {1, 1}, {0, 0}, 0.0f},
      // left = 0, right = NaN: no filter, det NaN.
      {"zero left, NaN right", {nan, 0}, {1, 1}, {0, 0}, nan},
      {"NaN pivot", {0, 0}, {1, 1}, {nan, nan}, nan},
      // Both products +inf (or both -inf): det NaN, bound inf, undecided, zero.
      {"both products +inf", {1e20f, 1e20f}, {1e20f, 1e20f}, {0, 0}, 0.0f},
      {"both products -inf", {1e20f, -1e20f}, {1e20f, -1e20f}, {0, 0}, 0.0f},
      // left = inf, right = 1: det inf, bound inf, inf >= inf keeps it.
      {"one product +inf, the other finite", {1, 1e20f}, {1e20f, 1}, {0, 0}, inf},
      {"one product -inf, the other finite", {1, -1e20f}, {1e20f, -1}, {0, 0}, -inf},
      {"products of opposite sign, one infinite", {-1, 1e20f}, {1e20f, 1}, {0, 0}, inf},
      // left = 3e38, right = 2e38: det = 1e38 is finite, but their sum overflows, the bound is
      // infinite, and det is declared undecided.
      {"sum of the products overflows", {2e19f, 3e19f}, {1e19f, 1e19f}, {0, 0}, 0.0f},
      // left = 0 x 0, right = inf x 1: det = -inf, no filter.
      {"infinite coordinate", {inf, 0}, {0, 1}, {0, 0}, -inf},
      // inf - inf offsets: d0 = (NaN, 0), left = 0 x 1 = 0, right = NaN: NaN result.
      {"infinite first and pivot", {inf, 0}, {1, 1}, {inf, 0}, nan},
      // The pivot is the third point. With A = (2^25, 0), B = (0, 1), C = (0.75, 1) and C as the
      // pivot, d0 = A - C rounds to (2^25, -1), d1 = (-0.75, 0): det = 0.75 rounds to 1.
      {"pivot C of A, B, C", {33554432.0f, 0}, {0, 1}, {0.75f, 1}, 1.0f},
      // The same three points with A as the pivot: B - A and C - A both round to (-2^25, 1),
      // det is exactly zero, the triple is degenerate.
      {"pivot A of B, C, A", {0, 1}, {0.75f, 1}, {33554432.0f, 0}, 0.0f},
  };
  for (const OrientationCase& c : cases) {
    const float actual = Orientation(c.first, c.second, c.pivot);
    EXPECT_TRUE(SameResult(c.expected, actual))
        << c.name << ": expected " << Hex(c.expected) << ", got " << Hex(actual);
  }
}

// The sign-of-zero results matter only through the zero test, but the result must be integral in
// every case: an integer, a zero, an infinity or NaN.
TEST(RoundedOrientation, ResultIsIntegralOnRandomInputs) {
  uint64_t state = 0x243F6A8885A308D3u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int mode : roundingModes) {
    RoundingScope scope(mode);
    int failures = 0;
    for (int i = 0; i < 20000 && failures < 5; ++i) {
      Point2 p[3];
      for (Point2& point : p) {
        point.x = std::ldexp(static_cast<float>(next() % 2001) - 1000.0f, int(next() % 40) - 20);
        point.y = std::ldexp(static_cast<float>(next() % 2001) - 1000.0f, int(next() % 40) - 20);
      }
      const float r = Orientation(p[0], p[1], p[2]);
      if (!std::isnan(r) && !std::isinf(r) && std::nearbyint(r) != r) {
        ++failures;
        ADD_FAILURE() << ModeName(mode) << ": non-integral result " << Hex(r);
      }
    }
  }
}

// Exchanging first and second negates det exactly; under the default rounding direction (and
// toward zero) the zero test agrees, so the two triangles beside an edge see a point alike.
TEST(RoundedOrientation, SwappingFirstAndSecondKeepsTheZeroTest) {
  uint64_t state = 0x9E3779B97F4A7C15u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  for (int mode : {FE_TONEAREST, FE_TOWARDZERO}) {
    RoundingScope scope(mode);
    int degenerate = 0;
    for (int i = 0; i < 50000; ++i) {
      // Small quarter-unit coordinates give many near-collinear triples; random bit patterns
      // (finite ones) cover every magnitude.
      Point2 p[3];
      for (Point2& point : p) {
        if (i % 2 == 0) {
          point.x = static_cast<float>(static_cast<int>(next() % 33) - 16) * 0.25f;
          point.y = static_cast<float>(static_cast<int>(next() % 33) - 16) * 0.25f;
        } else {
          do point.x = FromBits(static_cast<uint32_t>(next())); while (!std::isfinite(point.x));
          do point.y = FromBits(static_cast<uint32_t>(next())); while (!std::isfinite(point.y));
        }
      }
      const float forward = Orientation(p[0], p[1], p[2]);
      const float swapped = Orientation(p[1], p[0], p[2]);
      degenerate += forward == 0.0f;
      ASSERT_EQ(forward == 0.0f, swapped == 0.0f)
          << ModeName(mode) << ": " << Hex(forward) << " vs " << Hex(swapped);
      if (forward != 0.0f && !std::isnan(forward)) ASSERT_EQ(swapped, -forward);
    }
    EXPECT_GT(degenerate, 1000) << "the inputs should include many collinear triples";
  }
}

// Every operation runs in the thread's rounding direction, literally. Upward, the filter's
// UndecidedOrientation becomes 1, so a collinear triple whose two products have the same sign is
// no longer degenerate, while one whose products are zero still is; and the tolerance becomes
// one-sided (det -0.7 is degenerate, det 0.3 is not). Swap symmetry then no longer holds.
TEST(RoundedOrientation, FollowsTheRoundingDirection) {
  struct ModeCase {
    const char* name;
    Point2 first, second, pivot;
    float expected[4];  // to nearest, upward, downward, toward zero
  };
  const ModeCase cases[] = {
      {"undecided collinear triple", {0, 0}, {1, 1}, {2, 2}, {0.0f, 1.0f, 0.0f, 0.0f}},
      {"first equals second", {3, 7}, {3, 7}, {1, 2}, {0.0f, 1.0f, 0.0f, 0.0f}},
      // Downward and toward zero, the sum 3e38 + 2e38 rounds to the largest float instead of
      // overflowing to infinity: the bound is finite, and det (about 1e38) stays.
      {"overflowing sum", {2e19f, 3e19f}, {1e19f, 1e19f}, {0, 0},
       {0.0f, 1.0f, FromBits(0x7E96769Au), FromBits(0x7E96769Au)}},
      {"both products +inf", {1e20f, 1e20f}, {1e20f, 1e20f}, {0, 0}, {0.0f, 1.0f, 0.0f, 0.0f}},
      // Products +0 and -0: det is a zero without the filter (its sign depends on the direction).
      {"collinear on an axis", {0, 0}, {1, 0}, {2, 0}, {0.0f, 0.0f, -0.0f, 0.0f}},
      // det = h with the triangle (0, 0), (-1, 0), (0, h); det = -h with (0, 0), (1, 0), (0, h).
      {"det 0.3", {0, 0}, {-1, 0}, {0, 0.3f}, {0.0f, 1.0f, 0.0f, 0.0f}},
      {"det -0.3", {0, 0}, {1, 0}, {0, 0.3f}, {-0.0f, -0.0f, -1.0f, -0.0f}},
      {"det 0.5", {0, 0}, {-1, 0}, {0, 0.5f}, {0.0f, 1.0f, 0.0f, 0.0f}},
      {"det -0.5", {0, 0}, {1, 0}, {0, 0.5f}, {-0.0f, -0.0f, -1.0f, -0.0f}},
      {"det 0.7", {0, 0}, {-1, 0}, {0, 0.7f}, {1.0f, 1.0f, 0.0f, 0.0f}},
      {"det -0.7", {0, 0}, {1, 0}, {0, 0.7f}, {-1.0f, -0.0f, -1.0f, -0.0f}},
      {"det 1.5", {0, 0}, {-1, 0}, {0, 1.5f}, {2.0f, 2.0f, 1.0f, 1.0f}},
      {"det -2.5", {0, 0}, {1, 0}, {0, 2.5f}, {-2.0f, -2.0f, -3.0f, -2.0f}},
  };
  for (int m = 0; m < 4; ++m) {
    float actual[sizeof(cases) / sizeof(cases[0])];
    {
      RoundingScope scope(roundingModes[m]);
      for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        actual[i] = Orientation(cases[i].first, cases[i].second, cases[i].pivot);
    }
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i) {
      EXPECT_TRUE(SameResult(cases[i].expected[m], actual[i]))
          << cases[i].name << ", " << ModeName(roundingModes[m]) << ": expected "
          << Hex(cases[i].expected[m]) << ", got " << Hex(actual[i]);
    }
  }

  bool degenerate[4];
  {
    RoundingScope upward(FE_UPWARD);
    degenerate[0] = Degenerate({0, 0}, {1, 1}, {2, 2});
    degenerate[1] = Degenerate({0, 0}, {1, 0}, {2, 0});
    // det 0.3 one way round, -0.3 the other: only one of the two counts as collinear.
    degenerate[2] = Degenerate({0, 0}, {-1, 0}, {0, 0.3f});
    degenerate[3] = Degenerate({-1, 0}, {0, 0}, {0, 0.3f});
  }
  EXPECT_FALSE(degenerate[0]);
  EXPECT_TRUE(degenerate[1]);
  EXPECT_FALSE(degenerate[2]);
  EXPECT_TRUE(degenerate[3]);
}

// The values RoundToIntegral is compared on: zeros, ties, values around 2^22, 2^23 and 2^24,
// extremes, subnormals, infinities and NaNs of several kinds.
std::vector<float> EdgeCaseValues() {
  std::vector<float> values;
  const float magnitudes[] = {
      0.0f, 0.25f, 0.49999997f, 0.5f, 0.50000006f, 0.75f, 1.0f, 1.5f, 2.0f, 2.5f, 3.5f, 4.5f,
      1e-3f, 0.1f, 0.3f, 0.7f, 0.9999999f, 1.0000001f, 1234.5f, 1235.5f, 100000.5f,
      4194303.5f, 4194304.0f, 4194304.5f, 4194305.5f,       // around 2^22
      8388606.5f, 8388607.0f, 8388607.5f, 8388608.0f,       // below and at 2^23
      8388609.0f, 8388610.0f, 16777215.0f, 16777216.0f,     // 2^23 and beyond
      16777218.0f, 33554436.0f, 1e10f, 1e30f, FLT_MAX,
      FLT_MIN, std::numeric_limits<float>::denorm_min(), 1e-40f,
      std::nextafterf(8388608.0f, 0.0f), std::nextafterf(8388608.0f, 1e30f),
      std::nextafterf(0.5f, 0.0f), std::nextafterf(0.5f, 1.0f),
      std::nextafterf(1.5f, 0.0f), std::nextafterf(1.5f, 2.0f), UndecidedOrientation,
      std::numeric_limits<float>::infinity()};
  for (float magnitude : magnitudes) {
    values.push_back(magnitude);
    values.push_back(-magnitude);
  }
  values.push_back(FromBits(0x7FC00000u));  // quiet NaN
  values.push_back(FromBits(0xFFC00000u));  // negative quiet NaN
  values.push_back(FromBits(0x7FC12345u));  // quiet NaN with payload
  values.push_back(FromBits(0x7FA00000u));  // signalling NaN
  values.push_back(FromBits(0xFF800001u));  // negative signalling NaN
  return values;
}

// Compares RoundToIntegral with the C library's rintf on every value, in the current direction;
// returns a description of the first few mismatches.
template <typename Values>
void CompareWithRintf(const Values& values, int mode, std::vector<std::string>& mismatches) {
  RoundingScope scope(mode);
  for (float value : values) {
    const float x = Opaque(value);
    const float expected = rintf(x);
    const float actual = RoundToIntegral(x);
    if (!SameResult(expected, actual) && mismatches.size() < 8) {
      std::ostringstream text;
      text << ModeName(mode) << ": x = " << Hex(value) << ", rintf " << Hex(expected)
           << ", RoundToIntegral " << Hex(actual);
      mismatches.push_back(text.str());
    }
  }
}

TEST(RoundToIntegral, MatchesRintfOnEdgeCases) {
  const std::vector<float> values = EdgeCaseValues();
  for (int mode : roundingModes) {
    std::vector<std::string> mismatches;
    CompareWithRintf(values, mode, mismatches);
    for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
  }
}

// Every float of both signs in the binades [0.5, 1), [1, 2), [2, 4), [2^22, 2^23) and
// [2^23, 2^24): ties and the largest non-integral floats included.
TEST(RoundToIntegral, MatchesRintfOnWholeBinades) {
  struct BitRange {
    uint32_t first, count;
    struct Iterator {
      uint32_t bits;
      float operator*() const { return FromBits(bits); }
      Iterator& operator++() {
        ++bits;
        return *this;
      }
      bool operator!=(const Iterator& other) const { return bits != other.bits; }
    };
    Iterator begin() const { return {first}; }
    Iterator end() const { return {first + count}; }
  };
  const uint32_t binadeSize = 1u << 23;
  for (uint32_t exponent : {126u, 127u, 128u, 149u, 150u}) {
    for (uint32_t sign : {0u, 0x80000000u}) {
      const BitRange range{sign | (exponent << 23), binadeSize};
      for (int mode : roundingModes) {
        std::vector<std::string> mismatches;
        CompareWithRintf(range, mode, mismatches);
        for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
      }
    }
  }
}

// Random bit patterns (every magnitude, NaNs and infinities among them), and random floats with
// exponents spread around the range where rounding changes the value.
TEST(RoundToIntegral, MatchesRintfOnRandomFloats) {
  uint64_t state = 0xD1B54A32D192ED03u;
  auto next = [&state] {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  };
  std::vector<float> values;
  for (int i = 0; i < 1000000; ++i) values.push_back(FromBits(static_cast<uint32_t>(next())));
  for (int i = 0; i < 1000000; ++i) {
    const uint32_t random = static_cast<uint32_t>(next());
    const uint32_t exponent = 100u + static_cast<uint32_t>(next() % 60);  // 2^-27 to 2^32
    values.push_back(FromBits((random & 0x807FFFFFu) | (exponent << 23)));
  }
  for (int mode : roundingModes) {
    std::vector<std::string> mismatches;
    CompareWithRintf(values, mode, mismatches);
    for (const std::string& mismatch : mismatches) ADD_FAILURE() << mismatch;
  }
}

// Zero results keep the sign of their input in every direction, as roundToIntegralExact does.
TEST(RoundToIntegral, ZeroResultsKeepTheInputSign) {
  struct SignCase {
    float x;
    int mode;
    uint32_t expected;
  };
  const SignCase cases[] = {
      {0.3f, FE_DOWNWARD, 0x00000000u},  {-0.3f, FE_UPWARD, 0x80000000u},
      {0.5f, FE_TONEAREST, 0x00000000u}, {-0.5f, FE_TONEAREST, 0x80000000u},
      {0.9f, FE_TOWARDZERO, 0x00000000u}, {-0.9f, FE_TOWARDZERO, 0x80000000u},
      {0.0f, FE_DOWNWARD, 0x00000000u},  {-0.0f, FE_UPWARD, 0x80000000u},
  };
  for (const SignCase& c : cases) {
    float actual;
    {
      RoundingScope scope(c.mode);
      actual = RoundToIntegral(Opaque(c.x));
    }
    EXPECT_EQ(Bits(actual), c.expected) << c.x << " " << ModeName(c.mode);
  }
}

}  // namespace
}  // namespace bbw::test
