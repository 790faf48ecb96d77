// Writing the output records as JSON: one object per record, in vertex order.
//
//   {
//     "weights": [
//       {"bones": [b0, b1, b2, b3], "weights": [w0, w1, w2, w3]},
//       ...
//     ]
//   }
//
// The four slots are written as the module left them, unused ones included; a weight is written
// in the shortest form that reads back to the same single-precision value, and a weight that is
// not finite (which JSON cannot hold) as null.
#pragma once

#include <string>

#include "module/Records.h"

namespace bbw::tool {

// Writes `weightCount` records to `path`. Returns false with `error` naming the file when it
// cannot be written.
bool WriteWeightsFile(const std::string& path, const BoneWeightRecord* weights, int32_t weightCount,
                      std::string& error);

}  // namespace bbw::tool
