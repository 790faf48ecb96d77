// End-to-end tests of the bbwjob tool: each test runs the built program in a child process, on an
// example of examples/ or on a small job file of its own, and checks the exit status, the lines
// on stderr and the files written. The tool finds the module and the solver in ../lib of the
// build tree, as a user's run would.
#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "tools/tests/ToolTestSupport.h"

namespace bbw::tool::test {
namespace {

const std::string meshInputFailure =
    "log: Weight generation failure due to unexpected mesh input. Re-generate the mesh with a "
    "different Outline Detail value to resolve the issue. Error Code: ";
const std::string indexAbort =
    "aborted: System.IndexOutOfRangeException: Index {0} is out of range of '{1}' Length.\n";

// The size that the root element of an SVG file states, in pixels.
bool SvgSize(const fs::path& path, int& width, int& height) {
  const std::string text = ReadFile(path);
  std::smatch match;
  if (!std::regex_search(text, match, std::regex(R"(<svg[^>]*width="(\d+)px" height="(\d+)px")")))
    return false;
  width = std::stoi(match[1]);
  height = std::stoi(match[2]);
  return true;
}

double SegmentDistance(const json& p, const json& a, const json& b) {
  const double px = p[0], py = p[1], ax = a[0], ay = a[1], bx = b[0], by = b[1];
  const double vx = bx - ax, vy = by - ay;
  double t = ((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy);
  t = std::min(1.0, std::max(0.0, t));
  return std::hypot(px - ax - vx * t, py - ay - vy * t);
}

// The bone with the largest weight in a record.
int64_t LeadingBone(const json& record) {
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
    double nearestDistance = INFINITY, secondDistance = INFINITY;
    for (size_t b = 0; b < bones.size(); ++b) {
      const double d =
          SegmentDistance(vertex, points[bones[b][0].get<int>()], points[bones[b][1].get<int>()]);
      if (d < nearestDistance) {
        secondDistance = nearestDistance;
        nearestDistance = d;
        nearest = b;
      } else if (d < secondDistance) {
        secondDistance = d;
      }
    }
    if (bones.size() > 1 && secondDistance < 3.0 * nearestDistance + 8.0) continue;
    ++checked;
    EXPECT_EQ(LeadingBone(records[v]), static_cast<int64_t>(nearest))
        << "vertex " << v << " at (" << vertex[0] << ", " << vertex[1] << ")";
  }
  EXPECT_GT(checked, 10);
}

class ExampleTest : public ToolTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ExampleTest, WritesUsableWeightsAndPictures) {
  const std::string example = Example(GetParam());
  const ToolRun run = Run({"run", example, "--out", Path("w.json"), "--png", Path("p.png"), "--svg",
                           Path("p.svg"), "--size", "320x240"});
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "");  // nothing logged
  EXPECT_NE(run.out.find("wrote " + Path("w.json").string() + "\n"), std::string::npos) << run.out;

  const json job = ReadJson(example);
  const json weights = ReadJson(Path("w.json"));
  ExpectUsableWeights(weights, job);
  ExpectBonesLeadNearThemselves(weights, job);

  uint32_t pngWidth = 0, pngHeight = 0;
  ASSERT_TRUE(PngSize(Path("p.png"), pngWidth, pngHeight));
  EXPECT_EQ(pngWidth, 320u);
  EXPECT_EQ(pngHeight, 240u);
  int svgWidth = 0, svgHeight = 0;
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
                           return name.substr(0, name.find('.'));
                         });

TEST_F(ToolTest, MeshFailureExampleLogsTheSolverCodeAndKeepsDefaultRecords) {
  const std::string example = Example("mesh-failure.json");
  const ToolRun run = Run({"run", example, "--out", Path("w.json"), "--png", Path("p.png")});
  EXPECT_EQ(run.status, 3);
  EXPECT_EQ(run.err, meshInputFailure + "1\n");
  const json weights = ReadJson(Path("w.json"));
  const json job = ReadJson(example);
  ASSERT_EQ(weights["weights"].size(), job["vertices"].size());
  for (const json& record : weights["weights"]) {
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
  return R"({"vertices": [[0, 0], [40, 0], [40, 40], [0, 40]], "indices": )" + indices +
         R"(, "controlPoints": )" + controlPoints + R"(, "bones": )" + bones + more + "}";
}

struct RunCase {
  const char* name;
  std::string job;
  int status;
  std::string err;
  bool weightsWritten;
};

// What the module does with jobs whose form is right: the tool passes every value on, and shows
// the module's abort or log.
TEST_F(ToolTest, PassesJobsOnAndShowsTheModulesAnswer) {
  const RunCase cases[] = {
      {"plain square", SquareJob(), 0, "", true},
      {"vertex index beyond the vertices", SquareJob("[0, 1, 2, 0, 2, 7]"), 1, indexAbort, false},
      {"negative vertex index", SquareJob("[0, 1, 2, 0, -1, 3]"), 1, indexAbort, false},
      {"vertex index at the 32-bit limit", SquareJob("[0, 1, 2, 0, 2, 2147483647]"), 1, indexAbort,
       false},
      {"control point index beyond the control points",
       SquareJob(R"([0, 1, 2, 0, 2, 3])", "[[10, 20], [30, 20]]", "[[0, 5]]"), 1, indexAbort,
       false},
      {"no samples per bone",
       SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                 R"(, "samplesPerBone": 0)"),
       1, "aborted: errorId: Assert failed\n", false},
      {"samples per bone beyond any container",
       SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1], [1, 0]]",
                 R"(, "samplesPerBone": 2147483647)"),
       1, "aborted: System.ArgumentOutOfRangeException: length\n", false},
      {"bone outside the mesh", SquareJob("[0, 1, 2, 0, 2, 3]", "[[100, 20], [140, 20]]"), 3,
       meshInputFailure + "2\n", true},
      {"fewer than three vertices",
       R"({"vertices": [[0, 0], [1, 0]], "indices": [], "controlPoints": [], "bones": []})", 0, "",
       true},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(Path("job.json"), c.job);
    fs::remove(Path("w.json"));
    const ToolRun run = Run({"run", Path("job.json"), "--out", Path("w.json")});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(fs::exists(Path("w.json")), c.weightsWritten);
    if (c.weightsWritten && c.status == 0)
      ExpectUsableWeights(ReadJson(Path("w.json")), json::parse(c.job));
  }
}

struct BadFileCase {
  const char* name;
  std::string text;
  std::string err;  // the whole of stderr, "bad.json" standing for the file's path
};

TEST_F(ToolTest, BadJobFilesGetOneMessageAndNoRun) {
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
    EXPECT_EQ(run.err, std::regex_replace(c.err, std::regex("^bad\\.json"), path) + "\n");
    EXPECT_EQ(run.out, "");
    EXPECT_FALSE(fs::exists(Path("w.json")));
    EXPECT_FALSE(fs::exists(Path("p.png")));
  }
}

TEST_F(ToolTest, AcceptsTheSettingsInEveryForm) {
  WriteFile(Path("job.json"), SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                                        R"(, "samplesPerBone": 3, "solverOption": 0,
                                           "suppressInternalError": true)"));
  ToolRun run = Run({"run", Path("job.json")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("3 samples per bone"), std::string::npos) << run.out;
  WriteFile(Path("job.json"), SquareJob("[0, 1, 2, 0, 2, 3]", "[[10, 20], [30, 20]]", "[[0, 1]]",
                                        R"(, "suppressInternalError": 0)"));
  run = Run({"run", Path("job.json")});
  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_NE(run.out.find("10 samples per bone"), std::string::npos) << run.out;  // the default
}

TEST_F(ToolTest, UnreadableJobFileIsNamed) {
  const std::string path = Path("missing.json").string();
  ToolRun run = Run({"run", path});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, path + ": cannot open: No such file or directory\n");
  run = Run({"run", folder_.string()});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, folder_.string() + ": cannot read: is a folder\n");
}

struct OptionCase {
  const char* name;
  std::vector<std::string> arguments;
  std::string errStart;  // the start of stderr
};

// The build tree's library folder, where the tool finds the module and the solver.
fs::path LibraryFolder() {
  return fs::canonical(fs::path(BBW_TOOL_PATH).parent_path().parent_path() / "lib");
}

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
      {"library without the module's exports",
       {"run", job, "--module", lib / "libvorlund.so"},
       "bbwjob: " + (lib / "libvorlund.so").string() + ": export 'pelko.initialize' not found\n"},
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
    EXPECT_FALSE(fs::exists(png));
  }
}

TEST_F(ToolTest, UnwritableOutputIsNamed) {
  const std::string out = (folder_ / "no-such-folder" / "w.json").string();
  const ToolRun run = Run({"run", Example("strip.json"), "--out", out});
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.err, out + ": cannot write: No such file or directory\n");
}

TEST_F(ToolTest, HelpAndVersion) {
  ToolRun run = Run({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, std::string("bbwjob ") + BBW_VERSION + "\n");
  run = Run({"--help"});
  EXPECT_EQ(run.status, 0);
  EXPECT_NE(run.out.find("run"), std::string::npos) << run.out;
  run = Run({"run", "--help"});
  EXPECT_EQ(run.status, 0);
  for (const char* option : {"--out", "--png", "--svg", "--bone", "--size", "--module", "--solver"})
    EXPECT_NE(run.out.find(option), std::string::npos) << option;
}

TEST_F(ToolTest, SolverAndModuleMayBeNamedExplicitly) {
  const fs::path lib = LibraryFolder();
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
    ExpectUsableWeights(ReadJson(Path("w.json")), ReadJson(Example("strip.json")));
  }
}

// Pixels of a PNG picture, read back with cairo.
struct Image {
  cairo_surface_t* surface = nullptr;
  explicit Image(const fs::path& path)
      : surface(cairo_image_surface_create_from_png(path.c_str())) {}
  ~Image() { cairo_surface_destroy(surface); }
  bool Usable() const { return cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS; }
  int Width() const { return cairo_image_surface_get_width(surface); }
  int Height() const { return cairo_image_surface_get_height(surface); }
  // Red, green and blue from 0 to 1.
  std::vector<double> At(int x, int y) const {
    cairo_surface_flush(surface);
    const unsigned char* row =
        cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
    uint32_t pixel;
    std::memcpy(&pixel, row + 4 * x, 4);
    return {((pixel >> 16) & 255) / 255.0, ((pixel >> 8) & 255) / 255.0, (pixel & 255) / 255.0};
  }
  bool White(int x, int y) const {
    const std::vector<double> c = At(x, y);
    return c[0] > 0.97 && c[1] > 0.97 && c[2] > 0.97;
  }
};

double ColourDistance(const std::vector<double>& a, const std::vector<double>& b) {
  return std::hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// Finds the strip in the picture: the rows and then, a quarter of the way down, the columns
// that are not white; returns the colours near its two ends.
void StripEnds(const Image& image, std::vector<double>& left, std::vector<double>& right) {
  const int column = image.Width() / 4;
  int top = -1, bottom = -1;
  for (int y = 0; y < image.Height(); ++y) {
    if (image.White(column, y)) continue;
    if (top < 0) top = y;
    bottom = y;
  }
  ASSERT_GE(top, 0);
  const int row = top + (bottom - top) / 4;
  int first = -1, last = -1;
  for (int x = 0; x < image.Width() * 3 / 4 + image.Width() / 8; ++x) {
    if (image.White(x, row)) continue;
    if (first < 0) first = x;
    last = x;
  }
  ASSERT_GE(first, 0);
  left = image.At(first + (last - first) / 25, row);
  right = image.At(last - (last - first) / 25, row);
}

// Expects `colour` nearer to `expected` than to any of `others`, and near it in itself (thin edge
// lines may darken a pixel a little).
void ExpectNearest(const std::vector<double>& colour, const std::vector<double>& expected,
                   const std::vector<std::vector<double>>& others) {
  const double distance = ColourDistance(colour, expected);
  EXPECT_LT(distance, 0.2) << colour[0] << " " << colour[1] << " " << colour[2];
  for (const std::vector<double>& other : others)
    EXPECT_LT(distance, ColourDistance(colour, other))
        << colour[0] << " " << colour[1] << " " << colour[2];
}

// The colours say which bone holds each end of the strip: the first bone's colour at the left,
// the third's at the right; in the first bone's heat map, the top of the ramp at the left and its
// bottom at the right.
TEST_F(ToolTest, PicturesShowTheWeights) {
  const std::vector<double> bone0 = {0.89, 0.29, 0.24}, bone1 = {0.20, 0.53, 0.85},
                            bone2 = {0.30, 0.70, 0.33};
  const std::vector<double> heatOne = {0.86, 0.20, 0.15}, heatZero = {0.15, 0.15, 0.40};
  ToolRun run =
      Run({"run", Example("strip.json"), "--png", Path("blend.png"), "--size", "600x200"});
  ASSERT_EQ(run.status, 0) << run.err;
  run = Run({"run", Example("strip.json"), "--png", Path("heat.png"), "--size", "600x200", "--bone",
             "0"});
  ASSERT_EQ(run.status, 0) << run.err;

  const Image blend(Path("blend.png"));
  const Image heat(Path("heat.png"));
  ASSERT_TRUE(blend.Usable());
  ASSERT_TRUE(heat.Usable());
  std::vector<double> left, right;
  StripEnds(blend, left, right);
  ExpectNearest(left, bone0, {bone1, bone2});
  ExpectNearest(right, bone2, {bone0, bone1});
  StripEnds(heat, left, right);
  ExpectNearest(left, heatOne, {heatZero});
  ExpectNearest(right, heatZero, {heatOne});
}

}  // namespace
}  // namespace bbw::tool::test
