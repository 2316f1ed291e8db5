#!/usr/bin/env python3
"""What the pictures say, read back from the SVG as XML: the playout labels
carry each strategy's MOS, keep clear of the fixed-delay curve, and name
every strategy of a point that several share; delayline-plot's columns have
a key and draw their whiskers under the bands; an overlay's first and third
curves differ in grey, and a curve identical to one before it goes under
that one and is named in the legend.

Usage: picture_labels_test.py DELAYLINE DELAYLINE_PLOT DELAYLINE_PLAYOUT DELAYLINE_GEN SOURCE_DIR"""
import csv
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

DELAYLINE = PLOT = PLAYOUT = GEN = SOURCE = None
SVG = "{http://www.w3.org/2000/svg}"


def segments(points):
    xy = [tuple(float(v) for v in p.split(",")) for p in points.split()]
    return list(zip(xy, xy[1:]))


def crosses(box, segment):
    """True when the axis-parallel segment passes through the box (left, top, right, bottom)."""
    (x0, y0), (x1, y1) = segment
    left, top, right, bottom = box
    return min(x0, x1) < right and max(x0, x1) > left and min(y0, y1) < bottom and max(y0, y1) > top


def luma(colour):
    r, g, b = (int(colour[k:k + 2], 16) / 255 for k in (1, 3, 5))
    return 0.299 * r + 0.587 * g + 0.114 * b


class Pictures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="delayline-labels-")
        cls.traces = {}
        for name in ("clean", "jitter", "bursty"):
            for offset in ("0", "1"):
                trace = os.path.join(cls.work, f"{name}-{offset}.txt")
                subprocess.run([DELAYLINE, os.path.join(SOURCE, "examples", f"profile-{name}.txt"),
                                os.path.join(SOURCE, "examples", "speech.g192"), os.path.join(cls.work, "run.rtp"),
                                trace, "2", offset], check=True, capture_output=True)
                cls.traces[f"{name} {offset}"] = trace

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def draw(self, tool, args):
        svg = os.path.join(self.work, "picture.svg")
        command = [tool] + args + ([svg] if tool == PLOT else ["--svg", svg])
        r = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        return ET.parse(svg).getroot(), r.stdout

    def playout_picture(self, trace, strategies):
        args = [trace, "--csv"]
        for s in strategies:
            args += ["--strategy", s]
        root, out = self.draw(PLAYOUT, args)
        rows = {row[0]: row for row in csv.reader(out.splitlines()[1:])}
        return root, rows

    def test_playout_labels(self):
        strategies = ["fixed:5%", "fixed:1%", "adaptive", "window", "anchored:20", "fixed:60", "window:50,0.5"]
        for name, trace in self.traces.items():
            with self.subTest(name):
                root, rows = self.playout_picture(trace, strategies)
                curve = [s for e in root.iter(SVG + "polyline") if e.get("class") == "curve"
                         for s in segments(e.get("points"))]
                groups = [g for g in root.iter(SVG + "g") if g.get("class") == "strategy"]
                named = []
                for g in groups:
                    label = g.find(SVG + "text").text
                    ground = g.find(SVG + "rect")
                    box = (float(ground.get("x")), float(ground.get("y")),
                           float(ground.get("x")) + float(ground.get("width")),
                           float(ground.get("y")) + float(ground.get("height")))
                    self.assertFalse(any(crosses(box, s) for s in curve), f"{label} touches the curve")
                    self.assertEqual(len(list(g.iter(SVG + "circle"))), 1)
                    names = re.split(r" = |, ", re.sub(r" \((MOS \d\.\d\d|unreachable)\)", "", label))
                    for strategy in names:
                        mos = rows[strategy][-1]
                        self.assertTrue(f"{strategy} (MOS {mos})" in label or f"(MOS {mos})" in label
                                        or "unreachable" in label, label)
                    named += names
                self.assertEqual(sorted(named), sorted(strategies))

    def test_coinciding_points_drawn_once(self):
        # On the clean run fixed:5%, fixed:1% and fixed:40 all play at 40 ms and miss nothing.
        root, rows = self.playout_picture(self.traces["clean 0"], ["fixed:5%", "fixed:1%", "fixed:40", "fixed:60"])
        labels = [g.find(SVG + "text").text for g in root.iter(SVG + "g") if g.get("class") == "strategy"]
        mos = rows["fixed:40"][-1]
        self.assertEqual(labels, [f"fixed:5% = fixed:1% = fixed:40 (MOS {mos})", f"fixed:60 (MOS {rows['fixed:60'][-1]})"])

    def test_column_key_and_whiskers_under_bands(self):
        g192 = os.path.join(self.work, "long.g192")
        profile = os.path.join(self.work, "long-profile.txt")
        trace = os.path.join(self.work, "long.txt")
        subprocess.run([GEN, "bitstream", g192, "--frames", "60000", "--words", "8"], check=True)
        subprocess.run([GEN, "profile", profile, "--slots", "1000", "--delay", "40", "--jitter", "20", "--loss", "0.02"],
                       check=True)
        subprocess.run([DELAYLINE, profile, g192, os.path.join(self.work, "long.rtp"), trace, "1"], check=True,
                       capture_output=True)
        root, _ = self.draw(PLOT, [trace])
        keys = [g for g in root.iter(SVG + "g") if g.get("class") == "column-key"]
        self.assertEqual([e.get("class") for e in keys[0] if e.tag != SVG + "text"],
                         ["key-band", "key-median", "key-range"])
        self.assertEqual(len(keys), 1)
        self.assertEqual([t.text for t in keys[0].iter(SVG + "text")], ["p5\u2013p95", "median", "min\u2013max"])
        order = [e.get("class") for e in root if e.get("class") in ("frame-band", "frame-range")]
        self.assertIn("frame-band", order)
        self.assertIn("frame-range", order)
        self.assertEqual(order, sorted(order, key=lambda c: c == "frame-band"), "a whisker drawn over a band")

    def test_overlay_colours_and_identical_curves(self):
        names = ["clean 0", "clean 1", "jitter 0", "bursty 0"]
        args = [self.traces[n] for n in names]
        svg = os.path.join(self.work, "overlay.svg")
        labels = [a for n in names for a in ("--label", n)]
        r = subprocess.run([PLOT] + args + [svg] + labels, capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stderr)
        root = ET.parse(svg).getroot()
        curves = [e for e in root.iter(SVG + "polyline") if e.get("class") == "curve"]
        # The clean run at offsets 0 and 1 has one curve: clean 1's goes first, under clean 0's.
        self.assertEqual(len(curves), 4)
        self.assertEqual(curves[0].get("points"), curves[1].get("points"))
        self.assertEqual([re.search(r"#[0-9a-f]{6}", c.get("style")).group(0) for c in curves[:2]],
                         ["#f17406", "#000000"])
        legend = next(g for g in root.iter(SVG + "g") if g.get("class") == "legend")
        texts = [t.text for t in legend.iter(SVG + "text")]
        self.assertTrue(texts[1].startswith("clean 1 = clean 0 \u2014"), texts)
        self.assertFalse(any(" = " in t for k, t in enumerate(texts) if k != 1), texts)
        strokes = [re.search(r"stroke:(#[0-9a-f]{6})", line.get("style")).group(1)
                   for line in legend.iter(SVG + "line")]
        self.assertGreaterEqual(abs(luma(strokes[0]) - luma(strokes[2])), 0.2, strokes)
        self.assertNotIn(strokes[2], ("#000000", "#031b66"))


if __name__ == "__main__":
    DELAYLINE, PLOT, PLAYOUT, GEN, SOURCE = sys.argv[1:6]
    unittest.main(argv=[sys.argv[0]])
