#!/usr/bin/env python3
"""docs/jitter.svg, docs/runs.svg and docs/playout.svg, the pictures the
README and the guides show, are what the tools draw today from the demo's
runs (the jitter run alone, the three sample runs' late-loss curves, the
jitter run's playout).

Usage: picture_test.py DELAYLINE DELAYLINE_PLOT DELAYLINE_PLAYOUT SOURCE_DIR"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402

DELAYLINE, PLOT, PLAYOUT, SOURCE = sys.argv[1:5]


class Pictures(testmain.Case):
    prefix = "delayline-picture-"

    def setUp(self):
        super().setUp()
        examples = os.path.join(SOURCE, "examples")
        self.traces = []
        for name in ("clean", "jitter", "bursty"):
            self.traces.append(os.path.join(self.work, f"{name}-trace.txt"))
            subprocess.run([DELAYLINE, os.path.join(examples, f"profile-{name}.txt"),
                            os.path.join(examples, "speech.g192"), os.path.join(self.work, f"{name}.rtp"),
                            self.traces[-1], "2"], check=True)

    def test_plots(self):
        labels = ["--label", "profile-clean.txt", "--label", "profile-jitter.txt", "--label", "profile-bursty.txt"]
        for name, inputs, options in [("jitter.svg", self.traces[1:2], ["--title", "profile-jitter.txt"]),
                                      ("runs.svg", self.traces, labels)]:
            svg = os.path.join(self.work, name)
            r = subprocess.run([PLOT] + inputs + [svg] + options, capture_output=True, text=True)
            self.check(f"delayline-plot draws {name}", r.returncode == 0, r.stderr)
            with open(svg, "rb") as made, open(os.path.join(SOURCE, "docs", name), "rb") as shown:
                self.check(f"docs/{name} is up to date (make demo, then copy build/demo/{name})",
                           made.read() == shown.read())

    def test_playout(self):
        svg = os.path.join(self.work, "jitter-playout.svg")
        r = subprocess.run([PLAYOUT, os.path.join(self.work, "jitter-trace.txt"), "--svg", svg, "--title",
                            "profile-jitter.txt"], capture_output=True, text=True)
        self.check("delayline-playout draws the jitter run", r.returncode == 0, r.stderr)
        with open(svg, "rb") as made, open(os.path.join(SOURCE, "docs", "playout.svg"), "rb") as shown:
            self.check("docs/playout.svg is up to date (make demo, then copy build/demo/jitter-playout.svg)",
                       made.read() == shown.read())


if __name__ == "__main__":
    sys.exit(testmain.run())
