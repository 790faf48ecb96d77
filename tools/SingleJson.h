// JSON output in single precision: values whose numbers print with the digits that single
// precision needs and no more (0.1, not 0.10000000149011612), and long arrays wrapped a few
// entries to a line, so that large files stay easy to read and to compare.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "module/Records.h"

namespace bbw::tool {

using SingleJson = nlohmann::basic_json<std::map, std::vector, std::string, bool, std::int64_t,
                                        std::uint64_t, float>;

inline SingleJson PointJson(const Point2& p) { return SingleJson::array({p.x, p.y}); }

// `items` as a JSON array indented as a field of the top-level object, `perLine` to a line.
inline std::string WrappedArray(const std::vector<SingleJson>& items, size_t perLine) {
  if (items.empty()) return "[]";
  std::string text = "[\n    ";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += i % perLine == 0 ? ",\n    " : ", ";
    text += items[i].dump();
  }
  return text + "\n  ]";
}

}  // namespace bbw::tool
