"""A job the module ends raises JobAborted with the module's exception type and message (the
tool's texts for the same job), and the log written before."""

import pickle

import numpy as np
import pytest

import bbwjob
from conftest import load_job


def square(**changes):
    job = {
        "vertices": np.array([[0, 0], [40, 0], [40, 40], [0, 40]], dtype=np.float32),
        "indices": np.array([[0, 1, 2], [0, 2, 3]], dtype=np.int32),
        "control_points": np.array([[10, 20], [30, 20]], dtype=np.float32),
        "bones": np.array([[0, 1]], dtype=np.int32),
        "samples_per_bone": 10,
        "solver_option": 0,
        "suppress_internal_error": False,
    }
    job.update(changes)
    return job


# Each row: what is wrong, the job, the exception type the module ends it with.
ABORTS = [
    ("no samples per bone", square(samples_per_bone=0), "errorId"),
    ("a triangle corner past the vertices", square(indices=np.array([0, 1, 7, 0, 2, 3])),
     "System.IndexOutOfRangeException"),
    ("a negative triangle corner", square(indices=np.array([0, 1, 2, 0, -1, 3])),
     "System.IndexOutOfRangeException"),
    ("a bone end past the control points", square(bones=np.array([[0, 2]])),
     "System.IndexOutOfRangeException"),
]


@pytest.mark.parametrize("what, job, exception_type", ABORTS, ids=[row[0] for row in ABORTS])
def test_abort_raises_job_aborted_with_the_modules_texts(what, job, exception_type, tool):
    with pytest.raises(bbwjob.JobAborted) as raised:
        bbwjob.run(**job)
    expected = tool(job)
    assert raised.value.exception_type == exception_type == expected.exception_type
    assert raised.value.message == expected.message and raised.value.message
    assert str(raised.value) == f"{expected.exception_type}: {expected.message}"
    assert raised.value.log == expected.log
    copy = pickle.loads(pickle.dumps(raised.value))
    assert (copy.exception_type, copy.message, copy.log) == (exception_type, expected.message,
                                                             expected.log)


def test_the_square_itself_runs():
    result = bbwjob.run(**square())
    np.testing.assert_allclose(result.weights.sum(axis=1), 1.0, rtol=1e-6)


def test_abort_then_run_on_the_same_thread():
    with pytest.raises(bbwjob.JobAborted):
        bbwjob.run(**square(samples_per_bone=0))
    assert bbwjob.run(**load_job("strip.json")).weights.shape == (306, 4)
