"""Jobs through Python give the tool's records bit for bit, and the module's own texts."""

import numpy as np
import pytest

import bbwjob
from conftest import load_job


@pytest.mark.parametrize("name", ["strip.json", "hole.json", "mesh-failure.json"])
def test_records_and_log_match_the_tool(name, tool):
    result = bbwjob.run(**load_job(name))
    expected = tool(name)
    assert result.weights.shape == (len(expected.weights), 4)
    assert result.weights.dtype == np.float32 and result.bones.dtype == np.int32
    np.testing.assert_array_equal(result.weights.view(np.uint32), expected.weights.view(np.uint32))
    np.testing.assert_array_equal(result.bones, expected.bones)
    assert result.log == expected.log


def test_dense_weights_places_each_weight_in_its_bone_column():
    job = load_job("strip.json")
    result = bbwjob.run(**job)
    matrix = bbwjob.dense_weights(result, len(job["bones"]))
    assert matrix.shape == (len(job["vertices"]), len(job["bones"]))
    assert matrix.dtype == np.float32
    np.testing.assert_allclose(matrix.sum(axis=1), 1.0, rtol=1e-6)
    for row in (0, 100, 305):
        for weight, bone in zip(result.weights[row], result.bones[row]):
            if weight:
                assert matrix[row, bone] == pytest.approx(weight)
    # Every bone leads somewhere along the strip.
    assert set(matrix.argmax(axis=1)) == {0, 1, 2}
    with pytest.raises(ValueError, match="^bone_count: the result has weight on bone 2"):
        bbwjob.dense_weights(result, 2)
