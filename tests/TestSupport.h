// Shared fixtures: a host bound to the built module file, and small helpers for the records.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/Host.h"
#include "tests/TestValues.h"

namespace bbw::test {

using host::HostFunction;
using host::JobInput;
using host::RunOptions;
using host::RunResult;

// A host on the built libbbwjob.so whose solver writes nothing and returns `code`, unless a run
// brings its own.
inline std::unique_ptr<host::Host> BoundHost(int32_t code = 0) {
  host::HostOptions options;
  options.modulePath = BBW_MODULE_PATH;
  options.solver = [code](const host::SolverArguments&) { return code; };
  auto bound = std::make_unique<host::Host>(std::move(options));
  bound->Bind();
  return bound;
}

inline bool SameBits(float a, float b) { return std::memcmp(&a, &b, sizeof(float)) == 0; }

inline bool SameBits(const Point2& a, const Point2& b) {
  return std::memcmp(&a, &b, sizeof(Point2)) == 0;
}

inline bool AllDefault(const std::vector<BoneWeightRecord>& weights) {
  for (const BoneWeightRecord& record : weights)
    if (!host::IsDefaultRecord(record)) return false;
  return true;
}

// Whether every record still holds the 0x5A bytes the host filled the output with.
inline bool WeightsUntouched(const std::vector<BoneWeightRecord>& weights) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(weights.data());
  for (size_t i = 0; i < weights.size() * sizeof(BoneWeightRecord); ++i)
    if (bytes[i] != 0x5A) return false;
  return !weights.empty();
}

// The fixed sentences of the two failure messages, before the number.
inline const std::string meshInputFailureSentence =
    "Weight generation failure due to unexpected mesh input. Re-generate the mesh with a "
    "different Outline Detail value to resolve the issue. Error Code: ";
inline const std::string internalErrorSentence = "Internal weight generation error. Error Code: ";

inline int CountCalls(const RunResult& result, HostFunction function) {
  int count = 0;
  for (HostFunction called : result.trace) count += called == function;
  return count;
}

// Triangle corner triples of a flat index list, for readable comparisons.
inline std::vector<std::vector<int32_t>> Triples(const std::vector<int32_t>& indices) {
  std::vector<std::vector<int32_t>> triples;
  for (size_t i = 0; i + 2 < indices.size(); i += 3)
    triples.push_back({indices[i], indices[i + 1], indices[i + 2]});
  return triples;
}

// The square of the worked examples: (0,0), (4,0), (4,4), (0,4), triangles (0,1,2), (0,2,3).
inline JobInput SquareJob() {
  JobInput job;
  job.vertices = {{0, 0}, {4, 0}, {4, 4}, {0, 4}};
  job.indices = {0, 1, 2, 0, 2, 3};
  job.samplesPerBone = 1;
  return job;
}

}  // namespace bbw::test
