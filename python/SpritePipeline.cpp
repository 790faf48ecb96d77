/*
 * Turns a sprite file and optional bones into a triangle mesh and, when a record type is given, a
 * weight record per vertex. RunSpritePipeline converts the Python arguments into one Pipeline
 * while it holds the GIL, Run fills the rest of that struct without the GIL, and the results
 * become Python objects once the GIL is held again. Errors inside Run are therefore stored as a
 * kind and a text, and raised only afterwards.
 */
#include "python/SpritePipeline.h"

#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/Host.h"
#include "python/BonesList.h"
#include "python/HostLibraries.h"
#include "tools/BonesFile.h"
#include "tools/ExplainSolverResult.h"
#include "tools/JsonInput.h"
#include "tools/JsonInputFile.h"
#include "tools/SkinJob.h"
#include "tools/sprite/MakeSpriteMesh.h"
#include "tools/sprite/MatchBonesToParts.h"
#include "tools/sprite/ReadSpriteImage.h"

namespace py = pybind11;

namespace bbw::python {

namespace {

// Decides the Python exception once the GIL is back: CannotRead becomes OSError and BadContent
// ValueError.
enum class Failure { None, CannotRead, BadContent };

// What runs without the GIL: its inputs, then everything it made.
struct Pipeline {
  std::string spritePath;
  bool bonesFromFile = false;
  std::string bonesPath;
  bool bonesFromList = false;
  // Held as JSON because the caller's Python list must not be touched while the GIL is released.
  nlohmann::json bonesList;
  tool::SpriteMeshSettings settings;
  host::Host* host = nullptr;  // null: mesh only

  Failure failure = Failure::None;
  std::string error;
  tool::SkinnedSprite sprite;
  tool::SpriteMeshReport report;
  tool::BonePartMatch match;
  host::JobInput job;
  host::RunResult result;
  tool::SolverVerdict verdict;
};

// Always returns false, so a step can record its failure and return in one statement. The message
// is expected in pipeline.error already.
bool Failed(Pipeline& pipeline, Failure failure) {
  pipeline.failure = failure;
  return false;
}

// Fills the sprite's bones from the file or the list. With neither source the bones stay empty and
// the result is still true, which gives a mesh without bones.
bool ReadBones(Pipeline& pipeline) {
  std::vector<tool::SkinBone>& bones = pipeline.sprite.bones;
  if (pipeline.bonesFromFile) {
    std::string text;
    if (!tool::ReadJsonInputText(pipeline.bonesPath, text, pipeline.error))
      return Failed(pipeline, Failure::CannotRead);
    if (!tool::ParseBonesText(text, tool::InputName(pipeline.bonesPath), bones, pipeline.error))
      return Failed(pipeline, Failure::BadContent);
  } else if (pipeline.bonesFromList &&
             !tool::ReadBonesList(pipeline.bonesList, bones, pipeline.error)) {
    return Failed(pipeline, Failure::BadContent);
  }
  return true;
}

// Runs the steps in order and stops at the first failure, leaving the later fields at their
// defaults, so the caller must look at failure before using any result. It must not touch Python
// objects, since the GIL is released around it.
void Run(Pipeline& pipeline) {
  const auto start = std::chrono::steady_clock::now();
  std::string data;
  tool::SpriteImage image;
  // Reading and decoding are separate steps so that an unreadable file and a file with bad content
  // end in different exceptions.
  if (!tool::ReadSpriteFile(pipeline.spritePath, data, pipeline.error)) {
    Failed(pipeline, Failure::CannotRead);
    return;
  }
  if (!tool::DecodeSpriteImage(data, pipeline.spritePath, image, pipeline.error)) {
    Failed(pipeline, Failure::BadContent);
    return;
  }
  // The bones come before the mesh because meshing takes them as an input.
  if (!ReadBones(pipeline)) return;
  if (!tool::MeshSpriteImage(image, pipeline.spritePath, pipeline.settings,
                             pipeline.sprite.bones, pipeline.sprite.mesh, pipeline.report,
                             pipeline.error)) {
    Failed(pipeline, Failure::BadContent);
    return;
  }
  // Covers reading, decoding, the bones and meshing; matching the bones and the solver run are
  // left out.
  pipeline.report.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // What the tool warns of: parts left to the fallback record, bones that move no vertex.
  if (!pipeline.sprite.bones.empty())
    pipeline.match = tool::MatchBonesToParts(pipeline.sprite.mesh, pipeline.sprite.bones);
  // Built for a mesh-only call too, because the returned control points, bones and samples per
  // bone are taken from the job.
  pipeline.job =
      tool::BuildSkinJob(pipeline.sprite.mesh, pipeline.sprite.bones, pipeline.settings.edgeLength);
  if (!pipeline.host) return;

  // As bbwjob.run lays out its job: the module writes straight into the records.
  const host::JobInput& job = pipeline.job;
  std::vector<BoneWeightRecord>& records = pipeline.sprite.weights;
  // Sized before the layout takes the data pointer: resizing the vector afterwards could move the
  // records away from where the module writes them.
  records.resize(job.vertices.size());
  host::JobRecord layout;
  host::LayOutJobRecord(
      host::ArraysOf(job, records.data(), static_cast<int32_t>(records.size())), layout);
  // The verdict reads the working mesh from the record of the solver call: a copy of a few
  // thousand vertices for a sprite.
  host::RunOptions options;
  options.recordSolverCall = true;
  pipeline.result = pipeline.host->RunRecord(layout.record, options);
  pipeline.verdict = tool::ExplainSolverResult(job, pipeline.result);
}

// Raises `type` with `message`, decoded as the file system's names are: a message quotes paths.
[[noreturn]] void Raise(PyObject* type, const std::string& message) {
  // If decoding fails, text is null and Python's own decoding error is already pending, so the
  // throw below carries that one instead.
  PyObject* text = PyUnicode_DecodeFSDefaultAndSize(message.data(),
                                                    static_cast<Py_ssize_t>(message.size()));
  if (text) {
    PyErr_SetObject(type, text);
    // PyErr_SetObject takes its own reference, so the one from decoding has to be dropped here.
    Py_DECREF(text);
  }
  throw py::error_already_set();
}

// The items, each one or more values of type T, as a C-ordered array of their own with
// `columns` values a row.
template <typename T, typename Item>
py::array_t<T> Table(const std::vector<Item>& items, py::ssize_t columns) {
  static_assert(sizeof(Item) % sizeof(T) == 0, "an item is a whole number of values");
  // Five vertices of two floats each make a count of 10, and with 2 columns an array of 5 rows.
  // The count must be a multiple of columns, or the division would drop the remainder and the copy
  // would overrun the array.
  const size_t count = items.size() * (sizeof(Item) / sizeof(T));
  py::array_t<T> array({static_cast<py::ssize_t>(count) / columns, columns});
  if (count) std::memcpy(array.mutable_data(), items.data(), count * sizeof(T));
  return array;
}

}  // namespace

// A bones path takes precedence: when both are given, the list is ignored. Everything that needs
// Python, including the conversion of the list, happens before the GIL is released.
py::dict RunSpritePipeline(const SpriteCall& call) {
  Pipeline pipeline;
  pipeline.spritePath = call.spritePath;
  if (!call.bonesPath.is_none()) {
    pipeline.bonesFromFile = true;
    pipeline.bonesPath = call.bonesPath.cast<std::string>();
  } else if (!call.bonesList.is_none()) {
    pipeline.bonesFromList = true;
    pipeline.bonesList = BonesListJson(call.bonesList);
  }
  pipeline.settings.trace.alphaThreshold = call.alphaThreshold;
  pipeline.settings.trace.minRegionPixels = call.minRegion;
  pipeline.settings.trace.minHolePixels = call.minHole;
  pipeline.settings.margin = call.margin;
  pipeline.settings.edgeLength = call.edgeLength;
  const bool skin = !call.recordType.is_none();
  py::dtype recordType;
  if (skin) {
    recordType = py::dtype::from_args(call.recordType);
    // The records are copied byte for byte into an array of this type at the end, so the item
    // sizes must agree.
    if (recordType.itemsize() != sizeof(BoneWeightRecord))
      throw py::value_error("record_type: expected a 32-byte record");
    // Only a call that wants weights reaches this, so a mesh alone needs neither the module nor
    // the solver. A loading error surfaces here, before the sprite is read.
    pipeline.host = &SharedHost();
  }
  {
    // The inner block ends the release right after Run, so the GIL is held again when Raise
    // creates Python objects.
    py::gil_scoped_release release;
    Run(pipeline);
  }
  if (pipeline.failure == Failure::CannotRead) Raise(PyExc_OSError, pipeline.error);
  if (pipeline.failure == Failure::BadContent) Raise(PyExc_ValueError, pipeline.error);

  const tool::SpriteMesh& mesh = pipeline.sprite.mesh;
  const host::JobInput& job = pipeline.job;
  py::dict out;
  out["vertices"] = Table<float>(mesh.vertices, 2);
  out["indices"] = Table<int32_t>(mesh.triangles, 3);
  // Texture coordinates as the exporters write them: the pixel position over the image's size.
  std::vector<float> uvs;
  uvs.reserve(mesh.vertices.size() * 2);
  for (const Point2& pixel : mesh.vertices) {
    // A vertex at x = 50 in an image 200 pixels wide gets 0.25. The division is done in double and
    // rounded to float once; y is scaled the same way without being flipped.
    uvs.push_back(static_cast<float>(pixel.x / static_cast<double>(mesh.imageWidth)));
    uvs.push_back(static_cast<float>(pixel.y / static_cast<double>(mesh.imageHeight)));
  }
  out["uvs"] = Table<float>(uvs, 2);
  out["outline_vertex_count"] = mesh.outlineVertexCount;
  out["outer_outline_vertex_count"] = mesh.outerOutlineVertexCount;
  py::list outlines;
  for (const tool::OutlineLoop& loop : mesh.loops)
    outlines.append(py::make_tuple(loop.first, loop.count, loop.part, loop.hole));
  out["outlines"] = outlines;
  out["control_points"] = Table<float>(job.controlPoints, 2);
  out["bones"] = Table<int32_t>(job.bones, 2);
  out["samples_per_bone"] = job.samplesPerBone;
  py::list names, parents;
  // Both lists follow the order of the bones, so the same index in each refers to the same bone.
  for (const tool::SkinBone& bone : pipeline.sprite.bones) {
    names.append(bone.name);
    parents.append(bone.parent);
  }
  out["bone_names"] = names;
  out["bone_parents"] = parents;
  out["boneless_parts"] = pipeline.match.bonelessParts;
  out["outside_bones"] = pipeline.match.partlessBones;
  out["image_width"] = mesh.imageWidth;
  out["image_height"] = mesh.imageHeight;
  const tool::SpriteMeshReport& report = pipeline.report;
  out["regions"] = report.regionCount;
  out["holes"] = report.holeCount;
  out["dropped_regions"] = report.droppedRegionCount;
  out["filled_holes"] = report.filledHoleCount;
  out["smallest_angle"] = report.measures.smallestAngleDegrees;
  out["longest_edge"] = report.measures.longestEdge;
  out["smallest_doubled_area"] = report.measures.smallestDoubledArea;
  out["seconds"] = report.seconds;
  // These keys exist only when a record type was given. A job that was aborted still arrives here
  // and is reported through them rather than raised.
  if (skin) {
    const std::vector<BoneWeightRecord>& records = pipeline.sprite.weights;
    const std::vector<py::ssize_t> shape = {static_cast<py::ssize_t>(records.size())};
    // Empty strides make pybind11 compute C-contiguous ones, which the single block copy below
    // relies on.
    py::array array(recordType, shape, std::vector<py::ssize_t>{});
    if (!records.empty())
      std::memcpy(array.mutable_data(), records.data(), records.size() * sizeof(BoneWeightRecord));
    out["records"] = array;
    out["log"] = pipeline.result.LogTexts();
    out["aborted"] = pipeline.result.aborted;
    out["exception_type"] = pipeline.result.exceptionType;
    out["message"] = pipeline.result.message;
    out["solver_failed"] = pipeline.verdict.failed;
    out["solver_notes"] = pipeline.verdict.lines;
  }
  return out;
}

// The defaults are read from a default-constructed settings object, so they follow the tool's own
// values. The lowest hole size is 0 while the lowest region size is 1.
py::dict SpriteSettings() {
  const tool::SpriteMeshSettings defaults;
  py::dict settings;
  settings["alpha_threshold"] = py::make_tuple(defaults.trace.alphaThreshold, 1, 255);
  settings["min_region"] =
      py::make_tuple(defaults.trace.minRegionPixels, 1, tool::maxSpritePixels);
  settings["min_hole"] = py::make_tuple(defaults.trace.minHolePixels, 0, tool::maxSpritePixels);
  settings["margin"] = py::make_tuple(defaults.margin, 0.0, tool::maxMargin);
  settings["edge_length"] =
      py::make_tuple(defaults.edgeLength, tool::minEdgeLength, tool::maxEdgeLength);
  return settings;
}

}  // namespace bbw::python
