// libFuzzer target on the tool's job-file reader (tools/JobFile.h over tools/JsonInput.h).
//
// Each input is the text of a job file. The reader must never crash, hang or grow without bound,
// and its answer must agree with what it promises:
//   - accepted: the text is JSON that nlohmann's own parser reads as an object, without a NUL
//     byte, and the job's index list holds whole triangles;
//   - refused: one line that starts with the file's name, with quoted input cut short, so that
//     a message never grows with the input.
// A violation prints the condition and traps.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/JobFile.h"

namespace {

void Require(bool condition, const char* what, const std::string& detail) {
  if (condition) return;
  std::fprintf(stderr, "job-file reader: %s: %s\n", what, detail.c_str());
  __builtin_trap();
}

// Positions, field names and two quoted pieces of input at most fit in this many bytes.
constexpr size_t messageLimit = 600;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  bbw::host::JobInput job;
  std::string error;
  if (bbw::tool::ParseJobText(text, "job.json", job, error)) {
    Require(text.find('\0') == std::string::npos, "accepted a NUL byte", error);
    const nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    Require(!document.is_discarded() && document.is_object(), "accepted what is not an object",
            text.substr(0, 200));
    Require(job.indices.size() % 3 == 0, "accepted a partial triangle", text.substr(0, 200));
    Require(document["vertices"].size() == job.vertices.size(), "lost vertices",
            text.substr(0, 200));
    return 0;
  }
  Require(error.rfind("job.json", 0) == 0, "message without the file's name", error);
  Require(error.find('\n') == std::string::npos, "message of more than one line", error);
  Require(error.size() <= messageLimit, "message that grows with the input", error);
  return 0;
}
