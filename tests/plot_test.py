#!/usr/bin/env python3
"""delayline-plot end to end: a small trace built here with known losses and
one reordering (the header's words, the markers, the SVG parsing as XML); the
header's figures against a model of its own computed here from the trace and
from the RTP/G.192 output (and against delayline-dump --stats where dump
counts the same way), on the sample runs and random ones with one and two
frames per packet; a constant-delay run drawn flat; titles and file names of
any bytes; a trace whose lines are not in time order; a trace of a million
frames (at most 1 MB, drawn in columns); several traces in one picture; an
empty trace and every bad input.

Usage: plot_test.py DELAYLINE_PLOT [DELAYLINE SOURCE_DIR DELAYLINE_DUMP]"""
import math
import os
import random
import struct
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402

HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
SVG = "{http://www.w3.org/2000/svg}"
PLOT_LEFT, PLOT_RIGHT = 72, 960 - 44


def classes(root):
    counts = {}
    for element in root.iter():
        for c in element.get("class", "").split():
            counts[c] = counts.get(c, 0) + 1
    return counts


def texts_of(root, cls):
    return ["".join(e.itertext()) if cls != "title" else (e.text or "")
            for e in root.iter(SVG + "text") if e.get("class") == cls]


def signed32(v):
    v %= 2**32
    return v - 2**32 if v >= 2**31 else v


def nearest_rank(sorted_values, percent):
    return sorted_values[max(1, math.ceil(percent * len(sorted_values) / 100)) - 1]


def summary_text(frames, packets, lost, delays, out_of_order):
    text = f"{frames} frames with data in {packets} packets, {lost} lost ({100.0 * lost / packets if packets else 0:.1f} %), "
    if delays:
        d = sorted(delays)
        text += (f"delay min {d[0]} / median {nearest_rank(d, 50)} / p95 {nearest_rank(d, 95)} / max {d[-1]} ms")
    else:
        text += "no packet arrived"
    return text + f", {out_of_order} out of order"


def send_time(ts, n):
    return ts - 20 * ((ts // 20) % n)


def packets_of(items, n):
    """Runs of (seq, rcv, ts) with one sequence number and receive time, each
    with its first timestamp and size, and n: as given, else 2 when some run
    holds two, else 1."""
    packets = []
    for seq, rcv, ts in items:
        if packets and packets[-1]["seq"] == seq and packets[-1]["rcv"] == rcv:
            packets[-1]["size"] += 1
        else:
            packets.append({"seq": seq, "rcv": rcv, "ts": ts, "size": 1})
    return packets, n or (2 if any(p["size"] > 1 for p in packets) else 1)


def late_count(order):
    """How many of `order` come after a larger one."""
    late, highest = 0, -1
    for k in order:
        late += k < highest
        highest = max(highest, k)
    return late


def trace_figures(path, n=None):
    """The header's figures from a trace: packets are runs of lines with one
    sequence number and receive time, sent at their slot's time."""
    lines, prev = [], None
    with open(path) as f:
        for line in f.read().splitlines()[1:]:
            _, seq, ts, rcv, _ = (int(v) for v in line.split(";"))
            ts = ts if prev is None else prev + signed32(ts - prev)  # unwrapped
            prev = ts
            lines.append((seq, rcv, ts))
    packets, n = packets_of(lines, n)
    received = [p for p in packets if p["rcv"] >= 0]
    delays = [signed32(p["rcv"] - send_time(p["ts"], n)) for p in received]
    arrival = sorted(range(len(received)), key=lambda k: received[k]["rcv"])  # stable, like delayline's
    return len(lines), len(packets), len(packets) - len(received), delays, late_count(arrival)


def rtp_figures(path, n=None):
    """The same figures from the RTP/G.192 file: packets are runs of records
    with one sequence number and receive time; lost ones are the numbers
    missing from the range received."""
    data = open(path, "rb").read()
    records, at = [], 0
    while at < len(data):
        length, rcv, _, seq, ts, _ = struct.unpack_from("<IIHHII", data, at)
        seq, ts = struct.unpack(">HI", struct.pack("<HI", seq, ts))
        nwords = length - 14
        records.append((seq, rcv, ts))
        at += 24 + 2 * nwords
    packets, n = packets_of(records, n)
    delays = [signed32(p["rcv"] - send_time(p["ts"], n)) for p in packets]
    seqs = [p["seq"] for p in packets]
    expected = max(seqs) - min(seqs) + 1 if seqs else 0
    return len(records), expected, expected - len(packets), delays, late_count(seqs)


def dump_figures(dump, path, frames_per_packet=None):
    stated = ["--frames-per-packet", str(frames_per_packet)] if frames_per_packet else []
    out = subprocess.run([dump, "--stats", *stated, path], capture_output=True, text=True, check=True).stdout
    values = dict(line.split(": ", 1) for line in out.splitlines())
    if "transit min" not in values:
        return None
    return (int(values["expected"]), int(values["lost"]), int(values["transit min"]), int(values["transit median"]),
            int(values["transit p95"]), int(values["transit max"]), int(values["out of order"]))


def g192(frames):
    return b"".join(struct.pack("<HH", 0x6B21, n) + struct.pack("<H", 0x007F) * n for n in frames)


TOOL = sys.argv[1]


def run(args):
    return subprocess.run([TOOL] + args, capture_output=True)

class Plot(testmain.Case):
    prefix = "delayline-plot-"

    def setUp(self):
        super().setUp()
        # Frame 3 arrives at 150, after frames 4 and 5 sent later; frames 2 and 6 are lost.
        with open(os.path.join(self.work, "small.txt"), "w") as f:
            f.write(HEADER + "0;0;0;50;1\n1;1;20;60;1\n2;2;40;-1;1\n3;3;60;150;1\n4;4;80;120;1\n"
                    "5;5;100;140;1\n6;6;120;-1;1\n7;7;140;180;1\n")

    def test_small(self):
        """A small trace worked out by hand."""
        work = self.work
        # Frame 3 arrives at 150, after frames 4 and 5 sent later; frames 2 and 6 are lost.
        trace = os.path.join(work, "small.txt")
        with open(trace, "w") as f:
            f.write(HEADER + "0;0;0;50;1\n1;1;20;60;1\n2;2;40;-1;1\n3;3;60;150;1\n4;4;80;120;1\n"
                    "5;5;100;140;1\n6;6;120;-1;1\n7;7;140;180;1\n")
        svg = os.path.join(work, "small.svg")
        r = run([trace, svg, "--title", "small <run> & co"])
        self.check("small: status", r.returncode == 0 and r.stdout + r.stderr == b"", r.stderr)
        root = ET.parse(svg).getroot()
        self.check("small: title", texts_of(root, "title") == ["small <run> & co"], texts_of(root, "title"))
        self.check("small: summary", texts_of(root, "summary") ==
                        ["8 frames with data in 8 packets, 2 lost (25.0 %), delay min 40 / median 40 / p95 90 / max 90 ms,"
                         " 1 out of order"], texts_of(root, "summary"))
        counts = classes(root)
        strip = [g for g in root.iter(SVG + "g") if g.get("class") == "loss-strip"]
        in_strip = classes(strip[0]) if strip else {}
        self.check("small: markers, losses in their strip", counts.get("frame") == 6 and counts.get("loss") == 2
                        and in_strip.get("loss") == 2 and "frame-band" not in counts, counts)
        strip_labels = [t.text for t in strip[0].iter(SVG + "text")] if strip else []
        self.check("small: the strip is labelled", strip_labels == ["lost"], strip_labels)
        notes = [e.text for e in root.iter(SVG + "text") if e.get("class", "") == "note"]
        self.check("small: curve never reaches 5 % or 1 %", notes[-2:] == [
                      "never reaches 5 %: the losses alone are more", "never reaches 1 %: the losses alone are more"], notes)
        ticks = [e.text for e in root.iter(SVG + "text") if e.text and e.text.endswith(" %") and e.get("class") is None]
        self.check("small: the late-loss axis in decades", ticks == ["100 %", "10 %", "1 %", "0.1 %"], ticks)
        with open(svg) as f:
            text = f.read()
        self.check("small: self-contained", "<script" not in text and "href" not in text and "@import" not in text)
        r = run([trace, svg])
        self.check("default title: the file name", texts_of(ET.parse(svg).getroot(), "title") == ["small.txt"])

    def test_titles_of_any_bytes(self):
        work, tool = self.work, TOOL
        trace = os.path.join(work, "small.txt")
        svg = os.path.join(work, "small.svg")
        # Titles and file names of any bytes give well-formed XML, each bad byte as U+FFFD.
        odd = os.path.join(work.encode(), b"caf\xe9\x01.txt")
        shutil.copy(trace, odd)
        for name, args, want in [
                ("title not UTF-8", [trace.encode(), svg.encode(), b"--title", b"\xff\x01ok\xed\xa0\x80\xef\xbf\xbe"],
                 "\ufffd\ufffdok" + "\ufffd" * 6),
                ("file name not UTF-8", [odd, svg.encode()], "caf\ufffd\ufffd.txt"),
                ("title in UTF-8", [trace.encode(), svg.encode(), "--title", "Zürich → 東京".encode()],
                 "Zürich → 東京")]:
            if os.path.exists(svg):
                os.remove(svg)
            r = subprocess.run([tool.encode()] + args, capture_output=True)
            try:
                got = texts_of(ET.parse(svg).getroot(), "title")
            except (ET.ParseError, OSError) as e:
                got = str(e)
            self.check(name, r.returncode == 0 and got == [want], f"{r.returncode} {r.stderr!r} {got!r}")

    def test_long_title(self):
        work = self.work
        trace = os.path.join(work, "small.txt")
        svg = os.path.join(work, "small.svg")
        # A long title is cut with "…" and kept whole as the text's <title>.
        long_title = "hotel Wi-Fi in the basement, " * 8
        r = run([trace, svg, "--title", long_title])
        root = ET.parse(svg).getroot()
        title = [e for e in root.iter(SVG + "text") if e.get("class") == "title"]
        tip = title[0].find(SVG + "title") if title else None
        self.check("long title: cut, the whole in <title>", r.returncode == 0 and title[0].text.endswith("…")
                        and long_title.startswith(title[0].text[:-1]) and len(title[0].text) < 110
                        and tip is not None and tip.text == long_title, title and title[0].text)

    def test_timestamps_out_of_line_order(self):
        work = self.work
        svg = os.path.join(work, "small.svg")
        # Timestamps out of line order (a merged trace): every frame within the plot, at its own time.
        for frames in (40, 5000):
            merged = os.path.join(work, "merged.txt")
            order = list(range(frames // 2, frames)) + list(range(frames // 2))
            with open(merged, "w") as f:
                f.write(HEADER)
                for line, frame in enumerate(order):
                    f.write(f"{line};{line % 65536};{20 * frame};{20 * frame + (30 if frame < frames // 2 else 90)};33\n")
            r = run([merged, svg])
            root = ET.parse(svg).getroot()
            if frames == 40:
                xs = [(float(c.get("cx")), float(c.get("cy"))) for c in root.iter(SVG + "circle") if c.get("class") == "frame"]
                inside = all(PLOT_LEFT <= x <= PLOT_RIGHT for x, _ in xs)
                # Earlier frames (delay 30) left of the later ones (delay 90, drawn higher).
                low = max(x for x, y in xs if y == max(y for _, y in xs))
                high = min(x for x, y in xs if y == min(y for _, y in xs))
                self.check("merged trace, points: placed by timestamp", r.returncode == 0 and len(xs) == 40 and inside
                                and low < high, xs)
            else:
                bands = [(float(e.get("x")), float(e.get("width"))) for e in root.iter(SVG + "rect")
                         if e.get("class") == "frame-band"]
                self.check("merged trace, columns: placed by timestamp", r.returncode == 0 and 0 < len(bands) <= 1000 and
                                all(PLOT_LEFT <= x and x + w <= PLOT_RIGHT + 0.1 and w < 10 for x, w in bands), bands[:5])

    def test_column_loss_bars(self):
        work = self.work
        svg = os.path.join(work, "small.svg")
        # Column mode: a loss bar is the column's share of lost frames of the strip's height.
        bursty = os.path.join(work, "bursty.txt")
        with open(bursty, "w") as f:
            f.write(HEADER)
            for i in range(4096):
                lost = 1024 <= i < 2048 and i % 2 == 1 or 3072 <= i < 3584
                f.write(f"{i};{i};{20 * i};{-1 if lost else 20 * i + 40};33\n")
        r = run([bursty, svg])
        root = ET.parse(svg).getroot()
        bars = sorted(float(e.get("height")) for e in root.iter(SVG + "rect") if e.get("class") == "loss-range")
        self.check("columns: loss bars as tall as their share of the strip", r.returncode == 0 and
                        len(set(bars)) == 2 and abs(bars[0] - 14) < 0.06 and abs(bars[-1] - 28) < 0.06, bars)

    def test_a_million_frames(self):
        work = self.work
        # A million frames: columns as distributions, at most 1 MB.
        big = os.path.join(work, "big.txt")
        with open(big, "w") as f:
            f.write(HEADER)
            for i in range(1000000):
                lost = i % 50 == 7
                rcv = -1 if lost else (20 * i + 40 + (i * 7919) % 97) % 2**32
                f.write(f"{i};{i % 65536};{20 * i % 2**32};{rcv};33\n")
        svg = os.path.join(work, "big.svg")
        r = run([big, svg])
        self.check("big: status", r.returncode == 0, r.stderr)
        size = os.path.getsize(svg)
        root = ET.parse(svg).getroot()
        counts = classes(root)
        strip = [g for g in root.iter(SVG + "g") if g.get("class") == "loss-strip"]
        self.check("big: at most 1 MB in columns", size <= 1_000_000 and 0 < counts.get("frame-band", 0) <= 1000
                        and 0 < counts.get("frame-range", 0) <= 1000 and counts.get("frame-median") == 1
                        and 0 < classes(strip[0]).get("loss-range", 0) <= 1000 and "frame" not in counts
                        and "loss" not in counts, f"{size} bytes, {counts}")
        ticks = [e.text for e in root.iter(SVG + "text") if e.text and e.text.endswith(" %") and e.get("class") is None]
        self.check("big: decades down to the one of 1 / frames", ticks[-1:] == ["0.0001 %"] and len(ticks) == 7, ticks)
        # Lost frames 2 % in every column: bars of 2 % of the strip.
        bars = [float(e.get("height")) for e in root.iter(SVG + "rect") if e.get("class") == "loss-range"]
        self.check("big: loss bars as the share of the strip", bars and all(abs(h - 0.02 * 28) < 0.2 or h == 1 for h in bars),
                        bars[:5])

    def test_only_the_header(self):
        work = self.work
        # Only the header: a picture that says there is nothing to draw.
        empty = os.path.join(work, "empty.txt")
        with open(empty, "w") as f:
            f.write(HEADER)
        svg = os.path.join(work, "empty.svg")
        r = run([empty, svg])
        root = ET.parse(svg).getroot()
        texts = [e.text for e in root.iter(SVG + "text")]
        self.check("empty trace", r.returncode == 0 and "Nothing to draw: the trace has no frame with data." in texts
                        and texts_of(root, "summary") == ["0 frames with data in 0 packets, 0 lost (0.0 %), no packet arrived,"
                                                          " 0 out of order"], texts)

    def test_bad_inputs_and_usage(self):
        work = self.work
        trace = os.path.join(work, "small.txt")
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
            for args in ([path, svg], [trace, path, svg]):
                r = run(args)
                want = err.format(p=path).encode()
                self.check(f"{name} ({len(args) - 1} traces)", r.returncode == status and r.stderr == want
                                and not os.path.exists(svg), f"status {r.returncode}\n{r.stderr!r}\nwanted {want!r}")
        missing = os.path.join(work, "none.txt")
        r = run([missing, os.path.join(work, "x.svg")])
        self.check("missing trace", r.returncode == 1 and
                        r.stderr == f"{missing}: cannot open: No such file or directory\n".encode(), r.stderr)
        r = run([trace, "/dev/full"])
        self.check("full disk", r.returncode == 1 and r.stderr == b"/dev/full: cannot write: No space left on device\n",
                        r.stderr)
        svg = os.path.join(work, "u.svg")
        usage = [
            ([], None), ([trace], None), ([trace, svg, "--title"], b"delayline-plot: --title needs a value\n"),
            ([trace, svg, "--colour", "red"], b"delayline-plot: unknown option '--colour'\n"),
            ([trace, svg, "--frames-per-packet", "3"],
             b"delayline-plot: --frames-per-packet takes a whole number from 1 to 2, not '3'\n"),
            ([trace, svg, "--frames-per-packet", "0"],
             b"delayline-plot: --frames-per-packet takes a whole number from 1 to 2, not '0'\n"),
            ([trace, trace, svg, "--label", "a"], b"delayline-plot: 2 traces take 2 --label, not 1\n"),
            ([trace, svg, "--label", "a", "--label", "b"], b"delayline-plot: 1 trace takes 1 --label, not 2\n"),
        ]
        for args, err in usage:
            r = run(args)
            self.check(f"usage {args[2:]}", r.returncode == 2 and r.stdout == b"" and not os.path.exists(svg) and
                            (r.stderr.startswith(b"Usage: delayline-plot TRACE... OUT.svg") if err is None else r.stderr == err),
                            r.stderr)

    def test_figures_and_several_runs(self):
        """The figures against delayline-dump's, and several runs in one picture."""
        if len(sys.argv) != 5:
            self.skipTest("the figures against delayline and delayline-dump (not given on the command line)")
        delayline, source, dump = sys.argv[2], sys.argv[3], sys.argv[4]
        figures_cases(self, TOOL, delayline, dump, source, self.work)
        several_runs(self, TOOL, delayline, source, self.work)

    def test_help(self):
        work, tool = self.work, TOOL
        r = run(["--help"])
        self.check("help", r.returncode == 0 and r.stdout.startswith(b"Usage: delayline-plot TRACE... OUT.svg"), r.stdout)


def header_of(tool, trace, svg, extra=()):
    r = subprocess.run([tool, trace, svg] + list(extra), capture_output=True, text=True)
    if r.returncode != 0:
        return r.stderr, None
    root = ET.parse(svg).getroot()
    return texts_of(root, "summary"), root


def figures_cases(t, tool, delayline, dump, source, work):
    """The header's figures against the models, on the samples and on random runs."""
    examples = os.path.join(source, "examples")
    rng = random.Random(21)
    cases = []
    for name in ("clean", "jitter", "bursty"):
        for n in (1, 2):
            cases.append((f"sample {name}, n={n}", open(os.path.join(examples, f"profile-{name}.txt")).read(),
                          open(os.path.join(examples, "speech.g192"), "rb").read(), n, "0"))
    for k in range(10):
        n = 1 + k % 2
        frames = [rng.choice([0, 16, 264, 264]) for _ in range(rng.randrange(50, 400))]
        entries = [-1 if rng.random() < 0.12 else rng.randrange(0, 250) for _ in range(rng.randrange(1, 60))]
        cases.append((f"random {k}, n={n}", " ".join(map(str, entries)), g192(frames), n, str(rng.randrange(0, 60))))
    # Constant delay, random frames without data, and every slot without its first frame.
    for n in (1, 2):
        frames = [rng.choice([0, 264]) if i % 5 else 0 for i in range(300)]
        cases.append((f"constant 40, random empties, n={n}", "40", g192(frames), n, "0"))
    cases.append(("constant 40, every slot lacks its first frame", "40", g192([0, 264] * 100), 2, "0"))
    for name, profile_text, bitstream, n, offset in cases:
        profile, inp = os.path.join(work, "p.txt"), os.path.join(work, "in.g192")
        rtp, trace, svg = (os.path.join(work, f) for f in ("out.rtp", "trace.txt", "fig.svg"))
        with open(profile, "w") as f:
            f.write(profile_text)
        with open(inp, "wb") as f:
            f.write(bitstream)
        subprocess.run([delayline, profile, inp, rtp, trace, str(n), offset], check=True)
        for given in (None, n):
            extra = [] if given is None else ["--frames-per-packet", str(given)]
            got, root = header_of(tool, trace, svg, extra)
            model = trace_figures(trace, given)
            want = [summary_text(*model)]
            t.check(f"{name}{' ' + ' '.join(extra) if extra else ''}: header as the trace says", got == want,
                    f"{got}\nwanted {want}")
            from_rtp = rtp_figures(rtp, given)
            frames, packets, lost, delays, late = model
            trace_lines = open(trace).read().splitlines()[1:]
            edges_arrived = trace_lines and trace_lines[0].split(";")[3] != "-1" and trace_lines[-1].split(";")[3] != "-1"
            if edges_arrived:
                t.check(f"{name}{' ' + ' '.join(extra) if extra else ''}: header as the output says",
                        from_rtp[1:3] == (packets, lost) and sorted(from_rtp[3]) == sorted(delays)
                        and from_rtp[4] == late, f"{from_rtp}\n{model}")
                d = sorted(delays)
                mine = (packets, lost, d[0], nearest_rank(d, 50), nearest_rank(d, 95), d[-1], late) if d else None
                stats = dump_figures(dump, rtp, given)
                t.check(f"{name}: header as delayline-dump --stats says", stats == mine, f"{stats}\n{mine}")
            if name.startswith("constant") and (given == 2 or "lacks" not in name):
                ys = {c.get("cy") for c in root.iter(SVG + "circle") if c.get("class") == "frame"}
                t.check(f"{name}: drawn flat at 40", len(ys) == 1 and "delay min 40 / median 40 / p95 40 / max 40 ms"
                        in got[0], f"{ys} {got}")


def sample_traces(delayline, source, work):
    """The traces of the three sample runs, two frames per packet."""
    examples = os.path.join(source, "examples")
    traces = []
    for name in ("clean", "jitter", "bursty"):
        trace = os.path.join(work, f"{name}-trace.txt")
        subprocess.run([delayline, os.path.join(examples, f"profile-{name}.txt"), os.path.join(examples, "speech.g192"),
                        os.path.join(work, f"{name}.rtp"), trace, "2"], check=True)
        traces.append(trace)
    return traces


def several_runs(t, tool, delayline, source, work):
    traces = sample_traces(delayline, source, work)
    svg = os.path.join(work, "runs.svg")
    for labels in ([], ["clean", "jitter <&>", "bursty"]):
        args = [a for label in labels for a in ("--label", label)]
        r = subprocess.run([tool] + traces + [svg] + args, capture_output=True, text=True)
        root = ET.parse(svg).getroot() if r.returncode == 0 else None
        names = labels or [os.path.basename(t) for t in traces]
        curves = [e for e in root.iter() if e.get("class") == "curve" and e.tag == SVG + "polyline"] if root else []
        legend = [g for g in root.iter(SVG + "g") if g.get("class") == "legend"] if root else []
        entries = [t.text for t in legend[0].iter(SVG + "text")] if legend else []
        summaries = texts_of(root, "summary") if root else []
        want = [f"{label}: {summary_text(*trace_figures(t))}" for label, t in zip(names, traces)]
        t.check(f"three runs {'with' if labels else 'without'} labels: curves, legend, summaries",
                r.returncode == 0 and len(curves) == 3 and len({c.get("style") for c in curves}) == 3
                and [e.split(" — ")[0] for e in entries] == names and summaries == want
                and texts_of(root, "title") == ["Late-loss curves of 3 runs"],
                f"{r.stderr} {len(curves)} {entries} {summaries}")
    # Twelve runs: colours, then dash patterns, every stroke different.
    r = subprocess.run([tool] + traces * 4 + [svg], capture_output=True, text=True)
    root = ET.parse(svg).getroot()
    styles = [e.get("style") for e in root.iter(SVG + "polyline") if e.get("class") == "curve"]
    t.check("twelve runs: a stroke each", r.returncode == 0 and len(styles) == 12 and len(set(styles)) == 12
            and sum("dasharray" in s for s in styles) == 4, styles)


if __name__ == "__main__":
    sys.exit(testmain.run())
