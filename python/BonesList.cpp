/*
 * Turns a Python value into JSON by walking it recursively, testing its type in an order that
 * matters because several Python types pass more than one test. Each level extends the field path
 * and the depth, so an error names the exact element and a list that contains itself ends at the
 * depth limit.
 */
#include "python/BonesList.h"

#include <pybind11/numpy.h>

#include <cmath>
#include <string>

#include "tools/JsonInput.h"

namespace py = pybind11;

namespace bbw::python {

namespace {

using nlohmann::json;

json ToJson(py::handle value, const std::string& field, int depth) {
  if (depth > tool::maxJsonDepth)
    throw py::value_error(field + ": nested deeper than " + std::to_string(tool::maxJsonDepth) +
                          " levels");
  PyObject* object = value.ptr();
  if (object == Py_None) return nullptr;
  // Python's bool is a subclass of int, so this must precede the integer test, or True would
  // become 1.
  if (PyBool_Check(object)) return object == Py_True;
  if (PyUnicode_Check(object)) return value.cast<std::string>();
  // Before numbers: an array converts to a number when it holds one.
  if (py::isinstance<py::array>(value)) return ToJson(value.attr("tolist")(), field, depth);
  // Integers (numpy's too) before floats: numpy's integers convert to float as well.
  if (PyLong_Check(object) || PyIndex_Check(object)) {
    // PyNumber_Index returns a new reference or null; stealing it hands the release to the
    // py::int_.
    const py::int_ number = py::reinterpret_steal<py::int_>(PyNumber_Index(object));
    if (!number) throw py::error_already_set();
    int overflow = 0;
    const long long exact = PyLong_AsLongLongAndOverflow(number.ptr(), &overflow);
    if (overflow == 0) return static_cast<int64_t>(exact);
    // Beyond 64 bits: as a double, or an infinity beyond that, for the coordinate's check.
    const double rounded = PyLong_AsDouble(number.ptr());
    // -1.0 is also a legitimate result, so only a pending error marks failure: 2**63 passes as
    // about 9.22e18, while 10**400 exceeds a double and becomes an infinity with the overflow's
    // sign.
    if (rounded == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      return overflow > 0 ? HUGE_VAL : -HUGE_VAL;
    }
    return rounded;
  }
  if (PyFloat_Check(object) || PyNumber_Check(object)) {
    const double number = PyFloat_AsDouble(object);
    if (number == -1.0 && PyErr_Occurred()) {
      PyErr_Clear();
      throw py::type_error(field + ": expected a number, string, list or dict, got " +
                           std::string(Py_TYPE(object)->tp_name));
    }
    return number;
  }
  if (PyDict_Check(object)) {
    json entries = json::object();
    for (const auto& [key, entry] : py::reinterpret_borrow<py::dict>(value)) {
      if (!PyUnicode_Check(key.ptr()))
        throw py::type_error(field + ": expected string keys, got " +
                             std::string(Py_TYPE(key.ptr())->tp_name));
      const std::string name = key.cast<std::string>();
      // For bones[1].start[0] the depths are 1 for the list, 2 for the dict, 3 for start and 4 for
      // the number.
      entries[name] = ToJson(entry, field + "." + name, depth + 1);
    }
    return entries;
  }
  if (PyList_Check(object) || PyTuple_Check(object)) {
    json items = json::array();
    size_t index = 0;
    for (const py::handle item : value)
      items.push_back(ToJson(item, field + "[" + std::to_string(index++) + "]", depth + 1));
    return items;
  }
  throw py::type_error(field + ": expected a number, string, list or dict, got " +
                       std::string(Py_TYPE(object)->tp_name));
}

}  // namespace

json BonesListJson(py::handle list) { return ToJson(list, "bones", 1); }

}  // namespace bbw::python
