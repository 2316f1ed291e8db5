#!/usr/bin/env python3
"""docs/jitter.svg, docs/runs.svg and docs/playout.svg, the pictures the
README shows, are what the tools draw today from the demo's runs (the jitter
run alone, the three sample runs' late-loss curves, the jitter run's playout).

Usage: picture_test.py DELAYLINE DELAYLINE_PLOT DELAYLINE_PLAYOUT SOURCE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklist import check, finish  # noqa: E402


def main():
    delayline, plot, playout, source = sys.argv[1:5]
    work = tempfile.mkdtemp(prefix="delayline-picture-")
    try:
        examples = os.path.join(source, "examples")
        traces = []
        for name in ("clean", "jitter", "bursty"):
            traces.append(os.path.join(work, f"{name}-trace.txt"))
            subprocess.run([delayline, os.path.join(examples, f"profile-{name}.txt"),
                            os.path.join(examples, "speech.g192"), os.path.join(work, f"{name}.rtp"), traces[-1], "2"],
                           check=True)
        labels = ["--label", "profile-clean.txt", "--label", "profile-jitter.txt", "--label", "profile-bursty.txt"]
        for name, inputs, options in [("jitter.svg", traces[1:2], ["--title", "profile-jitter.txt"]),
                                      ("runs.svg", traces, labels)]:
            svg = os.path.join(work, name)
            r = subprocess.run([plot] + inputs + [svg] + options, capture_output=True, text=True)
            check(f"delayline-plot draws {name}", r.returncode == 0, r.stderr)
            with open(svg, "rb") as made, open(os.path.join(source, "docs", name), "rb") as shown:
                check(f"docs/{name} is up to date (make demo, then copy build/demo/{name})",
                      made.read() == shown.read())
        svg = os.path.join(work, "jitter-playout.svg")
        r = subprocess.run([playout, os.path.join(work, "jitter-trace.txt"), "--svg", svg, "--title",
                            "profile-jitter.txt"], capture_output=True, text=True)
        check("delayline-playout draws the jitter run", r.returncode == 0, r.stderr)
        with open(svg, "rb") as made, open(os.path.join(source, "docs", "playout.svg"), "rb") as shown:
            check("docs/playout.svg is up to date (make demo, then copy build/demo/jitter-playout.svg)",
                  made.read() == shown.read())
    finally:
        shutil.rmtree(work)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
