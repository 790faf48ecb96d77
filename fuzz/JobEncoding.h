// The byte format of a fuzzing input: how the fuzzer reads a whole job, with the host's run
// options, out of arbitrary bytes, and how the seed generator writes one.
//
// Fields are read in this order; bytes past the end read as 0, so every input decodes.
//   control: bits 0-1 rounding direction (to nearest, downward, upward, toward zero); bit 2
//     Malloc returns null for size 0; bit 3 weight count given; bit 4 stale handles; bit 5
//     faults; bit 6 unresolved names; bit 7 length overrides.
//   The element counts of vertices (a byte), indices (11 bits of two bytes, low byte first),
//   control points, bones and solver data (a byte each).
//   samplesPerBone, solverOption, suppressInternalError and the solver's result code: integer
//   codes. The solver's weight pattern: a byte. [bit 3] the weight count: the vertex count plus a
//   signed byte. [bit 4] eight stale-handle bytes, the seven job arrays in record order, then
//   temporary memory. [bit 5] the failing Malloc call, then the failing access-check call: signed
//   bytes, negative
//     for none.
//   [bit 6] 16 bits, low byte first: bit i leaves resolver name i unresolved (slot order); bit 15
//     binds through pelko.initialize.externals.
//   [bit 7] a byte whose bit i gives job array i a length override, then an integer code for each
//     set bit. A length above the array's real size is brought into range (the module trusts the
//     host's lengths); negative lengths stay.
//   The vertices (two coordinate codes each), the indices (index codes against the vertex count),
//   the control points, the bones (index codes against the control point count), the solver data.
//
// Codes, one byte each, with a raw little-endian value in the next four bytes after 0xFF:
//   coordinate: below 0xE0, (code - 112) / 2; else one of specialCoordinates (NaNs, infinities,
//     the extremes, denormals, tiny and huge values, values near 2^23).
//   index against a count n: below 0xF0, code mod n (0 when n is 0); else -1, n, n + 1, -2,
//     INT32_MIN, INT32_MAX, n + 1000, ... (specialIndexOffsets).
//   integer: below 0xE0, code - 32; else one of specialIntegers (limits, powers of two, values
//     whose products overflow 32 bits).
#pragma once

#include <cstdint>
#include <vector>

#include "host/Host.h"

namespace bbw::fuzz {

// One fuzzing case: the job and everything about the host that the input chooses.
struct FuzzCase {
  host::JobInput job;
  // Rounding direction, stale handles, faults and nullForEmptyMalloc; no solver, default limit.
  host::RunOptions options;
  uint16_t unresolvedMask = 0;  // bit i: resolver name i (slot order) left unresolved
  bool bindExternals = false;
  int32_t solverResult = 0;
  uint8_t weightPattern = 0;
};

constexpr int roundingModes[4] = {FE_TONEAREST, FE_DOWNWARD, FE_UPWARD, FE_TOWARDZERO};

FuzzCase DecodeFuzzCase(const uint8_t* data, size_t size);

// The bytes that decode into `fuzzCase`. Every value must be one the format can express (an
// index outside its array only as one of the special codes or raw, counts up to 255 (indices up
// to 2047), a weight
// count within 127 of the vertex count, stale words made of the bits the format knows); the seed
// generator checks each file by decoding it again.
std::vector<uint8_t> EncodeFuzzCase(const FuzzCase& fuzzCase);

// Whether two cases are the same, bit for bit in every float.
bool SameFuzzCase(const FuzzCase& a, const FuzzCase& b);

}  // namespace bbw::fuzz
