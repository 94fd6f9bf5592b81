"""Waiting for a state, for the tests' Python scripts: a check polled until it holds, with a
bound only so that a broken build fails instead of hanging. Nothing here waits for a time
in the hope that something has happened meanwhile.

A script imports it by its own folder (tests/Support), so it runs the same from ctest and
by hand."""
import time


def wait_for(what, check, bound):
    """check()'s first true value; polls every 50 ms, pumping nothing, until `bound` seconds
    have passed, then fails naming `what`."""
    end = time.monotonic() + bound
    while True:
        value = check()
        if value:
            return value
        if time.monotonic() > end:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(0.05)
