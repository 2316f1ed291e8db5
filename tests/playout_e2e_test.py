#!/usr/bin/env python3
"""delayline-playout end to end: hand-made traces where each rule of the
strategies shows (figures worked out by hand), the sample runs and random
jittery runs against a plain model of the strategies written here, the
plain table, the picture (parsed as XML), and every bad input.

Usage: playout_e2e_test.py DELAYLINE_PLAYOUT DELAYLINE DELAYLINE_GEN SOURCE_DIR"""
import math
import os
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402

HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
CSV_HEADER = "strategy,frames,lost,late,missing_share,mean_delay,p95_delay,adjustments"
# The call-quality columns the tool appends; call_quality_test.py checks their figures.
QUALITY_HEADER = ",mouth_to_ear,r_factor,mos"


def first8(text):
    """The tool's CSV without its call-quality columns, to compare with the model's."""
    return "".join(line.rsplit(",", 3)[0] + "\n" for line in text.splitlines())
SVG = "{http://www.w3.org/2000/svg}"
DEFAULTS = ["fixed:5%", "fixed:1%", "adaptive", "window"]


# ---- the model: the whole trace in memory, sorted once ----

def signed32(x):
    return (x + 2**31) % 2**32 - 2**31


def read_trace(path):
    frames, talkspurts = [], []  # frames: (ts, transit or None, talkspurt); talkspurts: [frames, silence]
    last_id = last_ts = None
    with open(path) as f:
        next(f)
        for line in f:
            fid, _, ts, rcv, _ = (int(v) for v in line.split(";"))
            t = ts if last_ts is None else last_ts + signed32(ts - last_ts)
            if last_id is None or fid != last_id + 1:
                talkspurts.append([0, 0 if last_id is None else 20 * (fid - last_id - 1)])
            talkspurts[-1][0] += 1
            frames.append((t, None if rcv == -1 else signed32(rcv - ts), len(talkspurts) - 1))
            last_id, last_ts = fid, t
    return frames, talkspurts


def parse(strategy):
    name, _, values = strategy.partition(":")
    if name == "fixed" and values.endswith("%"):
        return ("share", float(values[:-1]) / 100)
    if name == "fixed":
        return ("delay", int(values))
    if name == "adaptive":
        a, b = values.split(",") if values else ("0.998002", "4")
        return ("adaptive", float(a), float(b))
    w, q = values.split(",") if values else ("500", "0.95")
    return ("window", int(w), float(q))


def model_row(frames, talkspurts, strategy):
    kind = parse(strategy)
    n_frames = len(frames)
    transits = [n for _, n, _ in frames if n is not None]
    lost = n_frames - len(transits)
    if kind[0] in ("delay", "share"):
        if kind[0] == "delay":
            d = kind[1]
        else:
            d = max(transits) if transits else 0
            for candidate in sorted(set(transits)):
                if lost + sum(1 for n in transits if n > candidate) <= kind[1] * n_frames:
                    d = candidate
                    break
        delays = [d] * len(talkspurts)
    else:
        order = sorted((t + n, i) for i, (t, n, _) in enumerate(frames) if n is not None)
        decided = {}
        d = v = None
        recent = []
        for _, i in order:
            n, k = frames[i][1], frames[i][2]
            if kind[0] == "adaptive":
                a, b = kind[1], kind[2]
                if d is None:
                    d, v = float(n), 0.0
                else:
                    d = a * d + (1 - a) * n
                    v = a * v + (1 - a) * abs(d - n)
                estimate = d + b * v
            else:
                w, q = kind[1], kind[2]
                recent = (recent + [n])[-w:]
                estimate = float(sorted(recent)[math.ceil(q * len(recent)) - 1])
            if k not in decided:
                decided[k] = estimate
        delays = []
        for k, (_, silence) in enumerate(talkspurts):
            before = delays[-1] if delays else 0.0
            if k not in decided:
                delays.append(before)
            elif k == 0:
                delays.append(decided[k])
            else:
                delays.append(max(decided[k], before - silence))
    late = sum(1 for _, n, k in frames if n is not None and n > delays[k])
    per_frame = sorted(delays[k] for _, _, k in frames)
    mean = 0.0
    for k, (count, _) in enumerate(talkspurts):
        mean += delays[k] * count
    mean = mean / n_frames if n_frames else 0.0
    p95 = per_frame[(95 * n_frames + 99) // 100 - 1] if n_frames else 0.0
    adjustments = sum(1 for k in range(1, len(delays)) if delays[k] != delays[k - 1])
    share = (lost + late) / n_frames if n_frames else 0.0
    quoted = f'"{strategy}"' if "," in strategy else strategy
    return f"{quoted},{n_frames},{lost},{late},{share:.6f},{mean:.2f},{p95:.2f},{adjustments}"


def model_csv(path, strategies):
    frames, talkspurts = read_trace(path)
    return "\n".join([CSV_HEADER] + [model_row(frames, talkspurts, s) for s in strategies]) + "\n"


# ---- the checks ----

TOOL, DELAYLINE, GEN, SOURCE = sys.argv[1:5]


def run(args):
    return subprocess.run([TOOL] + args, capture_output=True, text=True)


def csv_of(path, strategies):
    args = [path, "--csv"]
    for s in strategies:
        args += ["--strategy", s]
    return run(args)

class Playout(testmain.Case):
    prefix = "delayline-playout-"

    def setUp(self):
        super().setUp()
        # The sample runs, at two frames per packet from the start and at one from slot 50.
        examples = os.path.join(SOURCE, "examples")
        self.traces = {}
        for profile in ("clean", "jitter", "bursty"):
            for n, offset in (("2", "0"), ("1", "50")):
                trace = os.path.join(self.work, f"{profile}-{n}-{offset}-trace.txt")
                subprocess.run([DELAYLINE, os.path.join(examples, f"profile-{profile}.txt"),
                                os.path.join(examples, "speech.g192"), os.path.join(self.work, "run.rtp"), trace, n,
                                offset], check=True)
                self.traces[f"{profile} n={n} offset={offset}"] = trace

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_rules(self):
        """Each rule on a trace small enough to work out by hand."""
        work = self.work
        write = self.write
        # Each rule on a trace small enough to work out by hand: (name, trace lines, strategies, rows).
        cases = [
            # Frame 1 arrives (50) before frame 0 (100): its transit 30 alone decides the talkspurt, and frame 0
            # (transit 100) is late. Deciding in sending order would have given 100 and no late frame.
            ("decided by a frame that overtakes an earlier one", "0;0;0;100;1\n1;0;20;50;1\n",
             ["adaptive", "window:10,1"],
             ['adaptive,2,0,1,0.500000,30.00,30.00,0', '"window:10,1",2,0,1,0.500000,30.00,30.00,0']),
            # Talkspurt 1 (frames 2, 3) is all lost: it keeps 40; talkspurt 2 moves to 60.
            ("a talkspurt all lost keeps the delay before it", "0;0;0;40;1\n2;1;40;-1;1\n3;1;60;-1;1\n5;2;100;160;1\n",
             ["window:1,1"], ['"window:1,1",4,2,0,0.500000,45.00,60.00,1']),
            # The first talkspurt all lost plays at 0; the next one is free to rise.
            ("the first talkspurt all lost plays at 0", "0;0;0;-1;1\n2;1;40;90;1\n",
             ["window:1,1", "adaptive"], ['"window:1,1",2,1,0,0.500000,25.00,50.00,1',
                                          'adaptive,2,1,0,0.500000,25.00,50.00,1']),
            # 100, then 70 wanted after 20 ms of silence: 80; then 30 wanted after 40 ms: 40. Nothing late.
            ("a fall limited by the silence", "0;0;0;100;1\n2;1;40;110;1\n5;2;100;130;1\n",
             ["window:1,1"], ['"window:1,1",3,0,0,0.000000,73.33,100.00,2']),
            # Frame 2 (talkspurt 1) arrives at 60, before frame 0 (talkspurt 0) at 100: talkspurt 1 is decided
            # first (20), then limited by talkspurt 0's 100 less 20 ms of silence.
            ("a talkspurt decided before the one before it", "0;0;0;100;1\n2;1;40;60;1\n",
             ["window:1,1"], ['"window:1,1",2,0,0,0.000000,90.00,100.00,1']),
            # The first arriving frame: d = 30, v = 0, so p = 30 whatever BETA; then d = 40, v = 5: 50.
            ("the first arriving frame's d and v", "0;0;0;30;1\n2;1;40;90;1\n",
             ["adaptive:0.5,2", "adaptive:0.5,0"],
             ['"adaptive:0.5,2",2,0,0,0.000000,40.00,50.00,1', '"adaptive:0.5,0",2,0,1,0.500000,35.00,40.00,1']),
        ]
        # Nearest rank: talkspurt 0 is frames 0..99 (transits 10..109, in order), talkspurt 1 is frame 101
        # (transit 200), which arrives last; the window then holds 11..109 and 200. 0.07 * 100 is
        # 7.000000000000001 in double precision: the 8th smallest, 18.
        edge = "".join(f"{i};{i};{20 * i};{21 * i + 10};1\n" for i in range(100)) + "101;100;2020;2220;1\n"
        cases.append(("nearest rank at the edges of Q", edge,
                      ["window:100,0.07", "window:100,0.001", "window:100,1", "window:100,0.5"],
                      ['"window:100,0.07",101,0,100,0.990099,10.08,10.00,1',
                       '"window:100,0.001",101,0,100,0.990099,10.01,10.00,1',
                       '"window:100,1",101,0,99,0.980198,11.88,10.00,1',
                       '"window:100,0.5",101,0,100,0.990099,10.50,10.00,1']))
        for name, lines, strategies, rows in cases:
            path = write("case.txt", HEADER + lines)
            r = csv_of(path, strategies)
            want = "\n".join([CSV_HEADER] + rows) + "\n"
            self.check(name, r.returncode == 0 and first8(r.stdout) == want and r.stderr == "",
                       f"status {r.returncode}\n{r.stdout}{r.stderr}wanted\n{want}")
            self.check(name + " (model)", model_csv(path, strategies) == want, model_csv(path, strategies))

    def test_sample_runs(self):
        traces, jitter = self.traces, self.traces["jitter n=2 offset=0"]
        # The sample runs, every default strategy and a few others, against the model.
        extra = ["fixed:0", "fixed:60", "fixed:0.5%", "adaptive:0.9,2", "adaptive:0,0", "window:1,1", "window:20,0.8"]
        for name, trace in traces.items():
            r = run([trace, "--csv"])
            want = model_csv(trace, DEFAULTS)
            self.check(f"sample run {name}: the default strategies", r.returncode == 0 and first8(r.stdout) == want,
                       r.stdout + r.stderr + "wanted\n" + want)
            r = csv_of(trace, extra)
            want = model_csv(trace, extra)
            self.check(f"sample run {name}: other strategies", r.returncode == 0 and first8(r.stdout) == want,
                       r.stdout + r.stderr + "wanted\n" + want)
        r = run([jitter])
        self.check("plain table", r.returncode == 0 and r.stdout == (
                 "strategy  frames  lost  late  missing  mean delay (ms)  p95 delay (ms)  adjustments"
                 "  mouth-to-ear (ms)     R   MOS\n"
                 "fixed:5%     200     0    10   5.00 %           105.00          105.00            0"
                 "             145.00  33.9  1.78\n"
                 "fixed:1%     200     0     2   1.00 %           145.00          145.00            0"
                 "             185.00  67.6  3.48\n"
                 "adaptive     200     0    20  10.00 %            97.39          109.96           49"
                 "             137.39   7.5  1.01\n"
                 "window       200     0    12   6.00 %           100.02          119.00           12"
                 "             140.02  18.8  1.22\n"
                 "best: fixed:1% (MOS 3.48, missing 1.00 %, mouth-to-ear 185.00 ms)\n"), r.stdout)
        self.check("plain table: the model's figures", model_csv(jitter, DEFAULTS).splitlines()[1:] == [
                 "fixed:5%,200,0,10,0.050000,105.00,105.00,0", "fixed:1%,200,0,2,0.010000,145.00,145.00,0",
                 "adaptive,200,0,20,0.100000,97.39,109.96,49", "window,200,0,12,0.060000,100.02,119.00,12"])

    def test_heavy_jitter(self):
        work, delayline, gen = self.work, DELAYLINE, GEN
        jitter = self.traces["jitter n=2 offset=0"]
        # Heavy jitter and many short talkspurts: frames overtake across talkspurts.
        bitstream = os.path.join(work, "short.g192")
        subprocess.run([gen, "bitstream", bitstream, "--frames", "600", "--words", "16", "--empty-every", "3"],
                       check=True)
        for seed in range(1, 6):
            profile = os.path.join(work, "wild.txt")
            subprocess.run([gen, "profile", profile, "--slots", "300", "--delay", "10", "--jitter", "80",
                            "--loss", "0.15", "--burst", "2", "--seed", str(seed)], check=True)
            trace = os.path.join(work, "wild-trace.txt")
            subprocess.run([delayline, profile, bitstream, os.path.join(work, "wild.rtp"), trace, str(1 + seed % 2)],
                           check=True)
            strategies = DEFAULTS + ["adaptive:0.8,1", "window:7,0.5", "window:3,1"]
            r = csv_of(trace, strategies)
            want = model_csv(trace, strategies)
            self.check(f"jittery run, seed {seed}", r.returncode == 0 and first8(r.stdout) == want, r.stdout + r.stderr + want)

    def test_picture(self):
        work = self.work
        write, jitter = self.write, self.traces["jitter n=2 offset=0"]
        # The picture: one point per strategy with its row as the title, the fixed-delay curve.
        svg = os.path.join(work, "jitter.svg")
        r = run([jitter, "--svg", svg, "--title", "jitter <run> & co", "--csv"])
        self.check("svg: status and table", r.returncode == 0 and first8(r.stdout) == model_csv(jitter, DEFAULTS), r.stderr)
        root = ET.parse(svg).getroot()
        groups = [g for g in root.iter(SVG + "g") if g.get("class") == "strategy"]
        titles = [g.find(SVG + "title").text for g in groups]
        self.check("svg: a point per strategy, its row as title", titles == [
                 "fixed:5%: 200 frames, 0 lost, 10 late, missing 5.00 %, mean delay 105.00 ms, p95 delay 105.00 ms, "
                 "0 adjustments, mouth-to-ear 145.00 ms, MOS 1.78",
                 "fixed:1%: 200 frames, 0 lost, 2 late, missing 1.00 %, mean delay 145.00 ms, p95 delay 145.00 ms, "
                 "0 adjustments, mouth-to-ear 185.00 ms, MOS 3.48",
                 "adaptive: 200 frames, 0 lost, 20 late, missing 10.00 %, mean delay 97.39 ms, p95 delay 109.96 ms, "
                 "49 adjustments, mouth-to-ear 137.39 ms, MOS 1.01",
                 "window: 200 frames, 0 lost, 12 late, missing 6.00 %, mean delay 100.02 ms, p95 delay 119.00 ms, "
                 "12 adjustments, mouth-to-ear 140.02 ms, MOS 1.22"], titles)
        self.check("svg: labelled points", all(g.find(SVG + "circle") is not None and g.find(SVG + "text") is not None
                                               for g in groups))
        summary = [e.text for e in root.iter(SVG + "text") if e.get("class") == "summary"]
        self.check("svg: summary", summary == ["jitter <run> & co — 200 frames with data, 0 lost, 50 talkspurts"], summary)
        curves = [e for e in root.iter(SVG + "polyline") if e.get("class") == "curve"]
        self.check("svg: one fixed-delay curve", len(curves) == 1)
        text = open(svg).read()
        self.check("svg: self-contained", "<script" not in text and "href" not in text and "@import" not in text)
        empty = write("empty.txt", HEADER)
        r = run([empty, "--svg", svg, "--csv"])
        texts = [e.text for e in ET.parse(svg).getroot().iter(SVG + "text")]
        self.check("empty trace", r.returncode == 0 and r.stdout == CSV_HEADER + QUALITY_HEADER + "\n" + "".join(
                 f"{s},0,0,0,0.000000,0.00,0.00,0,20.00,92.5,4.40\n" for s in DEFAULTS) and
                   "Nothing to draw: the trace has no frame with data." in texts, r.stdout + r.stderr)

    def test_bad_traces_and_usage(self):
        work, delayline = self.work, DELAYLINE
        write, traces, jitter = self.write, self.traces, self.traces["jitter n=2 offset=0"]
        # Bad traces: delayline-plot's lines, status 1, nothing on standard output, no picture.
        bad = [
            ("wrong header", "# frameId;rtpSeqNo\n",
             "{p}: line 1: not a trace: the first line is not \"# frameId;rtpSeqNo;rtpTs;rcvTime;size\"\n"),
            ("four numbers", HEADER + "0;0;0;50;1\n1;1;20;60\n",
             "{p}: line 3: not five numbers frameId;rtpSeqNo;rtpTs;rcvTime;size in their ranges: \"1;1;20;60\"\n"),
            ("frame id out of order", HEADER + "0;0;0;50;1\n0;0;0;50;1\n", "{p}: line 3: frame 0 comes after frame 0\n"),
            # Frame 5 (ts 100) arrives at 30, before frame 0 (arrival 50), already taken when frame 4 was read.
            ("arrives before a frame already taken", HEADER + "0;0;0;50;1\n4;1;80;90;1\n5;2;100;30;1\n",
             "{p}: line 4: frame 5 arrives more than 20 ms before the timestamp of a frame sent before it\n"),
        ]
        for name, content, err in bad:
            path = write("bad.txt", content)
            out = os.path.join(work, "bad.svg")
            r = run([path, "--svg", out])
            want = err.format(p=path)
            self.check(name, r.returncode == 1 and r.stderr == want and r.stdout == "" and not os.path.exists(out),
                       f"status {r.returncode}\n{r.stderr!r}\nwanted {want!r}")
        missing = os.path.join(work, "none.txt")
        r = run([missing])
        self.check("missing trace", r.returncode == 1 and r.stderr == f"{missing}: cannot open: No such file or directory\n",
                   r.stderr)
        link = os.path.join(work, "link-to-trace.svg")
        os.symlink(jitter, link)
        before = open(jitter).read()
        for target in (jitter, link):
            r = run([jitter, "--svg", target])
            self.check(f"--svg {os.path.basename(target)}, the trace itself, is refused",
                       r.returncode == 1 and r.stdout == "" and open(jitter).read() == before and
                       r.stderr == f"delayline-playout: SVG file is the same file as the trace: {target}\n", r.stderr)
        r = run([jitter, "--svg", "/dev/full"])
        self.check("full disk", r.returncode == 1 and r.stdout == "" and
                   r.stderr == "/dev/full: cannot write: No space left on device\n", r.stderr)
        usage = [
            (["--strategy", "window:0,1"], "delayline-playout: --strategy 'window:0,1': W takes a whole number of "
             "frames from 1 to 100000000, not '0'\n"),
            (["--strategy", "slow"], "delayline-playout: --strategy takes fixed:D, fixed:S%, adaptive[:ALPHA,BETA], "
             "window[:W,Q] or anchored:L, not 'slow'\n"),
            (["--strategy", "fixed:5%", "--strategy", "adaptive:0.5"],
             "delayline-playout: --strategy 'adaptive:0.5': adaptive takes two numbers ALPHA,BETA, not '0.5'\n"),
            (["--strategy"], "delayline-playout: --strategy needs a value\n"),
            (["--colour", "red"], "delayline-playout: unknown option '--colour'\n"),
        ]
        for args, err in usage:
            r = run([jitter] + args)
            self.check(f"usage {args}", r.returncode == 2 and r.stderr == err and r.stdout == "", r.stderr)
        for args in ([], ["--csv"]):
            r = run(args)
            self.check(f"usage {args}", r.returncode == 2 and r.stderr.startswith("Usage: delayline-playout TRACE")
                       and r.stdout == "", r.stderr)
        r = run(["--help"])
        self.check("help", r.returncode == 0 and r.stdout.startswith("Usage: delayline-playout TRACE"), r.stdout)


if __name__ == "__main__":
    sys.exit(testmain.run())
