"""What the Python test scripts share: a test case whose named checks each
report on their own (a failure names its check and keeps the case going),
and the runner that reports each case on its own line.

A skipped case also prints "skipped: REASON", the line tests/summary.py
gathers; the exit status is 1 when a case failed, 77 (ctest's skip code for
these scripts) when every case was skipped, else 0."""
import importlib
import os
import pty
import select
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


def read_pty(master):
    """What the other end of a pty wrote, read until it is closed or quiet for 0.2 s."""
    said = b""
    while select.select([master], [], [], 0.2)[0]:
        try:
            chunk = os.read(master, 65536)
        except OSError:  # the other end closed
            break
        if not chunk:
            break
        said += chunk
    return said


def on_pty(run):
    """`run(tty)`'s result and what it had written to `tty`, the far end of a
    new pty (a terminal), closed before it is read."""
    master, slave = pty.openpty()
    try:
        result = run(slave)
        os.close(slave)
        slave = None
        return result, read_pty(master)
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)


def gstreamer(elements, *modules):
    """GStreamer's Gst, initialised, and the gi.repository modules named, then
    None; or as many Nones and the reason they cannot be used: the Python
    binding or one of the `elements` missing."""
    try:
        import gi
        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
        more = [importlib.import_module(f"gi.repository.{name}") for name in modules]
    except (ImportError, ValueError) as e:
        return (None,) * (1 + len(modules)) + (f"GStreamer's Python binding is not installed for {sys.executable} "
                                               f"({e}; apt-get install python3-gi gir1.2-gstreamer-1.0)",)
    Gst.init(None)
    for element in elements:
        if Gst.ElementFactory.find(element) is None:
            return (None,) * (1 + len(modules)) + (f"the GStreamer element {element} is missing "
                                                   "(apt-get install gstreamer1.0-plugins-good)",)
    return (Gst, *more, None)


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
