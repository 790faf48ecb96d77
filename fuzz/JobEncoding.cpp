/*
 * Translates between a flat string of bytes and a whole fuzzing case, in both directions, and
 * compares two cases. Reader and Writer hold the one-byte codes for coordinates, indices and
 * integers; DecodeFuzzCase and EncodeFuzzCase walk the fields in one common order on top of them,
 * so a change to one side needs the same change in the other. Counts and flags come first because
 * they decide which optional blocks follow and what the index codes are measured against. The
 * decoder bends any bytes into a case, while the encoder aborts on several kinds of value that the
 * format cannot carry.
 */
#include "fuzz/JobEncoding.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace bbw::fuzz {

namespace {

constexpr uint8_t rawCode = 0xFF;
// Codes from here up to 0xFE select an entry of specialCoordinates: 0xFF - 0xE0 = 31 entries.
// Moving this bound means resizing the table and shifting the grid below it, whose centre 112 is
// half of 0xE0.
constexpr uint8_t firstSpecialCoordinate = 0xE0;
// Leaves 0xFF - 0xF0 = 15 codes for specialIndices, and 240 for plain indices.
constexpr uint8_t firstSpecialIndex = 0xF0;
constexpr uint8_t firstSpecialInteger = 0xE0;
// Enough indices for more triangles than the stages handle in one stretch (1024 entries).
constexpr int32_t maxIndexCount = 0x7FF;

// Being constexpr, it lets the table mix readable values with exact bit patterns. The table holds
// integers so that NaN payloads and the signalling bit are kept exactly.
constexpr uint32_t FloatBits(float value) { return __builtin_bit_cast(uint32_t, value); }

// Coordinates that the small grid does not reach (codes 0xE0 to 0xFE).
constexpr uint32_t specialCoordinates[31] = {
    0x7FC00000u,       // quiet NaN
    0xFFC00001u,       // negative NaN with a payload
    0x7F800001u,       // signalling NaN
    0x7F800000u,       // +infinity
    0xFF800000u,       // -infinity
    0x7F7FFFFFu,       // the largest float
    0xFF7FFFFFu,       // its negation
    FloatBits(3e38f),  // products of these overflow, their sums too
    FloatBits(2e38f),
    FloatBits(-3e38f),
    FloatBits(1e30f),
    FloatBits(-1e30f),
    FloatBits(1e19f),  // squares near the float range
    FloatBits(1e-30f),
    0x00000001u,  // the smallest denormal
    0x80000001u,
    0x00800000u,  // the smallest normal
    0x007FFFFFu,  // the largest denormal
    0x80000000u,  // -0.0
    FloatBits(0.1f),
    FloatBits(0.25f),
    FloatBits(0.6f),
    FloatBits(1e-7f),
    FloatBits(8388608.0f),  // 2^23, where the float spacing becomes 1
    FloatBits(8388609.0f),
    FloatBits(16777216.0f),
    FloatBits(4194304.5f),
    FloatBits(1e7f),
    FloatBits(1e15f),
    0x3F800001u,  // the float after 1
    FloatBits(0.33333334f),
};

// Indices against a count n (codes 0xF0 to 0xFE): offsets from n, or fixed values.
struct SpecialIndex {
  bool relative;
  // 64 bits wide, so that adding a count cannot overflow and the encoder can compare the sum with
  // any int32_t.
  int64_t value;
};
// The position in the table is the code, so reordering entries changes what stored inputs decode
// to.
constexpr SpecialIndex specialIndices[15] = {
    {false, -1},        {true, 0},          {true, 1},       {false, -2},
    {false, INT32_MIN}, {false, INT32_MAX}, {true, 1000},    {false, INT32_MIN + 1},
    {true, -1},         {false, -1000},     {true, 2},       {false, 1 << 30},
    {false, 65536},     {true, 255},        {false, -65536},
};

// Integers (codes 0xE0 to 0xFE).
constexpr int32_t specialIntegers[31] = {
    INT32_MIN,      INT32_MIN + 1, -(1 << 30), -65536,    -1000,     -256,      256,
    1000,           4096,          16384,      65536,     1 << 20,   1 << 24,   1 << 27,
    1 << 28,        1 << 29,       1 << 30,    715827883, 536870913, 268435455, 268435457,
    INT32_MAX - 1,  INT32_MAX,     858993459,  477218589, 306783379, 16777217,  8388608,
    2147483646 / 9, 1 << 26,       -(1 << 28),
};

// Stale-handle bytes: bits 0 to 2 go into the version word as they are; bits 3 and 4 stand for a
// bit the access tests never ignore, low and high in the word.
uint32_t StaleWord(uint8_t code) {
  // Bits 5 to 7 of the code are ignored, so several codes give one word. Code 13 (8 + 4 + 1)
  // becomes 0x105.
  uint32_t word = code & 7u;
  if (code & 8u) word |= 0x100u;
  if (code & 16u) word |= 0x80000000u;
  return word;
}

// Inverse of StaleWord. It returns false and leaves code unset when the word has a bit that no
// code can produce.
bool StaleCode(uint32_t word, uint8_t& code) {
  if (word & ~(7u | 0x100u | 0x80000000u)) return false;
  code = static_cast<uint8_t>((word & 7u) | ((word & 0x100u) ? 8u : 0u) |
                              ((word & 0x80000000u) ? 16u : 0u));
  return true;
}

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  // Past the end it yields 0 without advancing, so decoding needs no error path and an empty input
  // never touches data_.
  uint8_t Byte() { return position_ < size_ ? data_[position_++] : 0; }

  uint32_t Word() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) word |= static_cast<uint32_t>(Byte()) << (8 * i);
    return word;
  }

  // The plain codes form a grid of half steps from -56 (code 0) through 0 (code 112) to 55.5 (code
  // 0xDF).
  float Coordinate() {
    const uint8_t code = Byte();
    if (code < firstSpecialCoordinate) return (static_cast<float>(code) - 112.0f) * 0.5f;
    const uint32_t bits =
        code == rawCode ? Word() : specialCoordinates[code - firstSpecialCoordinate];
    float value;
    // Copies the bits instead of converting the number, so a raw word can become any float, NaNs
    // included.
    std::memcpy(&value, &bits, sizeof(value));
    return value;
  }

  int32_t Index(int32_t count) {
    const uint8_t code = Byte();
    // The remainder keeps plain codes inside the array: with 5 elements, code 7 gives index 2. An
    // empty array has no valid index, and the test also avoids a division by zero.
    if (code < firstSpecialIndex) return count > 0 ? code % count : 0;
    if (code == rawCode) return static_cast<int32_t>(Word());
    const SpecialIndex& special = specialIndices[code - firstSpecialIndex];
    return static_cast<int32_t>(special.relative ? count + special.value : special.value);
  }

  int32_t Integer() {
    const uint8_t code = Byte();
    // Plain codes cover -32 to 191.
    if (code < firstSpecialInteger) return static_cast<int32_t>(code) - 32;
    if (code == rawCode) return static_cast<int32_t>(Word());
    return specialIntegers[code - firstSpecialInteger];
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t position_ = 0;
};

class Writer {
 public:
  void Byte(uint8_t byte) { bytes.push_back(byte); }

  void Word(uint32_t word) {
    for (int i = 0; i < 4; ++i) Byte(static_cast<uint8_t>(word >> (8 * i)));
  }

  void Coordinate(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const float doubled = value * 2.0f;
    // Negative zero must skip the grid, since it compares equal to 0 and would come back as +0.
    // NaNs fail both range tests, and the range is tested before the cast to int because
    // converting a float outside int's range is undefined. For example 1.5 doubles to 3 and is
    // written as 115, while 0.25 doubles to 0.5 and falls through to the table.
    if (bits != 0x80000000u && doubled >= -112.0f && doubled < 112.0f &&
        doubled == static_cast<float>(static_cast<int>(doubled))) {
      Byte(static_cast<uint8_t>(static_cast<int>(doubled) + 112));
      return;
    }
    for (int i = 0; i < 31; ++i) {
      // Compares bits, not values, so that each NaN finds only its own pattern and -0.0 finds its
      // entry.
      if (specialCoordinates[i] == bits) {
        Byte(static_cast<uint8_t>(firstSpecialCoordinate + i));
        return;
      }
    }
    Byte(rawCode);
    Word(bits);
  }

  void Index(int32_t value, int32_t count) {
    // All three bounds matter: a valid index of 240 or more would collide with the special codes.
    // With 250 elements, index 249 is written as n - 1 (code 0xF8), and index 245 goes out raw.
    if (value >= 0 && value < count && value < firstSpecialIndex) {
      Byte(static_cast<uint8_t>(value));
      return;
    }
    for (int i = 0; i < 15; ++i) {
      const SpecialIndex& special = specialIndices[i];
      // Two entries can mean the same value for some counts, and the first match wins; either
      // would decode alike. With an empty array, index 0 matches offset 0 and gets code 0xF1.
      if ((special.relative ? count + special.value : special.value) == value) {
        Byte(static_cast<uint8_t>(firstSpecialIndex + i));
        return;
      }
    }
    Byte(rawCode);
    Word(static_cast<uint32_t>(value));
  }

  void Integer(int32_t value) {
    // The upper bound is 192, the first value whose code would reach the special range. So 191
    // takes one byte, 1000 takes one through the table, and 200 takes five as a raw word.
    if (value >= -32 && value < firstSpecialInteger - 32) {
      Byte(static_cast<uint8_t>(value + 32));
      return;
    }
    for (int i = 0; i < 31; ++i) {
      if (specialIntegers[i] == value) {
        Byte(static_cast<uint8_t>(firstSpecialInteger + i));
        return;
      }
    }
    Byte(rawCode);
    Word(static_cast<uint32_t>(value));
  }

  std::vector<uint8_t> bytes;
};

// Does not return, so callers may use the checked value straight afterwards without another
// branch.
[[noreturn]] void Unencodable(const char* what) {
  std::fprintf(stderr, "EncodeFuzzCase: %s cannot be encoded\n", what);
  std::abort();
}

// Refuses rather than truncates: 256 would otherwise wrap to 0 and shift the meaning of everything
// after it.
uint8_t Count(size_t size, const char* what) {
  if (size > 255) Unencodable(what);
  return static_cast<uint8_t>(size);
}

// The element count behind each array, against which length overrides are bounded. LengthsOf in
// JobFuzzer.cpp works out the same sizes, so the two must stay in step.
int32_t RealSize(const host::JobInput& job, int array) {
  switch (static_cast<host::JobArray>(array)) {
    case host::JobArray::Weights: {
      // The weight count may be negative, for example 3 vertices with an offset of -10; the array
      // then has no elements.
      const int32_t count = job.weightCount.value_or(static_cast<int32_t>(job.vertices.size()));
      return count > 0 ? count : 0;
    }
    case host::JobArray::Vertices:
      return static_cast<int32_t>(job.vertices.size());
    case host::JobArray::Indices:
      return static_cast<int32_t>(job.indices.size());
    case host::JobArray::ReservedArray:
      return 0;
    case host::JobArray::ControlPoints:
      return static_cast<int32_t>(job.controlPoints.size());
    case host::JobArray::Bones:
      return static_cast<int32_t>(job.bones.size());
    case host::JobArray::AuxiliaryData:
      return static_cast<int32_t>(job.auxiliaryData.size());
  }
  return 0;
}

// Compares bytes because == would call a NaN different from itself and -0.0 the same as 0.0.
bool SameFloat(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

}  // namespace

FuzzCase DecodeFuzzCase(const uint8_t* data, size_t size) {
  Reader in(data, size);
  FuzzCase c;
  host::JobInput& job = c.job;
  host::RunOptions& options = c.options;

  const uint8_t control = in.Byte();
  options.roundingMode = roundingModes[control & 3u];
  options.nullForEmptyMalloc = (control & 4u) != 0;

  const int32_t vertexCount = in.Byte();
  // maxIndexCount is a mask here and an upper limit in EncodeFuzzCase, so it must stay one less
  // than a power of two. A stored 0x0803 gives 3 indices.
  const int32_t indexCount = (in.Byte() | (in.Byte() << 8)) & maxIndexCount;
  const int32_t controlPointCount = in.Byte();
  const int32_t boneCount = in.Byte();
  const int32_t auxiliaryDataCount = in.Byte();
  job.samplesPerBone = in.Integer();
  job.solverOption = in.Integer();
  job.suppressInternalError = in.Integer();
  c.solverResult = in.Integer();
  c.weightPattern = in.Byte();

  if (control & 8u) job.weightCount = vertexCount + static_cast<int8_t>(in.Byte());
  if (control & 16u) {
    for (int i = 0; i < host::jobArrayCount; ++i) options.versionWordXor[i] = StaleWord(in.Byte());
    options.tempVersionWordXor = StaleWord(in.Byte());
  }
  if (control & 32u) {
    options.failMallocCall = static_cast<int8_t>(in.Byte());
    options.failAccessCheckCall = static_cast<int8_t>(in.Byte());
    // Every negative byte means no fault and is folded to -1. The encoder writes 0xFF for none, so
    // the round trip compares equal in SameFuzzCase.
    if (options.failMallocCall < 0) options.failMallocCall = -1;
    if (options.failAccessCheckCall < 0) options.failAccessCheckCall = -1;
  }
  if (control & 64u) {
    const uint16_t mask = static_cast<uint16_t>(in.Byte() | (in.Byte() << 8));
    // Keeps one bit for each of the nine resolver names, which also bounds the hosts that HostFor
    // can create to 512.
    c.unresolvedMask = mask & 0x1FFu;
    c.bindExternals = (mask & 0x8000u) != 0;
  }
  // Only the entries whose bit is set in overrideMask receive a value, and the loop at the end
  // tests the same bits before reading them. The values wait here because RealSize needs the job's
  // arrays at their final sizes.
  int32_t overrides[host::jobArrayCount];
  uint8_t overrideMask = 0;
  if (control & 128u) {
    overrideMask = in.Byte() & 0x7Fu;
    for (int i = 0; i < host::jobArrayCount; ++i)
      if (overrideMask & (1u << i)) overrides[i] = in.Integer();
  }

  job.vertices.resize(vertexCount);
  for (Point2& vertex : job.vertices) {
    vertex.x = in.Coordinate();
    vertex.y = in.Coordinate();
  }
  job.indices.resize(indexCount);
  for (int32_t& index : job.indices) index = in.Index(vertexCount);
  job.controlPoints.resize(controlPointCount);
  for (Point2& point : job.controlPoints) {
    point.x = in.Coordinate();
    point.y = in.Coordinate();
  }
  job.bones.resize(boneCount);
  for (BoneEdge& bone : job.bones) {
    bone.start = in.Index(controlPointCount);
    bone.end = in.Index(controlPointCount);
  }
  job.auxiliaryData.resize(auxiliaryDataCount);
  for (uint8_t& byte : job.auxiliaryData) byte = in.Byte();

  for (int i = 0; i < host::jobArrayCount; ++i) {
    if (!(overrideMask & (1u << i))) continue;
    const int32_t real = RealSize(job, i);
    int32_t length = overrides[i];
    // Maps a length that is too large into 0 to real: with 3 elements, 10 becomes 10 % 4 = 2.
    // Negative lengths never enter this branch and pass through unchanged.
    if (length > real) length = static_cast<int32_t>(length % (static_cast<int64_t>(real) + 1));
    job.lengthOverride[i] = length;
  }
  return c;
}

std::vector<uint8_t> EncodeFuzzCase(const FuzzCase& c) {
  const host::JobInput& job = c.job;
  const host::RunOptions& options = c.options;
  Writer out;

  int rounding = -1;
  // The position in roundingModes is what gets stored, because the values of the FE_ constants
  // differ between platforms.
  for (int i = 0; i < 4; ++i)
    if (roundingModes[i] == options.roundingMode) rounding = i;
  if (rounding < 0) Unencodable("rounding mode");
  // An optional block is written only if it says something, so a case decoded from a block of
  // zeros encodes to fewer bytes but still decodes to the same case.
  bool stale = options.tempVersionWordXor != 0;
  for (uint32_t word : options.versionWordXor) stale |= word != 0;
  const bool faults = options.failMallocCall >= 0 || options.failAccessCheckCall >= 0;
  const bool unresolved = c.unresolvedMask != 0 || c.bindExternals;
  uint8_t overrideMask = 0;
  for (int i = 0; i < host::jobArrayCount; ++i)
    if (job.lengthOverride[i]) overrideMask |= static_cast<uint8_t>(1u << i);

  // These conditions must match the ones guarding the blocks below. A flag without its block, or
  // the reverse, would make the decoder read every later field from the wrong place.
  out.Byte(static_cast<uint8_t>(rounding | (options.nullForEmptyMalloc ? 4 : 0) |
                                (job.weightCount ? 8 : 0) | (stale ? 16 : 0) | (faults ? 32 : 0) |
                                (unresolved ? 64 : 0) | (overrideMask ? 128 : 0)));
  const int32_t vertexCount = Count(job.vertices.size(), "vertex count");
  const int32_t controlPointCount = Count(job.controlPoints.size(), "control point count");
  out.Byte(static_cast<uint8_t>(vertexCount));
  if (job.indices.size() > static_cast<size_t>(maxIndexCount)) Unencodable("index count");
  // The cast keeps the low eight bits: 0x123 indices are written as 0x23, then 0x01.
  out.Byte(static_cast<uint8_t>(job.indices.size()));
  out.Byte(static_cast<uint8_t>(job.indices.size() >> 8));
  out.Byte(static_cast<uint8_t>(controlPointCount));
  out.Byte(Count(job.bones.size(), "bone count"));
  out.Byte(Count(job.auxiliaryData.size(), "solver data size"));
  out.Integer(job.samplesPerBone);
  out.Integer(job.solverOption);
  out.Integer(job.suppressInternalError);
  out.Integer(c.solverResult);
  out.Byte(c.weightPattern);

  if (job.weightCount) {
    // Stored relative to the vertex count: 5 weights for 8 vertices give -3, the byte 0xFD.
    const int32_t offset = *job.weightCount - vertexCount;
    if (offset < -128 || offset > 127) Unencodable("weight count");
    out.Byte(static_cast<uint8_t>(static_cast<int8_t>(offset)));
  }
  if (stale) {
    uint8_t code;
    for (uint32_t word : options.versionWordXor) {
      if (!StaleCode(word, code)) Unencodable("stale version word");
      out.Byte(code);
    }
    if (!StaleCode(options.tempVersionWordXor, code)) Unencodable("stale version word");
    out.Byte(code);
  }
  if (faults) {
    // The decoder reads these as signed bytes, so 128 would come back negative and mean no fault.
    if (options.failMallocCall > 127 || options.failAccessCheckCall > 127) Unencodable("fault");
    out.Byte(static_cast<uint8_t>(options.failMallocCall < 0 ? 0xFF : options.failMallocCall));
    out.Byte(
        static_cast<uint8_t>(options.failAccessCheckCall < 0 ? 0xFF : options.failAccessCheckCall));
  }
  if (unresolved) {
    const uint16_t mask =
        static_cast<uint16_t>(c.unresolvedMask | (c.bindExternals ? 0x8000u : 0u));
    out.Byte(static_cast<uint8_t>(mask));
    out.Byte(static_cast<uint8_t>(mask >> 8));
  }
  if (overrideMask) {
    out.Byte(overrideMask);
    for (int i = 0; i < host::jobArrayCount; ++i) {
      if (!job.lengthOverride[i]) continue;
      // The decoder would reduce such a length to a different one, so it is refused here.
      if (*job.lengthOverride[i] > RealSize(job, i)) Unencodable("length above the real size");
      out.Integer(*job.lengthOverride[i]);
    }
  }

  for (const Point2& vertex : job.vertices) {
    out.Coordinate(vertex.x);
    out.Coordinate(vertex.y);
  }
  for (int32_t index : job.indices) out.Index(index, vertexCount);
  for (const Point2& point : job.controlPoints) {
    out.Coordinate(point.x);
    out.Coordinate(point.y);
  }
  for (const BoneEdge& bone : job.bones) {
    out.Index(bone.start, controlPointCount);
    out.Index(bone.end, controlPointCount);
  }
  for (uint8_t byte : job.auxiliaryData) out.Byte(byte);
  return out.bytes;
}

// Leaves out the solver and the Malloc limit, which the fuzz target sets after decoding. A field
// added to the format must be added here too, or comparing a decoded seed with its source would
// not notice its loss.
bool SameFuzzCase(const FuzzCase& a, const FuzzCase& b) {
  auto samePoints = [](const std::vector<Point2>& x, const std::vector<Point2>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (!SameFloat(x[i].x, y[i].x) || !SameFloat(x[i].y, y[i].y)) return false;
    return true;
  };
  auto sameBones = [](const std::vector<BoneEdge>& x, const std::vector<BoneEdge>& y) {
    if (x.size() != y.size()) return false;
    for (size_t i = 0; i < x.size(); ++i)
      if (x[i].start != y[i].start || x[i].end != y[i].end) return false;
    return true;
  };
  const host::JobInput& p = a.job;
  const host::JobInput& q = b.job;
  return samePoints(p.vertices, q.vertices) && p.indices == q.indices &&
         samePoints(p.controlPoints, q.controlPoints) && sameBones(p.bones, q.bones) &&
         p.auxiliaryData == q.auxiliaryData && p.weightCount == q.weightCount &&
         p.solverOption == q.solverOption && p.samplesPerBone == q.samplesPerBone &&
         p.suppressInternalError == q.suppressInternalError &&
         p.lengthOverride == q.lengthOverride &&
         a.options.versionWordXor == b.options.versionWordXor &&
         a.options.tempVersionWordXor == b.options.tempVersionWordXor &&
         a.options.failAccessCheckCall == b.options.failAccessCheckCall &&
         a.options.failMallocCall == b.options.failMallocCall &&
         a.options.nullForEmptyMalloc == b.options.nullForEmptyMalloc &&
         a.options.roundingMode == b.options.roundingMode && a.unresolvedMask == b.unresolvedMask &&
         a.bindExternals == b.bindExternals && a.solverResult == b.solverResult &&
         a.weightPattern == b.weightPattern;
}

}  // namespace bbw::fuzz
