// Writes the format tests' strip sprite (strip.png) and its skin result file (strip.json) into
// the folder given, for the checks that run the formats' real clients.
#include <cstdio>
#include <filesystem>

#include "tools/tests/formats/StripFixture.h"

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::is_directory(argv[1])) {
    std::fprintf(stderr, "usage: bbwjob_strip_fixture FOLDER (an existing folder)\n");
    return 2;
  }
  bbw::tool::test::WriteStripFiles(bbw::tool::test::StripSprite(), argv[1]);
  return 0;
}
