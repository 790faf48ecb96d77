// bbwjob._native: one job through the reference host, on arrays that already have the layout the
// host lays out (bbwjob/__init__.py checks and converts what the caller gives), and the sprite
// pipeline of python/SpritePipeline.h. The inputs are
// read in place and the output records are written into the caller's record array, so nothing is
// copied on the way in or out. The GIL is released while the job runs.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <limits>
#include <string>
#include <tuple>
#include <vector>

#include "host/Host.h"
#include "python/HostLibraries.h"
#include "python/SpritePipeline.h"

namespace py = pybind11;

namespace bbw::python {

namespace {

using Floats = py::array_t<float, py::array::c_style>;
using Ints = py::array_t<int32_t, py::array::c_style>;

// The number of items of `array` as the record's 32-bit length; `name` names it in the error.
int32_t Count(const py::array& array, py::ssize_t itemsPerEntry, const char* name) {
  const py::ssize_t count = array.size() / itemsPerEntry;
  if (count * itemsPerEntry != array.size() || count > std::numeric_limits<int32_t>::max())
    throw py::value_error(std::string(name) + ": " + std::to_string(array.size()) +
                          " values do not make a 32-bit count of entries of " +
                          std::to_string(itemsPerEntry));
  return static_cast<int32_t>(count);
}

// Runs one job. Returns the module's log, whether the job was ended, and the exception type and
// message it was ended with.
std::tuple<std::vector<std::string>, bool, std::string, std::string> RunJob(
    const Floats& vertices, const Ints& indices, const Floats& controlPoints, const Ints& bones,
    py::array records, int32_t samplesPerBone, int32_t solverOption,
    bool suppressInternalError) {
  host::JobArrays arrays;
  arrays.vertices = reinterpret_cast<const Point2*>(vertices.data());
  arrays.vertexCount = Count(vertices, 2, "vertices");
  arrays.indices = indices.data();
  arrays.indexCount = Count(indices, 1, "indices");
  arrays.controlPoints = reinterpret_cast<const Point2*>(controlPoints.data());
  arrays.controlPointCount = Count(controlPoints, 2, "control_points");
  arrays.bones = reinterpret_cast<const BoneEdge*>(bones.data());
  arrays.boneCount = Count(bones, 2, "bones");
  if (records.itemsize() != sizeof(BoneWeightRecord) ||
      !(records.flags() & py::array::c_style) || !records.writeable() ||
      records.size() != arrays.vertexCount)
    throw py::value_error("records: expected one writable 32-byte record per vertex");
  arrays.weights = static_cast<BoneWeightRecord*>(records.mutable_data());
  arrays.weightCount = arrays.vertexCount;
  arrays.samplesPerBone = samplesPerBone;
  arrays.solverOption = solverOption;
  arrays.suppressInternalError = suppressInternalError ? 1 : 0;

  host::Host& host = SharedHost();
  host::JobRecord layout;
  host::LayOutJobRecord(arrays, layout);
  host::RunOptions options;
  options.recordSolverCall = false;
  host::RunResult result;
  {
    py::gil_scoped_release release;
    result = host.RunRecord(layout.record, options);
  }
  return {result.LogTexts(), result.aborted, result.exceptionType, result.message};
}

py::dict SpritePipeline(const std::string& spritePath, const py::object& bonesPath,
                        const py::object& bonesList, int32_t alphaThreshold, int64_t minRegion,
                        int64_t minHole, double margin, double edgeLength,
                        const py::object& recordType) {
  SpriteCall call;
  call.spritePath = spritePath;
  call.bonesPath = bonesPath;
  call.bonesList = bonesList;
  call.alphaThreshold = alphaThreshold;
  call.minRegion = minRegion;
  call.minHole = minHole;
  call.margin = margin;
  call.edgeLength = edgeLength;
  call.recordType = recordType;
  return RunSpritePipeline(call);
}

std::tuple<std::string, std::string> LibraryFiles() {
  SharedHost();
  const LoadedFiles files = SharedHostFiles();
  return {files.module, files.solver};
}

}  // namespace

}  // namespace bbw::python

PYBIND11_MODULE(_native, module) {
  module.doc() = "One bbwjob job through the reference host, on arrays in the host's layout.";
  module.def("run_job", &bbw::python::RunJob, py::arg("vertices").noconvert(),
             py::arg("indices").noconvert(), py::arg("control_points").noconvert(),
             py::arg("bones").noconvert(), py::arg("records").noconvert(),
             py::arg("samples_per_bone"), py::arg("solver_option"),
             py::arg("suppress_internal_error"));
  module.def("sprite_pipeline", &bbw::python::SpritePipeline, py::arg("sprite_path"),
             py::arg("bones_path"), py::arg("bones_list"), py::arg("alpha_threshold"),
             py::arg("min_region"), py::arg("min_hole"), py::arg("margin"),
             py::arg("edge_length"), py::arg("record_type"),
             "A sprite's mesh, and with a record type its weights (python/SpritePipeline.h).");
  module.def("sprite_settings", &bbw::python::SpriteSettings,
             "The sprite settings, {name: (default, lowest, highest)}.");
  module.def("library_files", &bbw::python::LibraryFiles,
             "The module and solver files the jobs run with, loading them on first use.");
}
