#!/usr/bin/env python3
"""docs/jitter.svg, the picture the README shows, is what the tools draw
today from the demo's jitter run.

Usage: picture_test.py DELAYLINE DELAYLINE_PLOT SOURCE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklist import check, finish  # noqa: E402


def main():
    delayline, plot, source = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="delayline-picture-")
    try:
        examples = os.path.join(source, "examples")
        subprocess.run([delayline, os.path.join(examples, "profile-jitter.txt"), os.path.join(examples, "speech.g192"),
                        os.path.join(work, "jitter.rtp"), os.path.join(work, "jitter-trace.txt"), "2"], check=True)
        svg = os.path.join(work, "jitter.svg")
        r = subprocess.run([plot, os.path.join(work, "jitter-trace.txt"), svg, "--title", "profile-jitter.txt"],
                           capture_output=True, text=True)
        check("delayline-plot draws the jitter run", r.returncode == 0, r.stderr)
        with open(svg, "rb") as made, open(os.path.join(source, "docs", "jitter.svg"), "rb") as shown:
            check("docs/jitter.svg is up to date (make demo, then copy build/demo/jitter.svg)",
                  made.read() == shown.read())
    finally:
        shutil.rmtree(work)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
