#include "tools/WeightsFile.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <vector>

#include "tools/OutputFiles.h"

namespace bbw::tool {

namespace {

// A JSON value whose numbers are single precision, so that a weight is printed with the digits
// that single precision needs and no more (0.1, not 0.10000000149011612).
using SingleJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                        std::uint64_t, float>;

}  // namespace

bool WriteWeightsFile(const std::string& path, const BoneWeightRecord* weights, int32_t weightCount,
                      std::string& error) {
  return WriteStreamFile(path, [&](std::ostream& file) {
    // One record per line keeps large files readable and easy to compare.
    file << "{\n  \"weights\": [";
    for (int32_t r = 0; r < weightCount; ++r) {
      const BoneWeightRecord& record = weights[r];
      SingleJson entry = SingleJson::object();
      entry["bones"] = {record.boneIndex[0], record.boneIndex[1], record.boneIndex[2],
                        record.boneIndex[3]};
      entry["weights"] = {record.weight[0], record.weight[1], record.weight[2], record.weight[3]};
      file << (r == 0 ? "\n    " : ",\n    ") << entry.dump();
    }
    file << (weightCount > 0 ? "\n  ]\n}\n" : "]\n}\n");
    return true;
  }, error);
}

}  // namespace bbw::tool
