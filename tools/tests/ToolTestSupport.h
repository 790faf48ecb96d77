// Running the built bbwjob in a child process for the end-to-end tests: a folder of its own per
// test, the exit status and both output streams of each run, and the files the tests read back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "tools/tests/TestFolder.h"

extern char** environ;

namespace bbw::tool::test {

namespace fs = std::filesystem;
using nlohmann::json;

struct ToolRun {
  int status = -1;  // the exit status, or 128 + the signal that ended the tool
  std::string out;
  std::string err;
};

inline std::string ReadFile(const fs::path& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream file(path, std::ios::binary);
  file << text;
}

inline json ReadJson(const fs::path& path) { return json::parse(ReadFile(path)); }

// A folder of its own for each test, and runs of the tool in it.
class ToolTest : public TestFolder {
 protected:
  // Runs the tool with `arguments`, its stdout and stderr going to files of the test folder and
  // its stdin coming from `input`.
  ToolRun Run(const std::vector<std::string>& arguments,
              const std::string& input = "/dev/null") const {
    const fs::path outPath = Path("stdout.txt");
    const fs::path errPath = Path("stderr.txt");
    std::vector<std::string> all = {BBW_TOOL_PATH};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : all) argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    pid_t child = 0;
    ToolRun run;
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
      return run;
    }
    int status = 0;
    waitpid(child, &status, 0);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = ReadFile(outPath);
    run.err = ReadFile(errPath);
    return run;
  }
};

inline std::string Example(const std::string& name) {
  return std::string(BBW_EXAMPLES_DIR) + "/" + name;
}

// Width and height from a PNG file's header: the signature, then the IHDR chunk.
inline bool PngSize(const fs::path& path, uint32_t& width, uint32_t& height) {
  const std::string data = ReadFile(path);
  if (data.size() < 24 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 ||
      data.compare(12, 4, "IHDR") != 0)
    return false;
  auto bigEndian = [&](size_t at) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<uint8_t>(data[at + i]);
    return value;
  };
  width = bigEndian(16);
  height = bigEndian(20);
  return true;
}

// Checks the records of a weights file against the job: one per vertex, four slots each, weights
// in [0, 1] summing to 1, bone indices of the job's bones.
inline void ExpectUsableWeights(const json& weights, const json& job) {
  ASSERT_TRUE(weights.contains("weights"));
  const json& records = weights["weights"];
  ASSERT_EQ(records.size(), job["vertices"].size());
  const int64_t boneCount = static_cast<int64_t>(job["bones"].size());
  for (size_t v = 0; v < records.size(); ++v) {
    const json& record = records[v];
    ASSERT_EQ(record["weights"].size(), 4u) << "vertex " << v;
    ASSERT_EQ(record["bones"].size(), 4u) << "vertex " << v;
    double sum = 0.0;
    for (int k = 0; k < 4; ++k) {
      ASSERT_TRUE(record["weights"][k].is_number()) << "vertex " << v << " slot " << k;
      const double weight = record["weights"][k].get<double>();
      EXPECT_GE(weight, 0.0) << "vertex " << v << " slot " << k;
      EXPECT_LE(weight, 1.0) << "vertex " << v << " slot " << k;
      sum += weight;
      const int64_t bone = record["bones"][k].get<int64_t>();
      EXPECT_GE(bone, 0) << "vertex " << v << " slot " << k;
      EXPECT_LT(bone, std::max<int64_t>(boneCount, 1)) << "vertex " << v << " slot " << k;
    }
    EXPECT_NEAR(sum, 1.0, 1e-4) << "vertex " << v;
  }
}

}  // namespace bbw::tool::test
