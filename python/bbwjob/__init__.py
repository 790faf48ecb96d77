"""Bone weights for 2D skinning from numpy arrays, through the bbwjob module and its solver.

    import numpy as np
    import bbwjob

    result = bbwjob.run(vertices, indices, control_points, bones)
    result.weights   # (n, 4) float32: each vertex's four weights
    result.bones     # (n, 4) int32: the bones they belong to
    result.log       # the module's messages
    matrix = bbwjob.dense_weights(result, len(bones))   # (n, bone count) float32

Jobs run through the same reference host, module and solver files as the bbwjob tool. The GIL is
released while a job runs, so threads can run jobs at once.
"""

import operator

import numpy as np

from . import _native

__all__ = ["JobAborted", "Result", "run", "dense_weights", "library_files"]

# One output record as the module writes it: four weights, then the four bones they belong to.
RECORD = np.dtype([("weights", "<f4", (4,)), ("bones", "<i4", (4,))])

_INT32 = np.iinfo(np.int32)


class JobAborted(RuntimeError):
    """The module ended the job: `exception_type` and `message` are what it ended it with, `log`
    the messages it wrote before."""

    def __init__(self, exception_type, message, log=()):
        # All three in args, so that the exception pickles (to another process) whole.
        super().__init__(exception_type, message, list(log))
        self.exception_type = exception_type
        self.message = message
        self.log = list(log)

    def __str__(self):
        return f"{self.exception_type}: {self.message}"


class Result:
    """One job's output: `weights` (n, 4) float32 and `bones` (n, 4) int32, one row per vertex in
    vertex order (views of the module's records), and `log`, the module's messages."""

    __slots__ = ("records", "weights", "bones", "log")

    def __init__(self, records, log):
        self.records = records
        self.weights = records["weights"]
        self.bones = records["bones"]
        self.log = log

    def __repr__(self):
        return f"<bbwjob.Result: {len(self.records)} vertices, {len(self.log)} log messages>"


def _array(value, name):
    """`value` as a numpy array (itself when it is one); numpy's own refusal names the argument."""
    try:
        return np.asarray(value)
    except ValueError as refusal:
        raise ValueError(f"{name}: {refusal}") from None


def _points(value, name):
    """An (n, 2) array of positions as float32 pairs, the array itself when it is one already."""
    array = _array(value, name)
    if array.dtype.kind not in "fiu":
        raise TypeError(f"{name}: expected float32 or float64 coordinates, got {array.dtype}")
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"{name}: expected shape (n, 2), got {array.shape}")
    return np.ascontiguousarray(array, dtype=np.float32)


def _integers(value, name):
    array = _array(value, name)
    if array.dtype.kind not in "iu":
        raise TypeError(f"{name}: expected integers, got {array.dtype}")
    return array


def _flat_int32(array, name):
    """The values as a flat int32 array; no copy when they are one already."""
    if array.size and not np.can_cast(array.dtype, np.int32):
        low, high = int(array.min()), int(array.max())
        if low < _INT32.min or high > _INT32.max:
            bad = low if low < _INT32.min else high
            raise ValueError(f"{name}: {bad} does not fit a 32-bit index")
    return np.ascontiguousarray(array, dtype=np.int32).reshape(-1)


def _indices(value):
    array = _integers(value, "indices")
    if not (array.ndim == 2 and array.shape[1] == 3 or array.ndim == 1):
        raise ValueError(f"indices: expected shape (m, 3) or a flat array, got {array.shape}")
    if array.size % 3:
        raise ValueError(f"indices: {array.size} values are not whole triangles of three")
    return _flat_int32(array, "indices")


def _pairs(value, name):
    array = _integers(value, name)
    if array.ndim != 2 or array.shape[1] != 2:
        raise ValueError(f"{name}: expected shape (b, 2), got {array.shape}")
    return _flat_int32(array, name)


def _int32(value, name):
    try:
        number = operator.index(value)
    except TypeError:
        raise TypeError(f"{name}: expected an integer, got {type(value).__name__}") from None
    if not _INT32.min <= number <= _INT32.max:
        raise ValueError(f"{name}: {number} does not fit 32 bits")
    return number


def run(vertices, indices, control_points, bones, samples_per_bone=10, solver_option=0,
        suppress_internal_error=False):
    """Runs one weight-generation job.

    vertices: (n, 2) float32 or float64 mesh positions, in pixels; indices: (m, 3) or flat
    integer triangle corners; control_points: (k, 2) positions; bones: (b, 2) pairs of control
    point indices. samples_per_bone, solver_option and suppress_internal_error are the job
    record's fields (see the job file format). Arrays already in the host's layout (C-ordered
    float32 pairs, int32 indices) are read in place.

    Returns a Result. Raises JobAborted when the module ended the job, TypeError or ValueError
    naming the argument whose type or shape is wrong, RuntimeError when the module or the solver
    file cannot be loaded.
    """
    vertex_array = _points(vertices, "vertices")
    index_array = _indices(indices)
    control_array = _points(control_points, "control_points")
    bone_array = _pairs(bones, "bones")
    samples = _int32(samples_per_bone, "samples_per_bone")
    option = _int32(solver_option, "solver_option")
    if not isinstance(suppress_internal_error, (bool, np.bool_)):
        raise TypeError("suppress_internal_error: expected a bool, got "
                        f"{type(suppress_internal_error).__name__}")
    records = np.empty(len(vertex_array), dtype=RECORD)
    log, aborted, exception_type, message = _native.run_job(
        vertex_array, index_array, control_array, bone_array, records, samples, option,
        bool(suppress_internal_error))
    if aborted:
        raise JobAborted(exception_type, message, log)
    return Result(records, log)


def dense_weights(result, bone_count):
    """The (n, bone_count) float32 matrix of a Result: row i holds vertex i's weight for every
    bone (zero for the bones not among its four)."""
    count = _int32(bone_count, "bone_count")
    if count < 1:
        raise ValueError(f"bone_count: expected at least 1, got {count}")
    weights, bones = result.weights, result.bones
    used = weights != 0
    if np.any(used & ((bones < 0) | (bones >= count))):
        bad = int(bones[used & ((bones < 0) | (bones >= count))][0])
        raise ValueError(f"bone_count: the result has weight on bone {bad}, outside 0 to {count - 1}")
    matrix = np.zeros((len(weights), count), dtype=np.float32)
    rows = np.broadcast_to(np.arange(len(weights))[:, None], weights.shape)
    np.add.at(matrix, (rows[used], bones[used]), weights[used])
    return matrix


def library_files():
    """The module and solver files the jobs run with, (module, solver), loading them if needed."""
    return _native.library_files()
