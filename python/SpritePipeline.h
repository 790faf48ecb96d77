// bbwjob._native's sprite functions: the tool's `mesh` and `skin` commands (tools/MeshCommand.cpp,
// tools/SkinCommand.cpp) on a sprite file, with the bones from a bones file or from a caller's
// list, and everything they make handed back as numpy arrays and numbers. bbwjob/__init__.py
// checks the settings' types and ranges first (the ranges come from SpriteSettings).
//
// Steps, in the tools' order: read the sprite, read the bones, trace and mesh the sprite, build
// the job (tools/SkinJob.h), and for a skin run it through the shared host as bbwjob.run does and
// say what a failed solve means (tools/ExplainSolverResult.h).
// The GIL is released from reading the sprite to the end of the job.
//
// Failure modes: a sprite or bones file that cannot be read raises OSError, one that is not a
// sprite or a bones file, a bones list that is not one and a sprite with nothing to trace raise
// ValueError, each with the tool's one-line message; a module or solver that cannot be loaded
// raises RuntimeError. A job that the module ended is not a failure here: the result says so.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <string>

namespace bbw::python {

struct SpriteCall {
  std::string spritePath;
  pybind11::object bonesPath;  // bytes, or None
  pybind11::object bonesList;  // a list of bone dicts, or None
  int32_t alphaThreshold = 1;
  int64_t minRegion = 4;
  int64_t minHole = 4;
  double margin = 2;
  double edgeLength = 30;
  pybind11::object recordType;  // the dtype of the result's records; None: mesh only
};

// The mesh (and, with a record type, the job's result) as a dict of the fields of
// bbwjob.SpriteMesh and bbwjob.SkinnedSprite.
pybind11::dict RunSpritePipeline(const SpriteCall& call);

// The settings as {name: (default, lowest, highest)}, in the Python module's names, the bounds
// those of the tool's options.
pybind11::dict SpriteSettings();

}  // namespace bbw::python
