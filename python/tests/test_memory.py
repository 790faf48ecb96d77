"""A thousand runs leave resident memory where it was after the first ones."""

import os

import bbwjob
from conftest import load_job


def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_no_leak_over_a_thousand_runs():
    job = load_job("strip.json")
    aborting = dict(job, samples_per_bone=0)
    # Warm-up: the libraries are loaded, the solver's workers started, the allocators grown.
    for _ in range(100):
        bbwjob.run(**job)
    before = resident_bytes()
    for run in range(1000):
        bbwjob.run(**job)
        if run % 10 == 0:
            try:
                bbwjob.run(**aborting)
            except bbwjob.JobAborted:
                pass
    grown = resident_bytes() - before
    # One run's records alone are 306 x 32 bytes, its host state several times that: a leak of
    # either over a thousand runs is ten megabytes or more.
    assert grown < 4 * 1024 * 1024, f"resident memory grew by {grown} bytes"
