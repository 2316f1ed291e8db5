#!/usr/bin/env python3
"""delayline-plot end to end: a small trace built here with known losses and
one reordering (the summary's numbers, the markers, the SVG parsing as XML),
a trace of a million frames (at most 1 MB, drawn in columns), an empty trace,
and every bad input.

Usage: plot_test.py DELAYLINE_PLOT"""
import os
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklist import check, finish  # noqa: E402

HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
SVG = "{http://www.w3.org/2000/svg}"


def classes(root):
    counts = {}
    for element in root.iter():
        for c in element.get("class", "").split():
            counts[c] = counts.get(c, 0) + 1
    return counts


def main():
    tool = sys.argv[1]
    work = tempfile.mkdtemp(prefix="delayline-plot-")
    run = lambda args: subprocess.run([tool] + args, capture_output=True, text=True)
    try:
        # Frame 3 arrives at 150, after frames 4 and 5 sent later; frames 2 and 6 are lost.
        trace = os.path.join(work, "small.txt")
        with open(trace, "w") as f:
            f.write(HEADER + "0;0;0;50;1\n1;1;20;60;1\n2;2;40;-1;1\n3;3;60;150;1\n4;4;80;120;1\n"
                    "5;5;100;140;1\n6;6;120;-1;1\n7;7;140;180;1\n")
        svg = os.path.join(work, "small.svg")
        r = run([trace, svg, "--title", "small <run> & co"])
        check("small: status", r.returncode == 0 and r.stdout + r.stderr == "", r.stderr)
        root = ET.parse(svg).getroot()
        summary = [e for e in root.iter(SVG + "text") if e.get("class") == "summary"]
        check("small: one summary", len(summary) == 1)
        check("small: summary", summary and summary[0].text ==
              "small <run> & co — 8 frames with data, 2 lost (25.0 %), transit min 40 / median 40 / p95 90 / max 90 ms,"
              " 1 out of order", summary and summary[0].text)
        counts = classes(root)
        check("small: markers", counts.get("frame") == 6 and counts.get("loss") == 2 and "frame-range" not in counts,
              counts)
        notes = [e.text for e in root.iter(SVG + "text") if e.get("class", "").startswith("note")]
        check("small: curve never reaches 5 % or 1 %", notes == [
            "never reaches 5 %: the losses alone are more", "never reaches 1 %: the losses alone are more"], notes)
        with open(svg) as f:
            text = f.read()
        check("small: self-contained", "<script" not in text and "href" not in text and "@import" not in text)
        # The title defaults to the trace's file name.
        r = run([trace, svg])
        root = ET.parse(svg).getroot()
        summary = [e.text for e in root.iter(SVG + "text") if e.get("class") == "summary"]
        check("default title", summary and summary[0].startswith("small.txt — "), summary)

        # A million frames: columns, at most 1 MB.
        big = os.path.join(work, "big.txt")
        with open(big, "w") as f:
            f.write(HEADER)
            for i in range(1000000):
                lost = i % 50 == 7
                rcv = -1 if lost else (20 * i + 40 + (i * 7919) % 97) % 2**32
                f.write(f"{i};{i % 65536};{20 * i % 2**32};{rcv};33\n")
        svg = os.path.join(work, "big.svg")
        r = run([big, svg])
        check("big: status", r.returncode == 0, r.stderr)
        size = os.path.getsize(svg)
        counts = classes(ET.parse(svg).getroot())
        check("big: at most 1 MB in columns", size <= 1_000_000 and 0 < counts.get("frame-range", 0) <= 1000
              and 0 < counts.get("loss-range", 0) <= 1000 and "frame" not in counts and "loss" not in counts,
              f"{size} bytes, {counts}")

        # Only the header: a picture that says there is nothing to draw.
        empty = os.path.join(work, "empty.txt")
        with open(empty, "w") as f:
            f.write(HEADER)
        svg = os.path.join(work, "empty.svg")
        r = run([empty, svg])
        root = ET.parse(svg).getroot()
        texts = [e.text for e in root.iter(SVG + "text")]
        check("empty trace", r.returncode == 0 and "Nothing to draw: the trace has no frame with data." in texts, texts)

        # Bad inputs: one line naming the file and the line, status 1, no SVG.
        cases = [
            ("wrong header", "# frameId;rtpSeqNo;rtpTs;rcvTime\n0;0;0;0;0\n", 1,
             "{p}: line 1: not a trace: the first line is not \"# frameId;rtpSeqNo;rtpTs;rcvTime;size\"\n"),
            ("not a trace at all", "\x21\x6b\x00\x00", 1,
             "{p}: line 1: not a trace: the first line is not \"# frameId;rtpSeqNo;rtpTs;rcvTime;size\"\n"),
            ("four numbers", HEADER + "0;0;0;50;1\n1;1;20;60\n", 1,
             "{p}: line 3: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"1;1;20;60\"\n"),
            ("a word", HEADER + "0;0;zero;50;1\n", 1,
             "{p}: line 2: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"0;0;zero;50;1\"\n"),
            ("sequence number too large", HEADER + "0;65536;0;50;1\n", 1,
             "{p}: line 2: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"0;65536;0;50;1\"\n"),
            ("negative receive time other than -1", HEADER + "0;0;0;-2;1\n", 1,
             "{p}: line 2: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"0;0;0;-2;1\"\n"),
            ("frame id out of order", HEADER + "0;0;0;50;1\n5;1;20;60;1\n3;2;40;70;1\n", 1,
             "{p}: line 4: frame 3 comes after frame 5\n"),
            ("frame id repeated", HEADER + "0;0;0;50;1\n0;0;0;50;1\n", 1, "{p}: line 3: frame 0 comes after frame 0\n"),
        ]
        for name, content, status, err in cases:
            path = os.path.join(work, "bad.txt")
            with open(path, "w") as f:
                f.write(content)
            svg = os.path.join(work, "bad.svg")
            r = run([path, svg])
            want = err.format(p=path)
            check(name, r.returncode == status and r.stderr == want and not os.path.exists(svg),
                  f"status {r.returncode}\n{r.stderr!r}\nwanted {want!r}")
        missing = os.path.join(work, "none.txt")
        r = run([missing, os.path.join(work, "x.svg")])
        check("missing trace", r.returncode == 1 and r.stderr == f"{missing}: cannot open: No such file or directory\n",
              r.stderr)
        r = run([trace, "/dev/full"])
        check("full disk", r.returncode == 1 and r.stderr == "/dev/full: cannot write: No space left on device\n",
              r.stderr)
        for args in ([], [trace], [trace, svg, "--title"], [trace, svg, "--colour", "red"]):
            r = run(args)
            check(f"usage {args}", r.returncode == 2 and r.stderr != "" and r.stdout == "", r.stderr)
        r = run(["--help"])
        check("help", r.returncode == 0 and r.stdout.startswith("Usage: delayline-plot TRACE OUT.svg"), r.stdout)
    finally:
        shutil.rmtree(work)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
