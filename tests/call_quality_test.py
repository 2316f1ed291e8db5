#!/usr/bin/env python3
"""delayline-playout's anchored strategy, whole-packet drops and call
quality (E-model R and MOS), and delayline-dump's jitter mean and max, each
against figures worked out here: hand-made traces, the sample runs, jittered
runs with bursty losses, the formula sheet's check values, and tshark's RTP
stream analysis of an export where tshark is installed.

Usage: call_quality_test.py DELAYLINE_PLAYOUT DELAYLINE DELAYLINE_GEN DELAYLINE_DUMP DELAYLINE_CAPTURE|- SOURCE_DIR"""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from playutil import run_packets  # noqa: E402

PLAYOUT = DELAYLINE = GEN = DUMP = CAPTURE = SOURCE = None
HEADER = "# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"
CSV_HEADER = ("strategy,frames,lost,late,missing_share,mean_delay,p95_delay,adjustments,"
              "mouth_to_ear,r_factor,mos")


# ---- the E-model, written from the formulas of ITU-T G.107 at its defaults ----

def e_model(ta, ppl, burst_r=1.0, ie=0.0, bpl=4.3, wideband=False):
    """R for a mouth-to-ear delay `ta` ms (echo delay ta, round trip 2 ta) and `ppl` % lost."""
    slr, rlr, stmr, lstr, ds, telr, wepl = 8.0, 2.0, 15.0, 18.0, 3.0, 65.0, 110.0
    nc, nfor, ps, pr = -70.0, -64.0, 35.0, 35.0
    olr = slr + rlr
    lg = math.log10
    t, tr = ta, 2 * ta

    def talker(roe, re_):
        if t < 1:
            return 0.0
        return ((roe - re_) / 2 + math.sqrt((roe - re_) ** 2 / 4 + 100) - 1) * (1 - math.exp(-t))

    def listener(ro):
        rle = 10.5 * (wepl + 7) * (tr + 1) ** -0.25
        return (ro - rle) / 2 + math.sqrt((ro - rle) ** 2 / 4 + 169)

    x = math.log(ta / 100, 2) if ta > 100 else 0.0
    idd = 25 * ((1 + x ** 6) ** (1 / 6) - 3 * (1 + (x / 3) ** 6) ** (1 / 6) + 2) if ta > 100 else 0.0
    terv_loss = -40 * lg((1 + t / 10) / (1 + t / 150)) + 6 * math.exp(-0.3 * t * t)
    ie_eff = ie if ppl == 0 else ie + (95 - ie) * ppl / (ppl / burst_r + bpl)
    if wideband:
        k = 0.08 * t + 10 if t < 100 else 18.0
        idte = talker(106.5, 80 + 3 * (telr + k + terv_loss - 14))
        return 129 - (idte + listener(129.0) + 1.29 * idd) - ie_eff
    pre = pr + 10 * lg(1 + 10 ** ((10 - lstr) / 10))
    nos = ps - slr - ds - 100 + 0.004 * (ps - olr - ds - 14) ** 2
    nor = rlr - 121 + pre + 0.008 * (pre - 35) ** 2
    no = 10 * lg(10 ** (nc / 10) + 10 ** (nos / 10) + 10 ** (nor / 10) + 10 ** ((nfor + rlr) / 10))
    ro = 15 - 1.5 * (slr + no)
    xolr = olr + 0.2 * (64 + no - rlr)
    iolr = 20 * ((1 + (xolr / 8) ** 8) ** 0.125 - xolr / 8)
    stmro = -10 * lg(10 ** (-stmr / 10) + math.exp(-t / 4) * 10 ** (-telr / 10))
    ist = (12 * (1 + ((stmro - 13) / 6) ** 8) ** (1 / 8) - 28 * (1 + ((stmro + 1) / 19.4) ** 35) ** (1 / 35)
           - 13 * (1 + ((stmro - 3) / 33) ** 13) ** (1 / 13) + 29)
    q = 37.0
    g = 1.07 + 0.258 * q + 0.0602 * q * q
    iq = 15 * lg(1 + 10 ** ((ro - 100) / 15 + 46 / 8.4 - g / 9) + 10 ** (46 / 30 - g / 40))
    idte = talker(-1.5 * (no - rlr), 80 + 2.5 * (telr + terv_loss - 14))
    return ro - (iolr + ist + iq) - (idte + listener(ro) + idd) - ie_eff


def mos(r):
    return 1.0 if r < 0 else 4.5 if r > 100 else 1 + 0.035 * r + r * (r - 60) * (100 - r) * 7e-6


def burst_ratio(missing):
    pairs = list(zip(missing, missing[1:]))
    kk = sum(1 for a, b in pairs if not a and not b)
    km = sum(1 for a, b in pairs if not a and b)
    mk = sum(1 for a, b in pairs if a and not b)
    mm = sum(1 for a, b in pairs if a and b)
    if not any(missing) or kk + km == 0 or mk + mm == 0:
        return 1.0
    return max(1.0, 1 / (km / (kk + km) + mk / (mk + mm)))


# ---- a receiver with one playout delay, written from the trace ----

def signed32(x):
    return (x + 2 ** 31) % 2 ** 32 - 2 ** 31


def read_frames(path):
    """(ts unwrapped, receive time unwrapped or None) per line, in sending order."""
    frames, last = [], None
    with open(path) as f:
        next(f)
        for line in f:
            _, _, ts, rcv, _ = (int(v) for v in line.split(";"))
            t = ts if last is None else last + signed32(ts - last)
            frames.append((t, None if rcv == -1 else t + signed32(rcv - ts)))
            last = t
    return frames


def slot_send(ts, n):
    return ts - 20 * ((ts // 20) % n)


def anchored_delay(frames, latency, n):
    """b + L: the base re-taken by a packet stamped earlier that arrives before the base would play."""
    arrivals = sorted((rcv, i, ts) for i, (ts, rcv) in enumerate(frames) if rcv is not None)
    if not arrivals:
        return 0.0
    base_rcv, _, base_ts = arrivals[0]
    for rcv, _, ts in arrivals[1:]:
        if ts < base_ts and rcv < base_rcv + latency:
            base_rcv, base_ts = rcv, ts
    return base_rcv - slot_send(base_ts, n) + latency


def share_delay(frames, share, n=1, whole=False):
    """The smallest transit (of the frame, or of its packet from the slot's send time) missing at most `share`."""
    transits = sorted(rcv - (slot_send(ts, n) if whole else ts) for ts, rcv in frames if rcv is not None)
    lost = len(frames) - len(transits)
    for k, d in enumerate(transits):
        if lost + sum(1 for x in transits[k:] if x > d) <= share * len(frames):
            return float(d)
    return float(transits[-1]) if transits else 0.0


def constant_row(frames, strategy, delay, n, whole, extra=0.0, ie=0.0, bpl=4.3, wideband=False):
    """The CSV row of a strategy with one playout delay."""
    missing = []
    for ts, rcv in frames:
        start = slot_send(ts, n) if whole else ts
        missing.append(rcv is None or rcv - start > delay)
    lost = sum(1 for _, rcv in frames if rcv is None)
    late = sum(missing) - lost
    share = sum(missing) / len(frames) if frames else 0.0
    mean = delay if frames else 0.0
    ta = mean + 20 * n + extra
    r = e_model(ta, 100 * share, burst_ratio(missing), ie, bpl, wideband)
    m = mos(r / 1.29 if wideband else r)
    return (f"{strategy},{len(frames)},{lost},{late},{share:.6f},{mean:.2f},{mean:.2f},0,"
            f"{ta:.2f},{round(r, 1):.1f},{round(m, 2):.2f}")


class Tools(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="delayline-quality-")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def write(self, name, text):
        path = os.path.join(self.work, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def playout(self, args):
        r = subprocess.run([PLAYOUT] + args, capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""), r.stdout)
        return r.stdout

    def csv(self, trace, strategies, extra=()):
        args = [trace, "--csv"] + list(extra)
        for s in strategies:
            args += ["--strategy", s]
        return self.playout(args).splitlines()

    def run_of(self, name, profile, n, offset="0"):
        trace = os.path.join(self.work, f"{name}-{n}-trace.txt")
        rtp = os.path.join(self.work, f"{name}-{n}.rtp")
        subprocess.run([DELAYLINE, profile, os.path.join(SOURCE, "examples", "speech.g192"), rtp, trace, str(n),
                        offset], check=True, capture_output=True)
        return trace, rtp

    def jittered_profile(self, name, seed, loss="0.05", burst="3", slots="400"):
        path = os.path.join(self.work, name)
        subprocess.run([GEN, "profile", path, "--slots", slots, "--delay", "40", "--jitter", "25", "--loss", loss,
                        "--burst", burst, "--seed", str(seed)], check=True, capture_output=True)
        return path


class EModel(Tools):
    # (Ta ms, Ppl %, BurstR, R, MOS): the formula sheet's check values.
    SHEET = [(0, 0, 1, 93.2062, 4.4094), (50, 0, 1, 91.7562, 4.3796), (100, 0, 1, 90.6637, 4.3549),
             (150, 0, 1, 89.5391, 4.3275), (200, 0, 1, 85.8047, 4.2232), (300, 0, 1, 72.6664, 3.7194),
             (400, 0, 1, 62.2468, 3.2156), (0, 1, 1, 75.2817, 3.8339), (0, 2, 1, 63.0475, 3.2564),
             (0, 5, 1, 42.1309, 2.1696), (0, 1, 2, 73.4145, 3.7528), (0, 2, 2, 57.3572, 2.9623),
             (0, 5, 2, 23.3533, 1.3582), (150, 2, 2, 53.6901, 2.7693), (60, 1, 1, 73.5994, 3.7610)]
    WIDEBAND = [(0, 0, 128.8463, 4.4992), (150, 0, 127.4160, 4.4899), (300, 0, 107.9021, 4.1540),
                (0, 1, 110.9218, 4.2287)]

    def test_the_model_here_gives_the_sheet(self):
        for ta, ppl, b, r, m in self.SHEET:
            self.assertAlmostEqual(e_model(ta, ppl, b), r, places=4, msg=(ta, ppl, b))
            self.assertAlmostEqual(mos(e_model(ta, ppl, b)), m, places=4, msg=(ta, ppl, b))
        for ta, ppl, r, m in self.WIDEBAND:
            self.assertAlmostEqual(e_model(ta, ppl, wideband=True), r, places=4)
            self.assertAlmostEqual(mos(e_model(ta, ppl, wideband=True) / 1.29), m, places=4)

    def test_sheet_values_through_the_tool(self):
        # fixed:D on a run without loss rates exactly Ta = D + 20 n (+ extra); n = 1 here.
        trace = self.write("constant.txt", HEADER + "".join(f"{i};{i};{20 * i};{20 * i + 10};1\n" for i in range(50)))
        for ta in (50, 100, 150, 200, 300, 400):
            row = self.csv(trace, ["fixed:10"], ["--extra-delay", str(ta - 30)])[1]
            want = next((r, m) for t, p, _, r, m in self.SHEET if t == ta and p == 0)
            self.assertEqual(row.split(",")[-3:], [f"{ta:.2f}", f"{round(want[0], 1):.1f}", f"{round(want[1], 2):.2f}"])
        for ta, _, r, m in self.WIDEBAND[:3]:
            if ta < 30:
                continue
            row = self.csv(trace, ["fixed:10"], ["--extra-delay", str(ta - 30), "--wideband"])[1]
            self.assertEqual(row.split(",")[-2:], [f"{round(r, 1):.1f}", f"{round(m, 2):.2f}"])

    def test_sample_and_jittered_runs_against_the_model(self):
        profiles = [os.path.join(SOURCE, "examples", f"profile-{p}.txt") for p in ("clean", "jitter", "bursty")]
        profiles += [self.jittered_profile(f"gen-{seed}.txt", seed) for seed in (1, 2, 3)]
        strategies = ["fixed:0", "fixed:60", "fixed:100", "fixed:5%", "fixed:1%", "anchored:0", "anchored:60",
                      "anchored:37.5"]
        settings = [([], {}), (["--extra-delay", "35", "--ie", "10", "--bpl", "25.1"],
                               {"extra": 35.0, "ie": 10.0, "bpl": 25.1}),
                    (["--wideband", "--bpl", "10"], {"wideband": True, "bpl": 10.0})]
        bursty_seen = False
        for k, profile in enumerate(profiles):
            for n in (1, 2):
                trace, _ = self.run_of(f"run{k}", profile, n)
                frames = read_frames(trace)
                for whole in (False, True):
                    for args, kw in settings:
                        extra = args + (["--whole-packets"] if whole else [])
                        got = self.csv(trace, strategies, extra)
                        want = [CSV_HEADER]
                        for s in strategies:
                            value = s.split(":")[1]
                            if s.startswith("anchored"):
                                delay = anchored_delay(frames, float(value), n)
                            elif value.endswith("%"):
                                delay = share_delay(frames, float(value[:-1]) / 100, n, whole)
                            else:
                                delay = float(value)
                            want.append(constant_row(frames, s, delay, n, whole, **kw))
                        self.assertEqual(got, want, (profile, n, whole, args))
                missing = [rcv is None for _, rcv in frames]
                bursty_seen = bursty_seen or burst_ratio(missing) > 1.5
        self.assertTrue(bursty_seen, "no run had bursty losses")

    def test_burst_ratio_of_a_made_sequence(self):
        # Kept, kept, two lost, kept, four lost, kept: kk 1, km 2, mk 2, mm 4; p = 2/3, q = 1/3: BurstR 1.
        # Then kept five times and lost four in a row: BurstR above 1.
        pattern = [False, False, True, True, False, True, True, True, True, False]
        self.assertAlmostEqual(burst_ratio(pattern), 1.0)
        lines = "".join(f"{i};{i};{20 * i};{-1 if lost else 20 * i + 10};1\n" for i, lost in enumerate(pattern))
        row = self.csv(self.write("pattern.txt", HEADER + lines), ["fixed:10"])[1]
        r = e_model(30, 60, 1.0)
        self.assertEqual(row.split(",")[-2:], [f"{round(r, 1):.1f}", f"{round(mos(r), 2):.2f}"])
        pattern = [False] * 10 + [True] * 4 + [False] * 10 + [True] * 4
        lines = "".join(f"{i};{i};{20 * i};{-1 if lost else 20 * i + 10};1\n" for i, lost in enumerate(pattern))
        row = self.csv(self.write("bursts.txt", HEADER + lines), ["fixed:10"])[1]
        b = burst_ratio(pattern)
        self.assertGreater(b, 2)
        r = e_model(30, 100 * 8 / 28, b)
        self.assertEqual(row.split(",")[-2:], [f"{round(r, 1):.1f}", f"{round(mos(r), 2):.2f}"])


class Anchored(Tools):
    def test_hand_made_traces(self):
        # (name, lines, L, playout delay b + L, late): transits are receive time minus timestamp, n = 1.
        cases = [
            # Frame 1 (ts 20) arrives first at 70; frame 0 (ts 0) arrives at 100, before 70 + 60: the base is
            # frame 0's transit 100; frame 2 (transit 165) is late, frame 3 (150) plays.
            ("the first packet overtaken", "0;0;0;100;1\n1;1;20;70;1\n2;2;40;205;1\n3;3;60;210;1\n", "60", 160, 1),
            # Frame 0 arrives at 150, after frame 1 would have played (70 + 60): the base stays 50, frame 0 late.
            ("overtaken after its playout instant", "0;0;0;150;1\n1;1;20;70;1\n2;2;40;130;1\n", "60", 110, 1),
            # Frame 0 lost: frame 1 anchors (40); frame 2 (transit 101) late at L 60.5, frame 3 (100.5 ms) plays.
            ("the first packet lost", "0;0;0;-1;1\n1;1;20;60;1\n2;2;40;141;1\n3;3;60;160;1\n", "60.5", 100.5, 1),
            ("all lost", "0;0;0;-1;1\n1;1;20;-1;1\n", "60", 0, 0),
            # L = 0: frame 0 arrives 1 ms after frame 1, which plays at once: no re-anchoring.
            ("L = 0", "0;0;0;71;1\n1;1;20;70;1\n2;2;40;90;1\n", "0", 50, 1),
        ]
        for name, lines, latency, delay, late in cases:
            with self.subTest(name):
                trace = self.write("anchored.txt", HEADER + lines)
                frames = read_frames(trace)
                self.assertEqual(anchored_delay(frames, float(latency), 1), delay)
                got = self.csv(trace, [f"anchored:{latency}"])
                want = constant_row(frames, f"anchored:{latency}", float(delay), 1, False)
                self.assertEqual(got, [CSV_HEADER, want])
                self.assertEqual(int(got[1].split(",")[3]), late)

    def test_bad_latencies(self):
        for value in ("-1", "1e3", "", "x", "2147483648"):
            r = subprocess.run([PLAYOUT, "t.txt", "--strategy", f"anchored:{value}"], capture_output=True, text=True)
            self.assertEqual(r.returncode, 2)
            self.assertIn(f"--strategy 'anchored:{value}'", r.stderr)


class WholePackets(Tools):
    def test_hand_made_two_frames_per_packet(self):
        # Slot 0 (send time 0): only frame 1 has data, received at 70: its transit is 50, its packet's 70.
        # Slot 1 (send time 40): frames 2 and 3 received at 110: transits 70 and 50, the packet's 70.
        trace = self.write("whole.txt", HEADER + "1;0;20;70;1\n2;1;40;110;1\n3;1;60;110;1\n")
        for extra, late in (([], 1), (["--whole-packets"], 3)):
            row = self.csv(trace, ["fixed:60"], extra + ["--frames-per-packet", "2"])[1]
            self.assertEqual(int(row.split(",")[3]), late, extra)
        # The frames per packet inferred from slot 1: the same.
        self.assertEqual(self.csv(trace, ["fixed:60"], ["--whole-packets"])[1].split(",")[3], "3")

    def test_counts_on_runs(self):
        for seed in (4, 5):
            profile = self.jittered_profile(f"whole-{seed}.txt", seed, loss="0.02", burst="2", slots="300")
            for n in (1, 2):
                trace, _ = self.run_of(f"whole{seed}", profile, n)
                frames = read_frames(trace)
                for d in (40, 55, 70, 90):
                    per_frame = sum(1 for ts, rcv in frames if rcv is not None and rcv - ts > d)
                    whole = sum(1 for ts, rcv in frames if rcv is not None and rcv - slot_send(ts, n) > d)
                    got = self.csv(trace, [f"fixed:{d}"])[1].split(",")[3]
                    got_whole = self.csv(trace, [f"fixed:{d}"], ["--whole-packets"])[1].split(",")[3]
                    self.assertEqual((int(got), int(got_whole)), (per_frame, whole), (seed, n, d))
                    if n == 1:
                        self.assertEqual(per_frame, whole)


class Table(Tools):
    def test_unreachable_and_best(self):
        # 3 of 97 frames lost: fixed:1% cannot be reached.
        lines = "".join(f"{i};{i};{20 * i};{-1 if i in (5, 6, 40) else 20 * i + 30 + i % 7};1\n" for i in range(97))
        trace = self.write("table.txt", HEADER + lines)
        out = self.playout([trace, "--strategy", "fixed:1%", "--strategy", "fixed:36", "--strategy", "fixed:40"])
        lines = out.splitlines()
        self.assertEqual(lines[1], "fixed:1% unreachable: 3.09 % lost")
        self.assertTrue(lines[0].split()[-5:] == ["adjustments", "mouth-to-ear", "(ms)", "R", "MOS"], lines[0])
        frames = read_frames(trace)
        r36 = constant_row(frames, "fixed:36", 36.0, 1, False).split(",")
        self.assertEqual(lines[-1], f"best: fixed:36 (MOS {r36[-1]}, missing {100 * float(r36[4]):.2f} %, "
                                    f"mouth-to-ear {r36[-3]} ms)")
        # fixed:40 has the same missing share and more delay; its MOS is not above fixed:36's.
        self.assertLessEqual(float(constant_row(frames, "fixed:40", 40.0, 1, False).split(",")[-1]), float(r36[-1]))


class Jitter(Tools):
    def jitter_figures(self, rtp):
        """The RFC 3550 jitter after each packet from the second on, in file order, by slot send times."""
        values, j, last = [], 0.0, None
        for rcv, _, send, _ in run_packets(rtp):
            if last is not None:
                d = signed32(rcv - last[0]) - signed32(send - last[1])
                j += (abs(d) - j) / 16
                values.append(j)
            last = (rcv, send)
        return j, sum(values) / len(values), max(values)

    def stats(self, rtp, csv=False):
        r = subprocess.run([DUMP, "--stats", rtp] + (["--csv"] if csv else []), capture_output=True, text=True)
        self.assertEqual((r.returncode, r.stderr), (0, ""))
        return r.stdout

    def test_against_a_computation_here(self):
        runs = [(os.path.join(SOURCE, "examples", f"profile-{p}.txt"), n) for p in ("jitter", "bursty") for n in (1, 2)]
        runs += [(self.jittered_profile("jit.txt", 7), 2)]
        for profile, n in runs:
            _, rtp = self.run_of("jit", profile, n)
            last, mean, top = self.jitter_figures(rtp)
            text = self.stats(rtp)
            self.assertIn(f"jitter: {last:.2f}\njitter mean: {mean:.2f}\njitter max: {top:.2f}\ntransit min:", text)
            header, row = self.stats(rtp, csv=True).splitlines()
            self.assertTrue(header.endswith(",transit_max,jitter_mean,jitter_max"), header)
            self.assertTrue(header.startswith("records,packets,sequence,expected,lost,out_of_order,jitter,transit_min"))
            self.assertTrue(row.endswith(f",{mean:.2f},{top:.2f}"), row)

    def test_against_tshark(self):
        tshark = shutil.which("tshark")
        if tshark is None or CAPTURE == "-":
            self.skipTest("tshark is not installed" if tshark is None else "delayline-capture is not built")
        checked = 0
        for seed in (8, 9, 10):
            for n in (1, 2):
                _, rtp = self.run_of("tsh", self.jittered_profile("tsh.txt", seed), n)
                packets = run_packets(rtp)
                # tshark's figures hold when the stream's first packet (by timestamp) arrives first.
                if min(p[2] for p in packets) != packets[0][2]:
                    continue
                pcap = os.path.join(self.work, "tsh.pcap")
                subprocess.run([CAPTURE, "export", rtp, pcap, "--clock-rate", "8000"], check=True, capture_output=True)
                r = subprocess.run([tshark, "-n", "-q", "-r", pcap, "-o", "rtp.heuristic_rtp:TRUE", "-z", "rtp,streams"],
                                   capture_output=True, text=True, timeout=120)
                self.assertEqual(r.returncode, 0, r.stderr)
                rows = [line for line in r.stdout.splitlines() if "192.0.2.1" in line]
                self.assertEqual(len(rows), 1, r.stdout)
                numbers = re.findall(r"-?\d+\.\d+", rows[0].split("0x")[-1])
                # Min Delta, Mean Delta, Max Delta, Min Jitter, Mean Jitter, Max Jitter: the last three of these.
                mean_jitter, max_jitter = float(numbers[-2]), float(numbers[-1])
                text = self.stats(rtp)
                mean = float(re.search(r"jitter mean: (\S+)", text).group(1))
                top = float(re.search(r"jitter max: (\S+)", text).group(1))
                self.assertLessEqual(abs(mean - mean_jitter), 0.01 + 1e-9, (seed, n, r.stdout))
                self.assertLessEqual(abs(top - max_jitter), 0.01 + 1e-9, (seed, n, r.stdout))
                checked += 1
        self.assertGreater(checked, 0)


if __name__ == "__main__":
    PLAYOUT, DELAYLINE, GEN, DUMP, CAPTURE, SOURCE = sys.argv[1:7]
    unittest.main(argv=[sys.argv[0]])
