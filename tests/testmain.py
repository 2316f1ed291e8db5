"""Runs the unittest cases of a test script, each reported on its own line.

A skipped case also prints "skipped: REASON", the line tests/summary.py
gathers; the exit status is 1 when a case failed, 77 (ctest's skip code for
these scripts) when every case was skipped, else 0."""
import sys
import unittest


def run(module="__main__"):
    suite = unittest.defaultTestLoader.loadTestsFromModule(sys.modules[module])
    result = unittest.TextTestRunner(stream=sys.stdout, verbosity=2).run(suite)
    for _, reason in result.skipped:
        print(f"skipped: {reason}")
    if not result.wasSuccessful():
        return 1
    if result.testsRun and len(result.skipped) == result.testsRun:
        return 77
    return 0
