"""Bone weights for 2D skinning from numpy arrays, through the bbwjob module and its solver.

    import numpy as np
    import bbwjob

    result = bbwjob.run(vertices, indices, control_points, bones)
    result.weights   # (n, 4) float32: each vertex's four weights
    result.bones     # (n, 4) int32: the bones they belong to
    result.log       # the module's messages
    matrix = bbwjob.dense_weights(result, len(bones))   # (n, bone count) float32

From a sprite, as the tool's `mesh` and `skin` commands make them:

    meshed = bbwjob.mesh("sprite.png", bones="sprite-bones.json", edge_length=20)
    meshed.vertices, meshed.indices, meshed.uvs, meshed.control_points, meshed.bones
    skinned = bbwjob.skin("sprite.png", [{"name": "arm", "start": (10, 40), "end": (60, 40)}])
    skinned.weights, skinned.bone_indices, skinned.bone_names

Jobs run through the same reference host, module and solver files as the bbwjob tool. The GIL is
released while a job runs (and while a sprite is read, traced and meshed), so threads can run jobs
at once.
"""

import numbers
import operator
import os
import types

import numpy as np

# The solver's factorisation library brings the OpenMP runtime, which reads this when the solver
# is loaded, at the first job: its threads then wait passively instead of spinning between
# parallel regions, unless the user chose otherwise.
os.environ.setdefault("OMP_WAIT_POLICY", "PASSIVE")

from . import _native

__all__ = ["JobAborted", "Result", "SpriteMesh", "SkinnedSprite", "SPRITE_OPTIONS", "run", "mesh",
           "skin", "dense_weights", "library_files"]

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


# The sprite options, {name: (default, lowest, highest)}: the tool's defaults and bounds, read-only
# since the checks read them.
SPRITE_OPTIONS = types.MappingProxyType(_native.sprite_settings())
_COUNT_OPTIONS = ("alpha_threshold", "min_region", "min_hole")


class SpriteMesh:
    """A sprite's mesh, as `bbwjob mesh` makes it, in sprite pixels (x right, y down).

    vertices (n, 2) float32, indices (m, 3) int32, uvs (n, 2) float32 (the position over the
    image's size). The outlines' vertices come first: outer outlines, then holes, then the
    interior; outlines lists them as (first, count, part, hole), outline_vertex_count counts them
    and outer_outline_vertex_count the outer ones. control_points (k, 2) float32, bones (b, 2)
    int32 and samples_per_bone are the job's, for run(); bone_names and bone_parents (-1 for
    none) the bones in that order, parents first. What the tool warns of: boneless_parts, the
    parts that hold no bone (their vertices get the module's fallback record, all weight on bone
    0), and outside_bones, the bones that meet no triangle. image_width, image_height, and the
    report: regions, holes, dropped_regions, filled_holes, smallest_angle (degrees), longest_edge,
    smallest_doubled_area, seconds.
    """

    _FIELDS = ("vertices", "indices", "uvs", "outline_vertex_count", "outer_outline_vertex_count",
               "outlines", "control_points", "bones", "samples_per_bone", "bone_names",
               "bone_parents", "boneless_parts", "outside_bones", "image_width", "image_height",
               "regions", "holes", "dropped_regions", "filled_holes", "smallest_angle",
               "longest_edge", "smallest_doubled_area", "seconds")
    __slots__ = _FIELDS

    def __init__(self, fields):
        for name in SpriteMesh._FIELDS:
            setattr(self, name, fields[name])

    def __repr__(self):
        return (f"<bbwjob.{type(self).__name__}: {len(self.vertices)} vertices, "
                f"{len(self.indices)} triangles, {len(self.bone_names)} bones>")


class SkinnedSprite(SpriteMesh):
    """A SpriteMesh with its job's result, as `bbwjob skin` makes it: result (a Result), and
    from it weights (n, 4) float32, bone_indices (n, 4) int32 (into bone_names) and log. When
    the solver failed (the tool's exit status 3), solver_failed is true and solver_notes holds
    the tool's lines on what failed and what in the sprite or the bones caused it; the records
    are then the module's fallback records."""

    __slots__ = ("result", "weights", "bone_indices", "log", "solver_failed", "solver_notes")

    def __init__(self, fields, result):
        super().__init__(fields)
        self.result = result
        self.weights = result.weights
        self.bone_indices = result.bones
        self.log = result.log
        self.solver_failed = fields["solver_failed"]
        self.solver_notes = fields["solver_notes"]


def _file_path(value, name):
    """A path as the bytes the file system takes; a path names a file, "-" too."""
    try:
        path = os.fsencode(value)
    except TypeError:
        raise TypeError(f"{name}: expected a path, got {type(value).__name__}") from None
    if not path:
        raise ValueError(f"{name}: expected a path, got an empty one")
    if b"\0" in path:
        raise ValueError(f"{name}: a path holds no NUL character")
    # The tool reads "-" as standard input; here it is the file of that name.
    return b"./-" if path == b"-" else path


def _sprite_options(options):
    """The options, checked against the tool's bounds, with the defaults for those not given."""
    unknown = sorted(set(options) - set(SPRITE_OPTIONS))
    if unknown:
        raise TypeError(f"{unknown[0]}: not a sprite option (they are "
                        f"{', '.join(SPRITE_OPTIONS)})")
    checked = {}
    for name, (default, lowest, highest) in SPRITE_OPTIONS.items():
        value = options.get(name, default)
        counted = name in _COUNT_OPTIONS
        if isinstance(value, (bool, np.bool_)) or not isinstance(
                value, numbers.Integral if counted else numbers.Real):
            raise TypeError(f"{name}: expected {'an integer' if counted else 'a number'}, got "
                            f"{type(value).__name__}")
        number = operator.index(value) if counted else float(value)
        if not lowest <= number <= highest:
            raise ValueError(f"{name}: expected {lowest} to {highest}, got {value}")
        checked[name] = number
    return checked


def _sprite_pipeline(sprite_path, bones, options, record_type):
    sprite = _file_path(sprite_path, "sprite_path")
    bones_path = bones_list = None
    if isinstance(bones, (str, bytes, os.PathLike)):
        bones_path = _file_path(bones, "bones")
    elif isinstance(bones, (list, tuple)):
        bones_list = bones
    elif bones is not None:
        raise TypeError("bones: expected a bones file's path or a list of bones, got "
                        f"{type(bones).__name__}")
    return _native.sprite_pipeline(sprite, bones_path, bones_list,
                                   record_type=record_type, **_sprite_options(options))


def mesh(sprite_path, bones=None, **options):
    """Traces and meshes the sprite at `sprite_path` (a PNG) as `bbwjob mesh` does.

    bones: None, the path of a bones file, or a list of bones as its "bones" array holds them,
    {"name": ..., "parent": ... (optional), "start": (x, y), "end": (x, y)}, in sprite pixels
    (y down); the mesh is finer near them. options: alpha_threshold, min_region, min_hole,
    margin, edge_length, as the tool's options of those names (SPRITE_OPTIONS holds their
    defaults and bounds).

    Returns a SpriteMesh. Raises OSError when the sprite or the bones file cannot be read,
    ValueError when it is not a sprite or a bones file, the bones list is not one, the sprite
    has nothing to trace or an option is out of bounds, TypeError for an argument of the wrong
    type; each message names the file, the field or the option.
    """
    return SpriteMesh(_sprite_pipeline(sprite_path, bones, options, None))


def skin(sprite_path, bones, **options):
    """Meshes the sprite as mesh() does and weights it to `bones` as `bbwjob skin` does.

    Returns a SkinnedSprite. Raises what mesh() raises, JobAborted when the module ended the job
    and RuntimeError when the module or the solver file cannot be loaded.
    """
    if bones is None:
        raise TypeError("bones: skin() needs bones: a bones file's path or a list of bones")
    fields = _sprite_pipeline(sprite_path, bones, options, RECORD)
    if fields["aborted"]:
        raise JobAborted(fields["exception_type"], fields["message"], fields["log"])
    return SkinnedSprite(fields, Result(fields["records"], fields["log"]))


def library_files():
    """The module and solver files the jobs run with, (module, solver), loading them if needed."""
    return _native.library_files()
