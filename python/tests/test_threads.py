"""Four threads running jobs at once get the records of the same jobs run one after another."""

import threading

import numpy as np

import bbwjob
from conftest import load_job

NAMES = ["strip.json", "hole.json", "figure.json", "mesh-failure.json"]


def test_four_threads_at_once_match_one_after_another():
    jobs = [load_job(name) for name in NAMES]
    sequential = [bbwjob.run(**job) for job in jobs]
    rounds = 3
    results = [[None] * rounds for _ in jobs]
    failures = []
    start = threading.Barrier(len(jobs))

    def work(index):
        try:
            start.wait()
            for r in range(rounds):
                # Each thread starts with another job every round, so that all four kinds overlap.
                job_index = (index + r) % len(jobs)
                results[job_index][r] = bbwjob.run(**jobs[job_index])
        except Exception as failure:  # reported below, with the thread it came from
            failures.append((index, failure))

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(jobs))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert not failures
    for job_index, expected in enumerate(sequential):
        for result in results[job_index]:
            np.testing.assert_array_equal(result.records.view(np.uint32),
                                          expected.records.view(np.uint32))
            assert result.log == expected.log
