// The bad-input contract of `bbwjob export`, one row per fault: the tool exits with status 2,
// prints one line that names the file (or the option) and says what is wrong, and writes
// nothing. A row's skeleton (or result file) is the smallest text that shows the fault.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/tests/formats/FormatTestFolder.h"
#include "tools/tests/formats/StripFixture.h"

namespace bbw::tool::test {
namespace {

// A skeleton whose one slot holds `attachment` under the name "strip".
std::string OneSlotSkeleton(const std::string& attachment) {
  return R"({"bones":[{"name":"root"}],"slots":[{"name":"body","bone":"root"}],)"
         R"("skins":[{"name":"default","attachments":{"body":{"strip":)" +
         attachment + "}}}]}";
}

struct BadExport {
  const char* name;
  std::string skeleton;  // written as skeleton.json; empty: none
  std::string result;    // written as result.json instead of the strip's; empty: the strip's
  std::vector<std::string> options;
  std::string message;  // a part of the one line on stderr
};

TEST_F(FormatTest, ExportRefusesBadInputWithOneLineAndWritesNothing) {
  const std::string region = R"({"width":96,"height":24})";
  const std::string badParentResult =
      R"({"sprite":{"path":"strip.png","width":96,"height":24},"vertices":[[0,0],[1,0],[0,1]],)"
      R"("indices":[0,1,2],"outlines":[{"first":0,"count":3,"part":0,"hole":false}],)"
      R"("bones":[{"name":"a","parent":"nobody","start":[0,0],"end":[1,0]}],)"
      R"("weights":[{"bones":[0,0,0,0],"weights":[1,0,0,0]}]})";
  const BadExport rows[] = {
      {"not a skeleton", "[1, 2]", "", {}, "skeleton.json: not a Spine skeleton"},
      {"not JSON", "{\n", "", {}, "skeleton.json:2:1: invalid JSON"},
      {"unknown parent", R"({"bones":[{"name":"a"},{"name":"b","parent":"zz"}]})", "", {},
       "skeleton.json: bones[1].parent: unknown parent \"zz\""},
      {"missing attachment", OneSlotSkeleton(region), "", {"--attachment", "body/none"},
       "skeleton.json: no skin has an attachment \"none\" in a slot \"body\""},
      {"attachment already a mesh",
       OneSlotSkeleton(R"({"type":"mesh","uvs":[],"triangles":[],"vertices":[],"hull":0})"), "",
       {}, "skeleton.json: skins[0].attachments.body.strip: is already a mesh attachment"},
      {"bones of another skeleton", OneSlotSkeleton(region), "", {},
       "skeleton.json: the result's bones are not this skeleton's bones"},
      {"unknown parent in the result", "", badParentResult, {"--format", "gltf"},
       "result.json: bones[0].parent: unknown parent \"nobody\""},
      {"unknown format", "", "", {"--format", "fbx"}, "--format fbx: expected spine, gltf"},
      {"prune out of range", "", "", {"--format", "gltf", "--prune", "1.5"}, "--prune"},
  };
  const SkinnedSprite sprite = StripSprite();
  for (const BadExport& row : rows) {
    SCOPED_TRACE(row.name);
    WriteStripFiles(sprite, folder_, "result");
    if (!row.result.empty()) WriteWholeFile(Path("result.json"), row.result);
    std::string command = std::string(BBW_TOOL_PATH) + " export '" + Path("result.json").string() +
                          "' --out '" + Path("out.file").string() + "'";
    if (!row.skeleton.empty()) {
      WriteWholeFile(Path("skeleton.json"), row.skeleton);
      command += " --skeleton '" + Path("skeleton.json").string() + "'";
    }
    for (const std::string& option : row.options) command += " '" + option + "'";
    command += " >'" + Path("stdout.txt").string() + "' 2>'" + Path("stderr.txt").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = ReadWholeFile(Path("stderr.txt"));
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_FALSE(std::filesystem::exists(Path("out.file")));
    EXPECT_EQ(ReadWholeFile(Path("stdout.txt")), "");
    std::filesystem::remove(Path("skeleton.json"));
  }
  // Nothing else was left behind either: no temporary file of the output.
  for (const auto& entry : std::filesystem::directory_iterator(folder_))
    EXPECT_EQ(entry.path().filename().string().find(".out.file"), std::string::npos)
        << entry.path();
}

// An export onto its skeleton or its result file, or a pose picture onto the result file, is
// refused before anything is read, and the file stays as it was.
TEST_F(FormatTest, OutputsThatWouldReplaceAnInputAreRefused) {
  const SkinnedSprite sprite = StripSprite();
  WriteStripFiles(sprite, folder_, "result");
  const std::string skeleton = OneSlotSkeleton(R"({"width":96,"height":24})");
  WriteWholeFile(Path("skeleton.json"), skeleton);
  const std::string result = ReadWholeFile(Path("result.json"));
  const std::string tool = BBW_TOOL_PATH, r = Path("result.json"), k = Path("skeleton.json");
  const struct {
    std::string arguments;
    std::string message;
  } rows[] = {
      {" export '" + r + "' --skeleton '" + k + "' --out '" + k + "'",
       "--out " + k + ": is the skeleton"},
      {" export '" + r + "' --out '" + r + "'", "--out " + r + ": is the result file"},
      {" pose '" + r + "' --png '" + r + "'", "--png " + r + ": is the result file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.arguments);
    const std::string command = tool + row.arguments + " >/dev/null 2>'" +
                                Path("stderr.txt").string() + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2);
    const std::string err = ReadWholeFile(Path("stderr.txt"));
    EXPECT_NE(err.find(row.message), std::string::npos) << err;
  }
  EXPECT_EQ(ReadWholeFile(Path("skeleton.json")), skeleton);
  EXPECT_EQ(ReadWholeFile(Path("result.json")), result);
}

}  // namespace
}  // namespace bbw::tool::test
