"""mesh() and skin() give what the tool's `mesh` and `skin` commands write and say, bit for bit,
whether the bones come from a file or a list; bad files, bones lists and options raise errors that
name them; other threads run while a sprite is read and meshed."""

import json
import os
import re
import subprocess
import threading

import numpy as np
import pytest

import bbwjob
from conftest import EXAMPLES, TOOL

SPRITE = EXAMPLES / "figure-sprite.png"
BONES = EXAMPLES / "figure-sprite-bones.json"


def tool_output(command, tmp_path, *options):
    out = tmp_path / f"{command}.json"
    subprocess.run([TOOL, command, str(SPRITE), "--bones", str(BONES), "--out", str(out),
                    *options], check=True, capture_output=True)
    return json.loads(out.read_text())


def bits(values):
    return np.asarray(values, dtype=np.float32).view(np.uint32)


def bones_list():
    """The bones file's bones as the list a caller gives: tuples for the points."""
    listed = json.loads(BONES.read_text())["bones"]
    return [{**bone, "start": tuple(bone["start"]), "end": tuple(bone["end"])} for bone in listed]


def test_skin_gives_the_tools_result_file(tmp_path):
    expected = tool_output("skin", tmp_path)
    skinned = bbwjob.skin(SPRITE, BONES)
    assert skinned.vertices.dtype == np.float32 and skinned.indices.dtype == np.int32
    np.testing.assert_array_equal(skinned.vertices.view(np.uint32), bits(expected["vertices"]))
    np.testing.assert_array_equal(skinned.indices.reshape(-1), expected["indices"])
    assert skinned.outlines == [(o["first"], o["count"], o["part"], o["hole"])
                                for o in expected["outlines"]]
    assert skinned.bone_names == [bone["name"] for bone in expected["bones"]]
    weights = [[np.nan if w is None else w for w in r["weights"]] for r in expected["weights"]]
    np.testing.assert_array_equal(skinned.weights.view(np.uint32), bits(weights))
    np.testing.assert_array_equal(skinned.bone_indices, [r["bones"] for r in expected["weights"]])
    assert (skinned.image_width, skinned.image_height) == (expected["sprite"]["width"],
                                                           expected["sprite"]["height"])
    # The weights are a partition of unity on every vertex.
    dense = bbwjob.dense_weights(skinned.result, len(skinned.bone_names))
    np.testing.assert_allclose(dense.sum(axis=1), 1.0, rtol=1e-5)


@pytest.mark.parametrize("options", [{}, {"edge_length": 12, "margin": 0.5, "min_region": 50}],
                         ids=["defaults", "options"])
def test_mesh_with_a_bones_list_equals_mesh_with_the_file_and_the_tools_job(options, tmp_path):
    from_file = bbwjob.mesh(str(SPRITE), bones=BONES, **options)
    from_list = bbwjob.mesh(SPRITE, bones=bones_list(), **options)
    for name in bbwjob.SpriteMesh._FIELDS:
        if name != "seconds":
            np.testing.assert_array_equal(getattr(from_list, name), getattr(from_file, name),
                                          err_msg=name)
    flags = [f"--{name.replace('_', '-')}={value}" for name, value in options.items()]
    job = tool_output("mesh", tmp_path, *flags)
    np.testing.assert_array_equal(from_list.vertices.view(np.uint32), bits(job["vertices"]))
    np.testing.assert_array_equal(from_list.indices.reshape(-1), job["indices"])
    np.testing.assert_array_equal(from_list.uvs.view(np.uint32), bits(job["uvs"]))
    np.testing.assert_array_equal(from_list.control_points.view(np.uint32),
                                  bits(job["controlPoints"]))
    np.testing.assert_array_equal(from_list.bones, job["bones"])
    assert from_list.samples_per_bone == job["samplesPerBone"]


def test_a_bones_list_is_put_in_parent_order():
    listed = bones_list()
    meshed = bbwjob.mesh(SPRITE, bones=listed[::-1])
    names = meshed.bone_names
    assert sorted(names) == sorted(bone["name"] for bone in listed)
    parents = meshed.bone_parents
    for index, parent in enumerate(parents):
        assert parent < index
        expected = next(bone.get("parent") for bone in listed if bone["name"] == names[index])
        assert (names[parent] if parent >= 0 else None) == expected


def test_parts_without_bones_and_bones_outside_are_those_the_tool_warns_of(tmp_path):
    bones = [{"name": "torso", "start": [128, 156], "end": [128, 78]},
             {"name": "far", "parent": "torso", "start": [500, 500], "end": [510, 500]}]
    bones_path = tmp_path / "bones.json"
    bones_path.write_text(json.dumps({"bones": bones}))
    done = subprocess.run([TOOL, "mesh", str(SPRITE), "--bones", str(bones_path), "--out",
                           str(tmp_path / "job.json")], check=True, capture_output=True, text=True)
    parts = [int(part) for part in re.findall(r"^warning: part (\d+) ", done.stderr, re.M)]
    outside = re.findall(r'^warning: bone "([^"]+)" lies outside', done.stderr, re.M)
    meshed = bbwjob.mesh(SPRITE, bones)
    assert meshed.boneless_parts == parts and parts
    assert [meshed.bone_names[bone] for bone in meshed.outside_bones] == outside == ["far"]
    assert bbwjob.mesh(SPRITE, BONES).boneless_parts == []


@pytest.mark.parametrize("bones, status", [
    (None, 0),
    ([{"name": "far", "start": [500, 500], "end": [510, 500]}], 3),
], ids=["figure", "bone-outside"])
def test_a_failed_solve_is_explained_as_the_tool_explains_it(bones, status, tmp_path):
    bones_path = BONES
    if bones is not None:
        bones_path = tmp_path / "bones.json"
        bones_path.write_text(json.dumps({"bones": bones}))
    done = subprocess.run([TOOL, "skin", str(SPRITE), "--bones", str(bones_path), "--out",
                           str(tmp_path / "skin.json")], capture_output=True, text=True)
    assert done.returncode == status, done.stderr
    prefix = f"{SPRITE}: "
    notes = [line[len(prefix):] for line in done.stderr.splitlines() if line.startswith(prefix)]
    log = [line[len("log: "):] for line in done.stderr.splitlines() if line.startswith("log: ")]
    skinned = bbwjob.skin(SPRITE, bones_path)
    assert skinned.solver_failed == (status != 0)
    assert skinned.solver_notes == notes
    assert skinned.log == log
    assert bool(notes) == skinned.solver_failed


def test_the_gil_is_released_while_the_sprite_is_read_and_meshed(tmp_path):
    # The sprite comes through a FIFO that this thread writes only after the call has opened it:
    # a call that kept the GIL would wait for the writer, and the writer for the GIL.
    fifo = tmp_path / "sprite.png"
    os.mkfifo(fifo)
    made = {}
    worker = threading.Thread(target=lambda: made.update(mesh=bbwjob.skin(fifo, BONES)))
    worker.start()
    with open(fifo, "wb") as pipe:
        pipe.write(SPRITE.read_bytes())
    worker.join()
    expected = bbwjob.skin(SPRITE, BONES)
    np.testing.assert_array_equal(made["mesh"].vertices, expected.vertices)
    np.testing.assert_array_equal(made["mesh"].result.records.view(np.uint32),
                                  expected.result.records.view(np.uint32))


def test_four_threads_at_once_match_one_after_another():
    calls = [(bbwjob.skin, BONES, {}), (bbwjob.skin, bones_list(), {"edge_length": 12}),
             (bbwjob.mesh, BONES, {"margin": 0}), (bbwjob.mesh, None, {"min_hole": 0})]
    sequential = [call(SPRITE, bones, **options) for call, bones, options in calls]
    results, failures = [None] * len(calls), []
    start = threading.Barrier(len(calls))

    def work(index):
        call, bones, options = calls[index]
        try:
            start.wait()
            results[index] = call(SPRITE, bones, **options)
        except Exception as failure:  # reported below, with the call it came from
            failures.append((index, failure))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(calls))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    for result, expected in zip(results, sequential):
        np.testing.assert_array_equal(result.vertices, expected.vertices)
        np.testing.assert_array_equal(result.indices, expected.indices)
        if isinstance(expected, bbwjob.SkinnedSprite):
            np.testing.assert_array_equal(result.result.records.view(np.uint32),
                                          expected.result.records.view(np.uint32))


def write(path, data):
    path.write_bytes(data)
    return path


# Each row: the sprite (a path under tmp_path, made by the function), the bones, the error, and
# the start of the message after the sprite's or bones file's path ("" for a message of its own).
BAD_INPUTS = [
    ("missing", lambda d: d / "none.png", None, OSError, ": cannot open: No such file"),
    ("folder", lambda d: d, None, OSError, ": cannot read: is a folder"),
    ("not a PNG", lambda d: write(d / "a.png", b"GIF89a"), None, ValueError, ": not a PNG file"),
    ("cut short", lambda d: write(d / "a.png", SPRITE.read_bytes()[:200]), None, ValueError,
     ": damaged PNG"),
    ("bones missing", lambda d: SPRITE, "missing", OSError, ": cannot open"),
    ("bones not JSON", lambda d: SPRITE, "{", ValueError, ":1:2: invalid JSON"),
]


@pytest.mark.parametrize("sprite, bones, error, text", [row[1:] for row in BAD_INPUTS],
                         ids=[row[0] for row in BAD_INPUTS])
def test_bad_files_raise_the_tools_message(sprite, bones, error, text, tmp_path):
    sprite_path = sprite(tmp_path)
    bones_path = None
    if bones is not None:
        bones_path = tmp_path / "bones.json"
        if bones != "missing":
            bones_path.write_text(bones)
    with pytest.raises(error) as raised:
        bbwjob.mesh(sprite_path, bones=bones_path)
    named = bones_path if bones_path is not None else sprite_path
    assert str(raised.value).startswith(f"{named}{text}")


# Each row: the bones list, the error, the message.
BAD_BONES = [
    ([{"name": "arm", "start": (1, 2), "end": (3, 4)},
      {"name": "hand", "parent": "wrist", "start": (3, 4), "end": (5, 6)}],
     ValueError, 'bones[1].parent: no bone is named "wrist"'),
    ([], ValueError, "bones: expected at least one bone, got an empty array"),
    ([{"name": "arm", "start": (1, float("nan")), "end": (3, 4)}],
     ValueError, "bones[0].start[1]: expected a finite number in single precision, got nan"),
    ([{"name": "arm", "start": (1, 2), "end": (3, 4), "size": 2}],
     ValueError, "bones[0].size: unknown field"),
    ([{"name": "arm", "start": (1, object()), "end": (3, 4)}],
     TypeError, "bones[0].start[1]: expected a number, string, list or dict, got object"),
]


@pytest.mark.parametrize("bones, error, text", BAD_BONES, ids=range(len(BAD_BONES)))
def test_bad_bones_list_raises_the_named_field(bones, error, text):
    with pytest.raises(error) as raised:
        bbwjob.skin(SPRITE, bones)
    assert str(raised.value).startswith(text)


# Each row: the option, its value, the error, the message after the option's name.
BAD_OPTIONS = [
    ("alpha_threshold", 0, ValueError, "expected 1 to 255, got 0"),
    ("edge_length", 5.5, ValueError, "expected 6.0 to 16384.0, got 5.5"),
    ("margin", float("nan"), ValueError, "expected 0.0 to 64.0, got nan"),
    ("min_hole", 2**26 + 1, ValueError, "expected 0 to 67108864"),
    ("min_region", 1.5, TypeError, "expected an integer, got float"),
    ("margin", "2", TypeError, "expected a number, got str"),
    ("outline_detail", 1, TypeError, "not a sprite option"),
]


@pytest.mark.parametrize("name, value, error, text", BAD_OPTIONS, ids=range(len(BAD_OPTIONS)))
def test_bad_option_raises_the_named_error(name, value, error, text):
    with pytest.raises(error) as raised:
        bbwjob.mesh(SPRITE, **{name: value})
    assert str(raised.value).startswith(f"{name}: {text}")
