"""What the Python test scripts share: a test case whose named checks each
report on their own (a failure names its check and keeps the case going),
and the runner that reports each case on its own line.

A skipped case also prints "skipped: REASON", the line tests/summary.py
gathers; the exit status is 1 when a case failed, 77 (ctest's skip code for
these scripts) when every case was skipped, else 0."""
import shutil
import sys
import tempfile
import unittest


class Case(unittest.TestCase):
    """A test case with a private temporary folder, `self.work`."""
    prefix = "delayline-test-"

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix=self.prefix)
        self.addCleanup(shutil.rmtree, self.work, True)

    def check(self, name, condition, detail=""):
        """One named check: a failure is reported with its name and detail,
        and the case goes on to its next check."""
        with self.subTest(name):
            self.assertTrue(condition, detail)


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
