"""Fixtures: the example jobs, and what the bbwjob tool makes of them.

The test of the build tree runs with PYTHONPATH naming build/python, BBW_TOOL the built tool and
BBW_EXAMPLES the examples folder (python/CMakeLists.txt sets all three).
"""

import json
import os
import pathlib
import subprocess

import numpy as np
import pytest

EXAMPLES = pathlib.Path(os.environ["BBW_EXAMPLES"])
TOOL = os.environ["BBW_TOOL"]


def load_job(name):
    """The job file examples/NAME as run()'s arguments, in the job file's order."""
    job = json.loads((EXAMPLES / name).read_text())
    return {
        "vertices": np.asarray(job["vertices"], dtype=np.float64),
        "indices": np.asarray(job["indices"], dtype=np.int64),
        "control_points": np.asarray(job["controlPoints"], dtype=np.float64),
        "bones": np.asarray(job["bones"], dtype=np.int64),
        "samples_per_bone": job.get("samplesPerBone", 10),
        "solver_option": job.get("solverOption", 0),
        "suppress_internal_error": job.get("suppressInternalError", False),
    }


def write_job(path, job):
    """Writes run()'s arguments as a job file for the tool."""
    path.write_text(json.dumps({
        "vertices": np.asarray(job["vertices"]).tolist(),
        "indices": np.asarray(job["indices"]).reshape(-1).tolist(),
        "controlPoints": np.asarray(job["control_points"]).tolist(),
        "bones": np.asarray(job["bones"]).tolist(),
        "samplesPerBone": job["samples_per_bone"],
        "solverOption": job["solver_option"],
        "suppressInternalError": job["suppress_internal_error"],
    }))


class ToolRun:
    """The tool's records (as float32 and int32 arrays, or None when it wrote none), its log
    messages, and the exception type and message of an abort ("" when there was none)."""

    def __init__(self, weights, bones, log, exception_type, message):
        self.weights, self.bones, self.log = weights, bones, log
        self.exception_type, self.message = exception_type, message


def run_tool(job_path, out_dir):
    out = out_dir / "weights.json"
    done = subprocess.run([TOOL, "run", str(job_path), "--out", str(out)], capture_output=True,
                          text=True, check=False)
    log, exception_type, message = [], "", ""
    for line in done.stderr.splitlines():
        if line.startswith("log: "):
            log.append(line[len("log: "):])
        elif line.startswith("aborted: "):
            exception_type, message = line[len("aborted: "):].split(": ", 1)
    weights = bones = None
    if out.exists():
        records = json.loads(out.read_text())["weights"]
        weights = np.array([[np.nan if w is None else w for w in r["weights"]] for r in records],
                           dtype=np.float32).reshape(-1, 4)
        bones = np.array([r["bones"] for r in records], dtype=np.int32).reshape(-1, 4)
    assert done.returncode in (0, 1, 3), done.stderr
    return ToolRun(weights, bones, log, exception_type, message)


@pytest.fixture
def tool(tmp_path):
    """run_tool on a job file, or on run()'s arguments written as one."""
    def run(job):
        if isinstance(job, str):
            return run_tool(EXAMPLES / job, tmp_path)
        path = tmp_path / "job.json"
        write_job(path, job)
        return run_tool(path, tmp_path)
    return run
