"""Arguments of the wrong type raise TypeError, of the wrong shape or range ValueError, each
naming the argument; arrays already in the host's layout are used as they are."""

import numpy as np
import pytest

import bbwjob
from test_aborts import square

# Each row: the argument, its bad value, the error, what the message says after the name.
BAD_ARGUMENTS = [
    ("vertices", np.zeros((4, 3), np.float32), ValueError, "expected shape (n, 2), got (4, 3)"),
    ("vertices", np.zeros(8, np.float32), ValueError, "expected shape (n, 2), got (8,)"),
    ("vertices", np.zeros((4, 2), np.complex64), TypeError, "expected float32 or float64"),
    ("vertices", [["a", "b"]] * 4, TypeError, "expected float32 or float64"),
    ("vertices", np.zeros((4, 2), bool), TypeError, "expected float32 or float64"),
    ("vertices", [[0, 0], [1]], ValueError, "inhomogeneous shape"),
    ("indices", np.zeros((2, 3), np.float32), TypeError, "expected integers, got float32"),
    ("indices", np.zeros((2, 4), np.int32), ValueError, "expected shape (m, 3) or a flat array"),
    ("indices", np.zeros((1, 2, 3), np.int32), ValueError, "expected shape (m, 3) or a flat"),
    ("indices", np.zeros(4, np.int32), ValueError, "4 values are not whole triangles"),
    ("indices", np.array([0, 1, 2**40], np.int64), ValueError, "1099511627776 does not fit"),
    ("control_points", np.zeros(4, np.float64), ValueError, "expected shape (n, 2), got (4,)"),
    ("control_points", np.zeros((2, 2), object), TypeError, "expected float32 or float64"),
    ("bones", np.zeros((1, 2), np.float64), TypeError, "expected integers, got float64"),
    ("bones", np.zeros((1, 3), np.int32), ValueError, "expected shape (b, 2), got (1, 3)"),
    ("bones", np.array([[0, -2**33]]), ValueError, "-8589934592 does not fit"),
    ("samples_per_bone", 1.5, TypeError, "expected an integer, got float"),
    ("samples_per_bone", 2**31, ValueError, "2147483648 does not fit 32 bits"),
    ("solver_option", "100", TypeError, "expected an integer, got str"),
    ("suppress_internal_error", 1, TypeError, "expected a bool, got int"),
]


@pytest.mark.parametrize("argument, value, error, text", BAD_ARGUMENTS,
                         ids=[f"{row[0]}-{i}" for i, row in enumerate(BAD_ARGUMENTS)])
def test_bad_argument_raises_the_named_error(argument, value, error, text):
    with pytest.raises(error) as raised:
        bbwjob.run(**square(**{argument: value}))
    assert str(raised.value).startswith(f"{argument}: ")
    assert text in str(raised.value)


def test_other_layouts_give_the_same_records():
    reference = bbwjob.run(**square())
    converted = bbwjob.run(**square(
        vertices=np.asfortranarray(square()["vertices"].astype(np.float64)),
        indices=np.array([0, 1, 2, 0, 2, 3], dtype=np.uint16),
        control_points=[[10, 20], [30, 20]],
        bones=[[0, 1]]))
    np.testing.assert_array_equal(converted.records, reference.records)


def test_arrays_in_the_hosts_layout_are_not_copied():
    job = square()
    assert bbwjob._points(job["vertices"], "vertices") is job["vertices"]
    assert np.shares_memory(bbwjob._indices(job["indices"]), job["indices"])
    assert np.shares_memory(bbwjob._pairs(job["bones"], "bones"), job["bones"])
    assert not np.shares_memory(bbwjob._points(job["vertices"].astype(np.float64), "vertices"),
                                job["vertices"])
