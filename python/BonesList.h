// A caller's list of bones (dicts of name, parent, start and end) as the JSON value a bones
// file's "bones" array would be, so that tools/BonesFile.h checks and orders it with the same
// messages. Python's None, bools, integers, floats (numpy's scalars too), strings, dicts with
// string keys, lists, tuples and numpy arrays become their JSON counterparts.
//
// Input: the list, with the GIL held. Output: the JSON value. Throws TypeError naming the field
// ("bones[1].start[0]") of a value that has no JSON counterpart, ValueError for nesting deeper
// than maxJsonDepth.
#pragma once

#include <pybind11/pybind11.h>

#include <nlohmann/json.hpp>

namespace bbw::python {

nlohmann::json BonesListJson(pybind11::handle list);

}  // namespace bbw::python
