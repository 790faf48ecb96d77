// End-to-end tests of the bbwjob tool: each test runs the built program in a child process, on an
// example of examples/ or on a small job file of its own, and checks the exit status, the lines
// on stderr and the files written. The tool finds the module and the solver in ../lib of the
// build tree, as a user's run would.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "tools/tests/ToolTestSupport.h"

namespace bbw::tool::test {
namespace {

// Compares the tool's exit status and messages with exact expectations, mostly in tables. A case
// holds a job text or arguments, and its loop writes the job into the test's folder, calls Run and
// checks what came back. Expected messages say job.json or bad.json, which the loops replace with
// the real path at line starts. In these tests status 1 stands for an abort of the module, 2 for a
// refusal or a failed write by the tool, and 3 for a solver result other than 0. Pictures are
// judged by size, by the kinds of SVG element and by sampled colours.
const std::string meshInputFailure =
    "log: Weight generation failure due to unexpected mesh input. Re-generate the mesh with a "
    "different Outline Detail value to resolve the issue. Error Code: ";
// After the module's abort or log, the tool adds what in the job caused it.
const std::string outlineAdvice =
    "job.json: the Outline Detail that the log mentions is a setting of the editor that traced "
    "the mesh; bbwjob has none: change the mesh or the bones in the job file\n";
// The placeholders in braces are literal text of the expected output. The index at fault therefore
// has to come from the line that the tool adds.
const std::string indexAbort =
    "aborted: System.IndexOutOfRangeException: Index {0} is out of range of '{1}' Length.\n";

// The build tree's library folder, where the tool finds the module and the solver.
fs::path LibraryFolder() {
  // Two steps up from the program and into lib: /b/bin/bbwjob gives /b/lib. The path is resolved
  // through links, and the call throws if the folder does not exist.
  return fs::canonical(fs::path(BBW_TOOL_PATH).parent_path().parent_path() / "lib");
}

// The size that the root element of an SVG file states, in pixels.
bool SvgSize(const fs::path& path, int& width, int& height) {
  const std::string text = ReadFile(path);
  std::smatch match;
  // The part before `width` cannot cross a closing bracket, so both sizes come from one svg tag.
  // The height must follow the width directly, each a whole number with the unit px; otherwise the
  // function returns false and leaves the two results as they were.
  if (!std::regex_search(text, match, std::regex(R"(<svg[^>]*width="(\d+)px" height="(\d+)px")")))
    return false;
  width = std::stoi(match[1]);
  height = std::stoi(match[2]);
  return true;
}

double SegmentDistance(const json& p, const json& a, const json& b) {
  const double px = p[0], py = p[1], ax = a[0], ay = a[1], bx = b[0], by = b[1];
  const double vx = bx - ax, vy = by - ay;
  // The position of the nearest point along the line, 0 at a and 1 at b. For a = (0, 0) and b =
  // (10, 0), the point (5, 3) gives 0.5 and a distance of 3.
  double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
  // Clamping keeps the nearest point on the segment: (13, 4) gives 1.3, which becomes 1, and the
  // distance to b is 5.
  t = std::min(1.0, std::max(0.0, t));
  return std::hypot(px - ax - vx * t, py - ay - vy * t);
}

// The bone with the largest weight in a record.
int64_t LeadingBone(const json& record) {
  // Finds the slot first and then returns the bone named in it. Weights 0.2, 0.5, 0.2, 0.1 with
  // bones 2, 0, 1, 3 lead to slot 1 and bone 0; on equal weights the earlier slot wins.
  int lead = 0;
  for (int k = 1; k < 4; ++k)
    if (record["weights"][k].get<double>() > record["weights"][lead].get<double>()) lead = k;
  return record["bones"][lead].get<int64_t>();
}

// The weights are plainly right where they are easiest to judge: each bone leads at the mesh
// vertices that lie closer to it than to any other bone by a clear margin.
void ExpectBonesLeadNearThemselves(const json& weights, const json& job) {
  const json& records = weights["weights"];
  const json& bones = job["bones"];
  const json& points = job["controlPoints"];
  int checked = 0;
  for (size_t v = 0; v < records.size(); ++v) {
    const json& vertex = job["vertices"][v];
    size_t nearest = 0;
    // With a single bone the second distance stays infinite.
    double nearestDistance = INFINITY, secondDistance = INFINITY;
    for (size_t b = 0; b < bones.size(); ++b) {
      const double d =
          SegmentDistance(vertex, points[bones[b][0].get<int>()], points[bones[b][1].get<int>()]);
      if (d < nearestDistance) {
        // The old nearest distance moves to second place before it is overwritten; in the other
        // order both would hold the new value.
        secondDistance = nearestDistance;
        nearestDistance = d;
        nearest = b;
      } else if (d < secondDistance) {
        secondDistance = d;
      }
    }
    // Skips vertices where the choice is not plain. A vertex 2 pixels from its nearest bone counts
    // only if the next bone is at least 3 * 2 + 8 = 14 pixels away, and one on a bone only if the
    // next is 8 away.
    if (bones.size() > 1 && secondDistance < 3.0 * nearestDistance + 8.0) continue;
    ++checked;
    EXPECT_EQ(LeadingBone(records[v]), static_cast<int64_t>(nearest))
        << "vertex " << v << " at (" << vertex[0] << ", " << vertex[1] << ")";
  }
  // Guards against a margin or a job that leaves next to nothing to judge, in which case the loop
  // would pass without having checked anything.
  EXPECT_GT(checked, 10);
}

// Joins the tool's fixture with a string parameter, so a test body can use Run and Path and gets
// the example's file name from GetParam.
class ExampleTest : public ToolTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExampleTest, WritesUsableWeightsAndPictures) {
  const std::string example = Example(GetParam());
  const ToolRun run = Run({"run", example, "--out", Path("w.json"), "--png", Path("p.png"), "--svg",
                           Path("p.svg"), "--size", "320x240"});
  // Stops here on failure, since the files read below would not exist.
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // nothing logged
  EXPECT_NE(run.out.find("wrote " + Path("w.json").string() + "\n"), std::string::npos) << run.out;

  const json job = ReadJson(example);
  // The records are judged twice: by the shared check of their form, and by whether the bones lead
  // where they clearly should.
  const json weights = ReadJson(Path("w.json"));
  ExpectUsableWeights(weights, job);
  ExpectBonesLeadNearThemselves(weights, job);

  uint32_t pngWidth = 0, pngHeight = 0;
  ASSERT_TRUE(PngSize(Path("p.png"), pngWidth, pngHeight));
  EXPECT_EQ(pngWidth, 320u);
  EXPECT_EQ(pngHeight, 240u);
  int svgWidth = 0, svgHeight = 0;
  // The SVG must state the same size that --size gave to the PNG, as one option serves both
  // pictures.
  ASSERT_TRUE(SvgSize(Path("p.svg"), svgWidth, svgHeight));
  EXPECT_EQ(svgWidth, 320);
  EXPECT_EQ(svgHeight, 240);
  const std::string svg = ReadFile(Path("p.svg"));
  EXPECT_NE(svg.find("<image"), std::string::npos);  // the shading
  EXPECT_NE(svg.find("<path"), std::string::npos);   // edges, bones and text as vectors
}

INSTANTIATE_TEST_SUITE_P(Examples, ExampleTest,
                         ::testing::Values("figure.json", "strip.json", "hole.json"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // Test names may not contain a dot, so "figure.json" becomes "figure".
                           return name.substr(0, name.find('.'));
                         });

TEST_F(ToolTest, MeshFailureExampleLogsTheSolverCodeAndKeepsDefaultRecords) {
  const std::string example = Example("mesh-failure.json");
  const ToolRun run = Run({"run", example, "--out", Path("w.json"), "--png", Path("p.png")});
  EXPECT_EQ(run.status, 3);
  // Three lines in a fixed order: the module's log with code 1, the tool's explanation, and the
  // general advice. The advice constant starts with job.json, which is cut off here so that the
  // example's own path can take its place.
  EXPECT_EQ(run.err, meshInputFailure + "1\n" + example +
                         ": all 10 triangles of the job have a doubled area below 0.5 square "
                         "pixels, so the module dropped them all; check that the vertices are in "
                         "pixels and that each triangle's corners are not on one line\n" +
                         example + outlineAdvice.substr(std::string("job.json").size()));
  // The weights are written in spite of the status, with one record per vertex.
  const json weights = ReadJson(Path("w.json"));
  const json job = ReadJson(example);
  ASSERT_EQ(weights["weights"].size(), job["vertices"].size());
  for (const json& record : weights["weights"]) {
    // The default record puts the whole weight on bone 0 and leaves the other three slots empty.
    EXPECT_EQ(record["weights"], json({1.0, 0.0, 0.0, 0.0}));
    EXPECT_EQ(record["bones"], json({0, 0, 0, 0}));
  }
  uint32_t width = 0, height = 0;
  ASSERT_TRUE(PngSize(Path("p.png"), width, height));
  EXPECT_EQ(width, 800u);  // the default size
  EXPECT_EQ(height, 800u);
}

// A 40 by 40 square of two triangles with one bone across it, and variants of it.
std::string SquareJob(const std::string& indices = "[0, 1, 2, 0, 2, 3]",
                      const std::string& controlPoints = "[[10, 20], [30, 20]]",
                      const std::string& bones = "[[0, 1]]", const std::string& more = "") {
  // The arguments are pasted in as JSON text without any check, which lets the tables below put
  // wrong values in any field. `more` follows the bones directly, so it has to begin with a comma.
  return R"({"vertices": [[0, 0], [40, 0], [40, 40], [0, 40]], "indices": )" + indices +
         R"(, "controlPoints": )" + controlPoints + R"(, "bones": )" + bones + more + "}";
}

// One job with the complete answer expected for it. Stderr is compared as a whole, so an extra
// warning fails the case as much as a missing one.
struct RunCase {
  const char* name;
  std::string job;
  std::vector<std::string> arguments;  // besides the job file and --out
  int status;
  std::string err;  // the whole of stderr, "job.json" standing for the job file's path
  // Can be true with a status other than 0: when the solver reports a failure, the fallback
  // records are still written.
  bool weightsWritten;
};

// What the module does with jobs whose form is right: the tool passes every value on, shows the
// module's abort or log, and says in the job's terms what caused it.
TEST_F(ToolTest, PassesJobsOnAndExplainsTheModulesAnswer) {
  const std::string square = "[0, 1, 2, 0, 2, 3]", points = "[[10, 20], [30, 20]]";
  // Both bones lie on the same two control points in opposite directions, which doubles the number
  // of samples without changing the rest of the job.
  const std::string twoBones = "[[0, 1], [1, 0]]";
  // The working mesh counts vertices, control points and samples: 4 + 2 + 2 * 2000000 = 4000006,
  // and 4 + 2 + 10 = 16 for the plain square. With the limit raised, the same kind of job reaches
  // the module and aborts there. 4294967294 samples no longer fit a signed 32-bit count, and
  // 200000000 samples at 8 bytes each ask for 1600000000 bytes. Near 2000040 neighbouring
  // single-precision numbers are 0.125 apart, hence that warning.
  const RunCase cases[] = {
      {"plain square", SquareJob(), {}, 0, "", true},
      {"vertex index beyond the vertices", SquareJob("[0, 1, 2, 0, 2, 7]"), {}, 1,
       indexAbort + "job.json: indices[5] = 7, but the mesh has 4 vertices (0 to 3)\n", false},
      {"negative vertex index", SquareJob("[0, 1, 2, 0, -1, 3]"), {}, 1,
       indexAbort + "job.json: indices[4] = -1, but the mesh has 4 vertices (0 to 3)\n", false},
      {"vertex index at the 32-bit limit", SquareJob("[0, 1, 2, 0, 2, 2147483647]"), {}, 1,
       indexAbort + "job.json: indices[5] = 2147483647, but the mesh has 4 vertices (0 to 3)\n",
       false},
      {"control point index beyond the control points", SquareJob(square, points, "[[0, 5]]"), {},
       1, indexAbort + "job.json: bones[0][1] = 5, but the job has 2 control points (0 to 1)\n",
       false},
      {"no samples per bone", SquareJob(square, points, "[[0, 1]]", R"(, "samplesPerBone": 0)"),
       {}, 1,
       "aborted: errorId: Assert failed\njob.json: samplesPerBone must be at least 1 (it is 0)\n",
       false},
      {"negative samples per bone",
       SquareJob(square, points, "[[0, 1]]", R"(, "samplesPerBone": -1)"), {}, 1,
       "aborted: System.ArgumentOutOfRangeException: length\n"
       "job.json: samplesPerBone must be at least 1 (it is -1)\n",
       false},
      {"samples per bone above the working-mesh limit",
       SquareJob(square, points, twoBones, R"(, "samplesPerBone": 2000000)"), {}, 2,
       "job.json: the working mesh can have 4000006 vertices, more than the limit of 3000000 "
       "(--max-working-vertices raises it): samplesPerBone 2000000 x 2 bones = 4000000 bone "
       "samples; lower samplesPerBone\n",
       false},
      {"mesh above a lowered limit", SquareJob(), {"--max-working-vertices", "10"}, 2,
       "job.json: the working mesh can have 16 vertices, more than the limit of 10 "
       "(--max-working-vertices raises it): samplesPerBone 10 x 1 bones = 10 bone samples; "
       "lower samplesPerBone\n",
       false},
      {"samples per bone beyond any container",
       SquareJob(square, points, twoBones, R"(, "samplesPerBone": 2147483647)"),
       {"--max-working-vertices", "9000000000"}, 1,
       "aborted: System.ArgumentOutOfRangeException: length\n"
       "job.json: samplesPerBone 2147483647 x 2 bones = 4294967294 bone samples, more than the "
       "module can count (2147483647); lower samplesPerBone\n",
       false},
      {"job beyond the host's memory",
       SquareJob(square, points, twoBones, R"(, "samplesPerBone": 100000000)"),
       {"--max-working-vertices", "9000000000"}, 1,
       "aborted: System.ArgumentNullException: destination\n"
       "job.json: the job needs more memory than the host allows (1600000000 bytes asked, limit "
       "1073741824) for the bone samples: samplesPerBone 100000000 x 2 bones = 200000000 bone "
       "samples; lower samplesPerBone\n",
       false},
      {"bone outside the mesh", SquareJob(square, "[[100, 20], [140, 20]]"), {}, 3,
       meshInputFailure + "2\n" +
           "job.json: no bone lies over the mesh: none of the bones' samples and control points "
           "falls inside a triangle, so the solver has no vertex to fix a bone's weight at; move "
           "the bones over the mesh\n" +
           outlineAdvice,
       true},
      {"mesh far from the origin",
       R"({"vertices": [[2000000, 0], [2000040, 0], [2000040, 40], [2000000, 40]], )"
       R"("indices": [0, 1, 2, 0, 2, 3], "controlPoints": [[2000010, 20], [2000030, 20]], )"
       R"("bones": [[0, 1]]})",
       {}, 0,
       "job.json: warning: coordinates reach 2000040 px from the origin, where single precision "
       "keeps only 0.125 px; move the mesh and the control points near the origin\n",
       true},
      {"fewer than three vertices",
       R"({"vertices": [[0, 0], [1, 0]], "indices": [], "controlPoints": [], "bones": []})", {}, 0,
       "", true},
  };
  const std::string path = Path("job.json").string();
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.job);
    // Removes the file of the case before, so that its presence afterwards tells about this run
    // alone.
    fs::remove(Path("w.json"));
    std::vector<std::string> arguments = {"run", path, "--out", Path("w.json")};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, c.status) << run.err;
    // Replaces job.json only at the start of the text or of a line, since one answer can have
    // several lines that name the file. The group puts back the line break it matched.
    EXPECT_EQ(run.err, std::regex_replace(c.err, std::regex("(^|\n)job\\.json"), "$1" + path));
    EXPECT_EQ(fs::exists(Path("w.json")), c.weightsWritten);
    // After a status of 3 the file holds fallback records, which are not held to the check for
    // usable weights.
    if (c.weightsWritten && c.status == 0)
      ExpectUsableWeights(ReadJson(Path("w.json")), json::parse(c.job));
  }
}

// A result code to provoke, and what the tool must say about it with the module's log switched on
// or off.
struct ResultCodeCase {
  int32_t code;
  int32_t suppressInternalError;
  std::string err;  // "job.json" standing for the job file's path
};

// Every result code but 0 ends the run with status 3 and a line that says so, also the ones
// the module does not log.
TEST_F(ToolTest, EverySolverFailureIsReported) {
  // The module's own line for code 3, expected only when the job does not suppress it.
  const std::string internal =
      "log: Internal weight generation error. Error Code: 3\n";
  // Covers a known code with and without its log line, then one unknown code above the known ones
  // and one below zero.
  const ResultCodeCase cases[] = {
      {3, 0,
       "job.json: the solver's algebra failed (a factorisation that did not succeed, values that "
       "are not finite, or too little memory); try fewer samplesPerBone or a mesh without very "
       "thin triangles\n"},
      {3, 1,
       "job.json: the solver failed (result code 3, its algebra failed), which the job's "
       "suppressInternalError keeps out of the log; every record is the fallback record\n"},
      {7, 0,
       "job.json: the solver returned result code 7, which the module does not know, so its "
       "records may not be usable\n"},
      {-1, 0,
       "job.json: the solver returned result code -1, which the module does not know, so its "
       "records may not be usable\n"},
  };
  const std::string path = Path("job.json").string();
  for (const ResultCodeCase& c : cases) {
    SCOPED_TRACE(c.code);
    // The solver option carries the wanted result code: the solver named below answers with it, so
    // a failure can be provoked without a job that really causes one.
    WriteFile(path, SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                              ", \"solverOption\": " + std::to_string(c.code) +
                                  ", \"suppressInternalError\": " +
                                  std::to_string(c.suppressInternalError)));
    const ToolRun run = Run({"run", path, "--solver", BBW_RESULT_CODE_SOLVER});
    EXPECT_EQ(run.status, 3);
    // The module logs only code 3 among these cases. For the others the tool's line is all that
    // tells the user about the failure.
    const std::string logged = c.code == 3 && c.suppressInternalError == 0 ? internal : "";
    EXPECT_EQ(run.err, logged + std::regex_replace(c.err, std::regex("^job\\.json"), path));
  }
}

// --progress shows the stages with the time since the start, also when stderr is a file; without
// it a run whose stderr is not a terminal shows none (every other test checks its whole stderr).
TEST_F(ToolTest, ProgressShowsTheStages) {
  ToolRun run = Run({"run", Example("strip.json"), "--progress", "--out", Path("w.json")});
  ASSERT_EQ(run.status, 0) << run.err;
  std::vector<std::string> stages;
  std::istringstream lines(run.err);
  // The stage name is matched as briefly as possible, so that a count after it goes to the
  // optional group. "active-set step 3" gives the name "active-set step", and a form such as "2 of
  // 5" is taken off in the same way.
  const std::regex form(R"(bbwjob: +\d+\.\d s ([a-z -]+?)( \d+( of \d+)?)?)");
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(line, match, form)) << line;
    // A stage that reports several times in a row is kept once, so the number of solver steps does
    // not affect the comparison.
    if (stages.empty() || stages.back() != match[1]) stages.push_back(match[1]);
  }
  // The order is part of the check, and a stage that came back after another one would appear
  // twice and fail.
  const std::vector<std::string> expected = {"reading",     "preparing", "assembling",
                                             "factorising", "solving",   "active-set step",
                                             "writing",     "done"};
  EXPECT_EQ(stages, expected) << run.err;

  // The two options contradict each other, and the tool has to say so instead of picking one.
  run = Run({"run", Example("strip.json"), "--progress", "--quiet"});
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("--quiet excludes --progress"), std::string::npos) << run.err;
}

// One faulty file and the single message it must produce; the loop adds the final line break.
struct BadFileCase {
  const char* name;
  std::string text;
  std::string err;  // the whole of stderr, "bad.json" standing for the file's path
};

// Goes from text that is no JSON at all to values of the wrong kind inside a well-formed job. In
// each case the tool must stop before it prints a result or writes a file.
TEST_F(ToolTest, BadJobFilesGetOneMessageAndNoRun) {
  // Syntax errors name line and column, errors of form name the field. A number is reported at its
  // last character: 1e400 fills columns 16 to 20, and the long one, a 1 with 500 zeros, ends at
  // 516. Long keys and numbers are quoted up to 40 characters, followed by their full size. 1e400
  // exceeds double precision, while 1e39 fits there but not in single precision. The text with the
  // NUL byte is given its length of 8, because without it the string would end at that byte.
  const BadFileCase cases[] = {
      {"empty file", "",
       "bad.json:1:1: invalid JSON: syntax error while parsing value - "
       "unexpected end of input; expected '[', '{', or a literal"},
      {"syntax error on a later line", "{\"vertices\": [[0, 0],\n  [1 1]]}",
       "bad.json:2:6: invalid JSON: syntax error while parsing array - unexpected number "
       "literal; expected ']'"},
      {"number beyond double precision", "{\"vertices\": [[1e400, 0]]}",
       "bad.json:1:20: invalid JSON: number overflow parsing '1e400'"},
      {"not an object", "[1, 2]",
       "bad.json: expected a JSON object with the job's fields, got an array"},
      {"missing field", R"({"vertices": [], "indices": [], "controlPoints": []})",
       "bad.json: bones: missing field"},
      {"misspelt field",
       SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                 R"(, "samplesPerbone": 4)"),
       "bad.json: samplesPerbone: unknown field (the fields are vertices, indices, controlPoints, "
       "bones, samplesPerBone, solverOption, suppressInternalError, uvs)"},
      {"vertices of the wrong type",
       R"({"vertices": "square", "indices": [], "controlPoints": [], "bones": []})",
       "bad.json: vertices: expected an array of [x, y] pairs, got a string"},
      {"vertex of three numbers",
       R"({"vertices": [[0, 0], [1, 2, 3]], "indices": [], "controlPoints": [], "bones": []})",
       "bad.json: vertices[1]: expected an [x, y] pair, got an array of 3"},
      {"coordinate of the wrong type",
       R"({"vertices": [[0, 0], [1, 0], [1, 1], [0, "1"]], )"
       R"("indices": [], "controlPoints": [], "bones": []})",
       "bad.json: vertices[3][1]: expected a number, got a string"},
      {"coordinate beyond single precision",
       R"({"vertices": [[1e39, 0]], "indices": [], "controlPoints": [], "bones": []})",
       "bad.json: vertices[0][0]: expected a finite number in single precision, got 1e+39"},
      {"null control point coordinate", SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, null], [30, 20]]"),
       "bad.json: controlPoints[0][1]: expected a number, got null"},
      {"fractional index", SquareJob("[0, 1, 1.5, 0, 2, 3]"),
       "bad.json: indices[2]: expected an integer, got 1.5"},
      {"index beyond 32 bits", SquareJob("[3000000000, 1, 2, 0, 2, 3]"),
       "bad.json: indices[0]: expected a 32-bit signed integer, got 3000000000"},
      {"index below 32 bits", SquareJob("[0, 1, 2, 0, 2, -2147483649]"),
       "bad.json: indices[5]: expected a 32-bit signed integer, got -2147483649"},
      {"incomplete triangle", SquareJob("[0, 1, 2, 0]"),
       "bad.json: indices: 4 entries, expected a multiple of 3 (three per triangle)"},
      {"bone with one index", SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0]]"),
       "bad.json: bones[0]: expected a [start, end] pair of control point indices, got an array of "
       "1"},
      {"bone index of the wrong type",
       SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", R"([[0, 1], [0, "1"]])"),
       "bad.json: bones[1][1]: expected an integer, got a string"},
      {"samples per bone as text",
       SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                 R"(, "samplesPerBone": "8")"),
       "bad.json: samplesPerBone: expected an integer, got a string"},
      {"fractional solver option",
       SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                 R"(, "solverOption": 2.5)"),
       "bad.json: solverOption: expected an integer, got 2.5"},
      {"NUL byte after a whole job",
       std::string(R"({"vertices": [], "indices": [], "controlPoints": [], "bones": []})") +
           std::string("\0garbage", 8),
       "bad.json:1:66: invalid JSON: a NUL byte"},
      {"data after the object",
       R"({"vertices": [], "indices": [], "controlPoints": [], "bones": []})" "\n  {}",
       "bad.json:2:3: invalid JSON: more data after the end of the value"},
      {"key given twice",
       "{\"vertices\": [[0, 0]], \"indices\": [],\n \"vertices\": [], \"controlPoints\": [], "
       "\"bones\": []}",
       "bad.json:2:2: the key \"vertices\" appears twice in one object (first at 1:2)"},
      {"long unknown key", "{\"" + std::string(10000, 'k') + "\": 1}",
       "bad.json: \"" + std::string(40, 'k') +
           "\"... (10000 bytes): unknown field (the fields are vertices, indices, controlPoints, "
           "bones, samplesPerBone, solverOption, suppressInternalError, uvs)"},
      {"long number", "{\"vertices\": [[1" + std::string(500, '0') + ", 0]]}",
       "bad.json:1:516: invalid JSON: number overflow parsing '1" + std::string(39, '0') +
           "'... (501 bytes)"},
      {"file cut short", "{\"vertices\": [[0, 0], [1",
       "bad.json:1:25: invalid JSON: syntax error while parsing array - unexpected end of "
       "input; expected ']'"},
      {"flag as text",
       SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                 R"(, "suppressInternalError": "yes")"),
       "bad.json: suppressInternalError: expected true, false or an integer, got a string"},
  };
  const std::string path = Path("bad.json").string();
  for (const BadFileCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(path, c.text);
    const ToolRun run = Run({"run", path, "--out", Path("w.json"), "--png", Path("p.png")});
    EXPECT_EQ(run.status, 2);
    // The whole of stderr must be this one line, so a second message about the same file would
    // fail the case.
    EXPECT_EQ(run.err, std::regex_replace(c.err, std::regex("^bad\\.json"), path) + "\n");
    // Nothing on stdout and neither output file shows that the job was refused before any work on
    // it.
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Path("w.json")));
    EXPECT_FALSE(fs::exists(Path("p.png")));
  }
}

// The solver's thread limit changes nothing in the records; a limit below one is refused.
TEST_F(ToolTest, ThreadLimitKeepsTheWeightsBitForBit) {
  // The run without a limit is the reference for the limited ones.
  const ToolRun free = Run({"run", Example("figure.json"), "--out", Path("free.json")});
  ASSERT_EQ(free.status, 0) << free.err;
  for (const char* threads : {"1", "2", "3"}) {
    SCOPED_TRACE(threads);
    const ToolRun limited =
        Run({"run", Example("figure.json"), "--threads", threads, "--out", Path("limited.json")});
    ASSERT_EQ(limited.status, 0) << limited.err;
    // The files are compared as text, so a difference in the last printed digit of one weight is
    // enough to fail.
    EXPECT_EQ(ReadFile(Path("limited.json")), ReadFile(Path("free.json")));
  }
  // Zero is refused rather than taken to mean no limit.
  const ToolRun zero = Run({"run", Example("figure.json"), "--threads", "0"});
  EXPECT_EQ(zero.status, 2);
  EXPECT_NE(zero.err.find("--threads"), std::string::npos) << zero.err;
}

TEST_F(ToolTest, AcceptsTheSettingsInEveryForm) {
  // Here the flag is given as true and below as 0; the reader takes both a truth value and an
  // integer.
  WriteFile(Path("job.json"), SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                                        R"(, "samplesPerBone": 3, "solverOption": 0,
                                           "suppressInternalError": true)"));
  ToolRun run = Run({"run", Path("job.json")});
  EXPECT_EQ(run.status, 0) << run.err;
  // The number printed on stdout shows that the job's value was used and not the default.
  EXPECT_NE(run.out.find("3 samples per bone"), std::string::npos) << run.out;
  WriteFile(Path("job.json"), SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                                        R"(, "suppressInternalError": 0)"));
  run = Run({"run", Path("job.json")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("10 samples per bone"), std::string::npos) << run.out;  // the default
}

// One source for the job, as an argument or on standard input. An empty `err` also decides the
// expected status: 0 with it, 2 otherwise.
struct InputCase {
  const char* name;
  std::vector<std::string> arguments;  // after "run"
  std::string input;                    // the tool's stdin
  std::string err;                      // the whole of stderr; empty for a run
};

// Only regular files and standard input are read, each within the byte limit.
TEST_F(ToolTest, JobFilesAreReadWithinBounds) {
  const std::string strip = Example("strip.json");
  const std::string missing = Path("missing.json").string();
  const std::string fifo = Path("fifo").string();
  // Nobody writes to this FIFO, so an ordinary open for reading would wait without end. The case
  // passes only if the tool turns it down without waiting.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // For a regular file the message states the actual size, so it is taken from the example instead
  // of being written out here.
  const std::string size = std::to_string(fs::file_size(strip));
  // The size of standard input is not known beforehand, so its message gives the limit alone. The
  // endless input shows that reading stops at the limit instead of running until the end of the
  // data.
  const InputCase cases[] = {
      {"missing file", {missing}, "/dev/null", missing + ": cannot open: No such file or directory"},
      {"folder", {folder_.string()}, "/dev/null", folder_.string() + ": cannot read: is a folder"},
      {"endless device", {"/dev/zero"}, "/dev/null",
       "/dev/zero: not a regular file; give a file, or - for standard input"},
      {"FIFO", {fifo}, "/dev/null", fifo + ": not a regular file; give a file, or - for standard input"},
      {"file above the limit", {strip, "--max-job-bytes", "100"}, "/dev/null",
       strip + ": " + size + " bytes, longer than the limit of 100 bytes (--max-job-bytes raises it)"},
      {"standard input", {"-"}, strip, ""},
      {"standard input above the limit", {"-", "--max-job-bytes", "100"}, strip,
       "<stdin>: longer than the limit of 100 bytes (--max-job-bytes raises it)"},
      {"endless standard input", {"-", "--max-job-bytes", "100000"}, "/dev/zero",
       "<stdin>: longer than the limit of 100000 bytes (--max-job-bytes raises it)"},
  };
  for (const InputCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"run"};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = Run(arguments, c.input);
    EXPECT_EQ(run.status, c.err.empty() ? 0 : 2);
    EXPECT_EQ(run.err, c.err.empty() ? "" : c.err + "\n");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // output begins with that text. The job is then named <stdin> in place of a path.
    if (c.err.empty()) EXPECT_EQ(run.out.rfind("<stdin>: 306 vertices", 0), 0u) << run.out;
  }
}

// Arguments that name a forbidden output, and the one line that refuses them.
struct OutputCase {
  const char* name;
  std::vector<std::string> arguments;  // after "run JOB"
  std::string err;
};

// No output may replace an input or another output, whatever path leads to it.
TEST_F(ToolTest, OutputsThatWouldReplaceAFileAreRefused) {
  const std::string job = Path("job.json").string();
  // The test works on a copy, so an example file is not at stake if a refusal fails to come.
  WriteFile(job, ReadFile(Example("strip.json")));
  const fs::path lib = LibraryFolder();
  const std::string module = (lib / "libbbwjob.so").string();
  const std::string solver = (lib / "libvorlund.so").string();
  fs::create_symlink(job, Path("link.json"));
  // A hard link is a full name of the same file and does not resolve to the other name, so
  // comparing resolved paths cannot find it; the files themselves must be compared.
  fs::create_hard_link(job, Path("hard.json"));
  const std::string out = Path("w.json").string();
  // A message names the output as it was typed and the file that it would hit; for the solver that
  // is the file behind the link. The two output paths to w.json must be recognised as one although
  // that file does not exist yet.
  const OutputCase cases[] = {
      {"weights over the job file", {"--out", job},
       "bbwjob: --out " + job + ": is the job file " + job + ", which would be replaced; write elsewhere"},
      {"picture over the job file through a link", {"--png", Path("link.json")},
       "bbwjob: --png " + Path("link.json").string() + ": is the job file " + job +
           ", which would be replaced; write elsewhere"},
      {"weights over a hard link of the job file", {"--out", Path("hard.json")},
       "bbwjob: --out " + Path("hard.json").string() + ": is the job file " + job +
           ", which would be replaced; write elsewhere"},
      {"picture over the module", {"--svg", module},
       "bbwjob: --svg " + module + ": is the module " + module +
           ", which would be replaced; write elsewhere"},
      {"weights over the solver", {"--out", solver},
       "bbwjob: --out " + solver + ": is the solver " + fs::canonical(solver).string() +
           ", which would be replaced; write elsewhere"},
      {"two outputs on one file", {"--out", out, "--png", out},
       "bbwjob: --png " + out + ": the same file as --out " + out +
           "; give each output its own file"},
      {"two outputs on one file by different paths",
       {"--out", out, "--svg", (folder_ / "." / "w.json").string()},
       "bbwjob: --svg " + (folder_ / "." / "w.json").string() + ": the same file as --out " + out +
           "; give each output its own file"},
      {"empty path", {"--out", ""}, "bbwjob: --out: the path is empty; name a file"},
  };
  // Kept for comparison after each case, since a refusal that comes too late could already have
  // emptied the job file.
  const std::string before = ReadFile(job);
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> arguments = {"run", job};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err, c.err + "\n");
    EXPECT_EQ(run.out, "");  // refused before the run
    EXPECT_EQ(ReadFile(job), before);
    // In the cases with two outputs the first one is valid by itself, and it must not be written
    // either.
    EXPECT_FALSE(fs::exists(out));
  }
}

// A write that fails midway (here: a file-size limit, as a full disk would) keeps the old file
// and leaves no partial one behind.
TEST_F(ToolTest, FailedWriteKeepsTheOldFile) {
  const std::string out = Path("w.json").string();
  WriteFile(out, "old weights");
  // Holds the limit of this process, which is put back after the run.
  struct rlimit previous {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  struct rlimit small = previous;
  // Only the soft limit is lowered. The hard limit stays, so the old value can be restored without
  // special rights.
  small.rlim_cur = 4096;  // the strip's weights take about 20 kB
  // By default this signal ends the process. A child process inherits that it is ignored, so the
  // tool sees a failed write instead of being killed.
  void (*handler)(int) = std::signal(SIGXFSZ, SIG_IGN);  // a write then fails with EFBIG
  // The limit applies to the test process itself and passes to the child. Files the test wrote
  // while it is in force would be limited too, so only the run stands between here and the
  // restore.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const ToolRun run = Run({"run", Example("strip.json"), "--out", out});
  // Restored before any check, so that a failing one cannot leave the limit in place for later
  // tests.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, handler);
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err.rfind(out + ": cannot write: File too large", 0), 0u) << run.err;
  // The old content must be complete: the new data may take the file's name only after it has been
  // written in full.
  EXPECT_EQ(ReadFile(out), "old weights");
  std::vector<std::string> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder_))
    left.push_back(entry.path().filename().string());
  // A folder is listed in no particular order, so the names are sorted before they are compared.
  std::sort(left.begin(), left.end());
  // stdout.txt and stderr.txt hold the output of the run. A temporary file left over from the
  // failed write would show up as a fourth name.
  EXPECT_EQ(left, (std::vector<std::string>{"stderr.txt", "stdout.txt", "w.json"}));
}

// Only the start of stderr is given, because the rest can be text of the option parser or the
// system's library loader.
struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string errStart;  // the start of stderr
};

// Takes in errors that the option parser finds, values that need the job to be judged, and
// libraries that cannot be used. Bone 3 is the first number beyond a job with bones 0 to 2.
TEST_F(ToolTest, BadCommandLinesRunNothing) {
  const std::string job = Example("strip.json");
  const fs::path lib = LibraryFolder();
  const std::string png = Path("p.png").string();
  const OptionCase cases[] = {
      {"no command", {}, "A subcommand is required"},
      {"unknown option",
       {"run", job, "--colour"},
       "The following argument was not expected: --colour"},
      {"no job file", {"run"}, "JOB is required"},
      {"bone beyond the bones",
       {"run", job, "--png", png, "--bone", "3"},
       "bbwjob: --bone 3: the job has 3 bones (0 to 2)\n"},
      {"negative bone",
       {"run", job, "--png", png, "--bone", "-1"},
       "bbwjob: --bone -1: the job has 3 bones (0 to 2)\n"},
      {"bone without a picture",
       {"run", job, "--bone", "1"},
       "bbwjob: --bone draws a heat map, so it needs --png or --svg\n"},
      {"size of the wrong form",
       {"run", job, "--png", png, "--size", "wide"},
       "bbwjob: --size wide: expected WIDTHxHEIGHT in pixels, each from 16 to 8192\n"},
      {"size too large",
       {"run", job, "--png", png, "--size", "9000x100"},
       "bbwjob: --size 9000x100: expected WIDTHxHEIGHT"},
      {"missing module",
       {"run", job, "--module", Path("nowhere.so")},
       "bbwjob: module " + Path("nowhere.so").string() + ": No such file or directory\n"},
      {"module that is a folder",
       {"run", job, "--module", folder_},
       "bbwjob: module " + folder_.string() + ": not a regular file\n"},
      {"module file that is no library",
       {"run", job, "--module", job},
       "bbwjob: cannot load module " + job + ": "},
      // The message names the file that was opened: the one the solver's link name leads to.
      {"library without the module's exports",
       {"run", job, "--module", lib / "libvorlund.so"},
       "bbwjob: " + fs::canonical(lib / "libvorlund.so").string() +
           ": export 'pelko.initialize' not found\n"},
      {"solver folder without the solver",
       {"run", job, "--solver", folder_},
       "bbwjob: solver " + (folder_ / "libvorlund.so").string() + ": No such file or directory\n"},
      {"solver file that is no library",
       {"run", job, "--solver", job},
       "bbwjob: cannot load the solver " + job + ": "},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const ToolRun run = Run(c.arguments);
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.err.substr(0, c.errStart.size()), c.errStart) << run.err;
    // Several cases ask for this picture, and a refused command must not leave it behind.
    EXPECT_FALSE(fs::exists(png));
  }
}

TEST_F(ToolTest, UnwritableOutputIsNamed) {
  // The folder does not exist, and the tool is expected to report that rather than create it.
  const std::string out = (folder_ / "no-such-folder" / "w.json").string();
  const ToolRun run = Run({"run", Example("strip.json"), "--out", out});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, out + ": cannot write: No such file or directory\n");
}

TEST_F(ToolTest, HelpAndVersion) {
  ToolRun run = Run({"--version"});
  EXPECT_EQ(run.status, 0);
  // The version is compared as a whole line, with nothing before or after it.
  EXPECT_EQ(run.out, std::string("bbwjob ") + BBW_VERSION + "\n");
  run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("run"), std::string::npos) << run.out;
  run = Run({"run", "--help"});
  EXPECT_EQ(run.status, 0);
  // An option that is renamed or hidden drops out of the help text and is reported here by name.
  for (const char* option : {"--out", "--png", "--svg", "--bone", "--size", "--module", "--solver"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(ToolTest, SolverAndModuleMayBeNamedExplicitly) {
  const fs::path lib = LibraryFolder();
  // The solver may be given as its folder or as the file. The last entry spells the folder with a
  // dot and a closing slash, a form that has to lead to the same library.
  const std::vector<std::vector<std::string>> locations = {
      {"--solver", lib.string()},
      {"--solver", (lib / "libvorlund.so").string()},
      {"--module", (lib / "libbbwjob.so").string(), "--solver", (lib / "." / "").string()},
  };
  for (const auto& location : locations) {
    std::vector<std::string> arguments = {"run", Example("strip.json"), "--out", Path("w.json")};
    arguments.insert(arguments.end(), location.begin(), location.end());
    const ToolRun run = Run(arguments);
    EXPECT_EQ(run.status, 0) << run.err;
    // Loading is not enough: the libraries named this way must also give usable weights.
    ExpectUsableWeights(ReadJson(Path("w.json")), ReadJson(Example("strip.json")));
  }
}

// Pixels of a PNG picture, read back with cairo.
struct Image {
  // Owned by the object and released in its destructor, so an Image must not be copied: both
  // copies would release the same surface.
  cairo_surface_t* surface = nullptr;
  explicit Image(const fs::path& path)
      : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Image() { cairo_surface_destroy(surface); }
  // Cairo returns a surface in an error state, not null, when the file is missing or damaged.
  // Check this before reading sizes or pixels.
  bool Usable() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int Width() const { return cairo_image_surface_get_width(surface); }
  int Height() const { return cairo_image_surface_get_height(surface); }
  // Red, green and blue from 0 to 1.
  std::vector<double> At(int x, int y) const {
    // Cairo asks for a flush before the pixel memory is read directly.
    cairo_surface_flush(surface);
    // Rows are one stride apart, which can be more than four bytes times the width.
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    uint32_t pixel;
    // Copied out byte by byte in effect, which needs no aligned pointer. Cairo keeps such a pixel
    // as one 32-bit number in the machine's byte order, so the shifts below hold on any machine.
    std::memcpy(&pixel, row + 4 * x, 4);
    return {((pixel >> 16) & 255) / 255.0, ((pixel >> 8) & 255) / 255.0, (pixel & 255) / 255.0};
  }
  bool White(int x, int y) const {
    const std::vector<double> c = At(x, y);
    // Nearly white is enough: each channel must be at least 248 of 255, since 0.97 * 255 is
    // 247.35.
    return c[0] > 0.97 && c[1] > 0.97 && c[2] > 0.97;
  }
};

double ColourDistance(const std::vector<double>& a, const std::vector<double>& b) {
  // Straight-line distance in red, green and blue: 0 for equal colours, about 1.73 between black
  // and white.
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Finds the strip in the picture: the rows and then, a quarter of the way down, the columns
// that are not white; returns the colours near its two ends.
void StripEnds(const Image& image, std::vector<double>& left, std::vector<double>& right) {
  // One column a quarter of the way across is searched from top to bottom; in a picture 600 wide
  // that is column 150.
  const int column = image.Width() / 4;
  int top = -1, bottom = -1;
  for (int y = 0; y < image.Height(); ++y) {
    if (image.White(column, y)) continue;
    // The first hit sets the top and each later one moves the bottom, so white pixels between two
    // hits do not end the strip.
    if (top < 0) top = y;
    bottom = y;
  }
  // An ASSERT can be used only in a function that returns nothing, which is why the colours come
  // back through references.
  ASSERT_GE(top, 0);
  const int row = top + (bottom - top) / 4;
  int first = -1, last = -1;
  // The search stops at seven eighths of the width, column 525 of 600, so marks further right are
  // not taken for the strip.
  for (int x = 0; x < image.Width() * 3 / 4 + image.Width() / 8; ++x) {
    if (image.White(x, row)) continue;
    if (first < 0) first = x;
    last = x;
  }
  ASSERT_GE(first, 0);
  // The samples lie a twenty-fifth of the length inside each end, clear of the edge lines. A strip
  // from column 20 to 520 is read at columns 40 and 500.
  left = image.At(first + (last - first) / 25, row);
  right = image.At(last - (last - first) / 25, row);
}

// Expects `colour` nearer to `expected` than to any of `others`, and near it in itself (thin edge
// lines may darken a pixel a little).
void ExpectNearest(const std::vector<double>& colour, const std::vector<double>& expected,
                   const std::vector<std::vector<double>>& others) {
  const double distance = ColourDistance(colour, expected);
  // The absolute bound is needed besides the comparison below, because a wrong colour can still be
  // nearest to the expected one.
  EXPECT_LT(distance, 0.2) << colour[0] << " " << colour[1] << " " << colour[2];
  for (const std::vector<double>& other : others)
    EXPECT_LT(distance, ColourDistance(colour, other))
        << colour[0] << " " << colour[1] << " " << colour[2];
}

// The colours say which bone holds each end of the strip: the first bone's colour at the left,
// the third's at the right; in the first bone's heat map, the top of the ramp at the left and its
// bottom at the right.
TEST_F(ToolTest, PicturesShowTheWeights) {
  // The colours the tool is expected to give its first three bones. They have to change together
  // with the tool's palette.
  const std::vector<double> bone0 = {0.89, 0.29, 0.24}, bone1 = {0.20, 0.53, 0.85},
                            bone2 = {0.30, 0.70, 0.33};
  const std::vector<double> heatOne = {0.86, 0.20, 0.15}, heatZero = {0.15, 0.15, 0.40};
  ToolRun run =
      Run({"run", Example("strip.json"), "--png", Path("blend.png"), "--size", "600x200"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The same example and size again, this time as the heat map of bone 0, so both pictures are
  // sampled in the same way.
  run = Run({"run", Example("strip.json"), "--png", Path("heat.png"), "--size", "600x200", "--bone",
             "0"});
  ASSERT_EQ(run.status, 0) << run.err;

  const Image blend(Path("blend.png"));
  const Image heat(Path("heat.png"));
  // Both pictures must have loaded before StripEnds reads their pixels.
  ASSERT_TRUE(blend.Usable());
  ASSERT_TRUE(heat.Usable());
  std::vector<double> left, right;
  StripEnds(blend, left, right);
  ExpectNearest(left, bone0, {bone1, bone2});
  ExpectNearest(right, bone2, {bone0, bone1});
  // Overwrites the two samples of the blended picture, whose checks are done by now.
  StripEnds(heat, left, right);
  ExpectNearest(left, heatOne, {heatZero});
  ExpectNearest(right, heatZero, {heatOne});
}

}  // namespace
}  // namespace bbw::tool::test
