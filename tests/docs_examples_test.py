#!/usr/bin/env python3
"""Every example of README.md and docs/*.md that shows a command and what it
prints (an indented block whose line starts with "$ ", the lines after it up
to the block's end being the output) is run again, on the demo's runs, and
must print what the page shows. The commands run with bash in a temporary
folder holding `build/` (the tools and the demo's outputs) and a copy of
`examples/`; a destination 127.0.0.1:PORT is given a port from the system.
delayline-play's figures of time (decimals) are not compared: they are the
machine's. An example whose tool is missing is skipped with its reason.

Usage: docs_examples_test.py BUILD_DIR SOURCE_DIR"""
import glob
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402

BUILD, SOURCE = (os.path.abspath(a) for a in sys.argv[1:3])
PAGES = [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))
# Tools an example may need beyond bash and coreutils, with the package that brings each.
OPTIONAL = {"tshark": "apt-get install tshark"}


def examples(text):
    """(line number, command, expected output) of each example of a page."""
    found = []
    lines = text.split("\n")
    i = 0
    while i < len(lines):
        if not lines[i].startswith("    $ "):
            i += 1
            continue
        start = i + 1
        command = lines[i][len("    $ "):]
        while command.endswith("\\") and i + 1 < len(lines):
            i += 1
            command = command[:-1] + " " + lines[i].strip()
        output = []
        i += 1
        while i < len(lines) and lines[i].startswith("    ") and not lines[i].startswith("    $ "):
            output.append(lines[i][4:])
            i += 1
        found.append((start, command, "".join(line + "\n" for line in output)))
    return found


def timeless(text):
    """The text with its decimal figures (times) blanked."""
    return re.sub(r"\d+\.\d+", "#", text)


class Pages(unittest.TestCase):
    folder = None
    receiver = None

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="delayline-docs-")
        build = os.path.join(cls.folder, "build")
        os.mkdir(build)
        for tool in glob.glob(os.path.join(BUILD, "delayline*")):
            if os.path.isfile(tool) and os.access(tool, os.X_OK):
                os.symlink(tool, os.path.join(build, os.path.basename(tool)))
        shutil.copytree(os.path.join(SOURCE, "examples"), os.path.join(cls.folder, "examples"))
        r = subprocess.run(["bash", os.path.join(SOURCE, "examples", "demo"), build], capture_output=True,
                           text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError(f"make demo's script failed:\n{r.stdout}{r.stderr}")
        # A port for the examples that play to 127.0.0.1: held open, so that nothing else takes it.
        cls.receiver = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        cls.receiver.bind(("127.0.0.1", 0))

    @classmethod
    def tearDownClass(cls):
        cls.receiver.close()
        shutil.rmtree(cls.folder)

    def check_example(self, page, line, command, expected):
        tool = command.split()[0]
        if tool in OPTIONAL and shutil.which(tool) is None:
            self.skipTest(f"the example of {page}:{line} ({tool} is not installed; {OPTIONAL[tool]})")
        if tool.startswith("delayline") and not os.path.exists(os.path.join(self.folder, "build", tool)):
            self.skipTest(f"the example of {page}:{line} ({tool} was not built)")
        for made in re.findall(r"build/demo/[\w.-]+", command):
            if not os.path.exists(os.path.join(self.folder, made)):
                self.skipTest(f"the example of {page}:{line} ({made} was not made: its tool was not built)")
        port = self.receiver.getsockname()[1]
        command = re.sub(r"127\.0\.0\.1:\d+", f"127.0.0.1:{port}", command)
        env = dict(os.environ, PATH=os.path.join(self.folder, "build") + os.pathsep + os.environ["PATH"])
        r = subprocess.run(["bash", "-c", command], cwd=self.folder, env=env, capture_output=True, text=True,
                           timeout=120)
        got = r.stdout
        if tool == "delayline-play":
            got, expected = timeless(got), timeless(expected)
        self.assertEqual(r.returncode, 0, f"{page}:{line}: {command}\n{r.stderr}")
        self.assertEqual(got, expected, f"{page}:{line}: {command}")


def add_cases():
    for path in PAGES:
        page = os.path.relpath(path, SOURCE)
        with open(path) as f:
            cases = examples(f.read())
        for line, command, expected in cases:
            name = "test_" + re.sub(r"\W", "_", page) + f"_line_{line}"
            setattr(Pages, name, lambda self, p=page, n=line, c=command, e=expected: self.check_example(p, n, c, e))


add_cases()

if __name__ == "__main__":
    sys.exit(testmain.run())
