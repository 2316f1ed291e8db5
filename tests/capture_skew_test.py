#!/usr/bin/env python3
"""delayline-capture profile on captures whose capture clock runs at a known
skew against the sender's: built here byte by byte, minutes long, with
exponential jitter, rare spikes and 2 % losses. The estimate, --skew none,
auto and a stated value, the rule for streams too short, against the true
network delays the test drew.

Usage: capture_skew_test.py DELAYLINE_CAPTURE"""
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from capture_fixtures import V4_DST, V4_SRC, ipv4, pcap, rtp, udp  # noqa: E402

TOOL = sys.argv[1]  # the executable
RATE = 8000  # payload type 0


def stream(seconds, ppm, seed, interval_ms=20, loss=0.02, later_ns=0):
    """A capture of one stream (raw IPv4, nanosecond times) and what made it:
    per packet slot the true network delay in ns, or None for a loss; and the
    arrival times the capture clock gave. Slot k is sent at k * interval; it
    arrives after a delay of 30 ms plus exponential jitter of mean 4 ms, one
    in 500 of them 80 to 300 ms more; the capture clock runs ppm fast. Every
    packet after the first arrives later_ns later still."""
    rnd = random.Random(seed)
    count = round(seconds * 1000 / interval_ms)
    delays, arrivals, frames = [], [], []
    for k in range(count):
        delay = 30_000_000 + rnd.expovariate(1 / 4_000_000)
        if rnd.random() < 0.002:
            delay += rnd.uniform(80_000_000, 300_000_000)
        lost = 0 < k < count - 1 and rnd.random() < loss
        if lost:
            delays.append(None)
            arrivals.append(None)
            continue
        sent = k * interval_ms * 1_000_000
        arrival = 1_000_000_000 + round((sent + delay) * (1 + ppm * 1e-6)) + (later_ns if k > 0 else 0)
        delays.append(round(delay))
        arrivals.append(arrival)
        ts = k * interval_ms * RATE // 1000
        frames.append((arrival, ipv4(V4_SRC, V4_DST, 17, udp(4000, 5004, rtp(k & 0xFFFF, ts & 0xFFFFFFFF))), None))
    frames.sort(key=lambda f: f[0])
    return pcap(101, frames, nano=True), delays, arrivals, interval_ms


def profile_without_removal(arrivals, interval_ms):
    """The profile as the capture shows it: transit above the smallest, to the
    nearest ms (halves up), -1 for a loss."""
    transits = [None if a is None else a - k * interval_ms * 1_000_000 for k, a in enumerate(arrivals)]
    low = min(t for t in transits if t is not None)
    return [-1 if t is None else (t - low + 500_000) // 1_000_000 for t in transits]


def run(work, data, options):
    """Status, summary, the profile's entries and its text."""
    path = os.path.join(work, "c.pcap")
    with open(path, "wb") as f:
        f.write(data)
    out = os.path.join(work, "p.txt")
    if os.path.exists(out):
        os.remove(out)
    r = subprocess.run([TOOL, "profile", path, out] + options, capture_output=True, text=True)
    entries = [int(x) for x in open(out).read().split()] if os.path.exists(out) else []
    return r, entries


def skew_of(summary):
    m = re.search(r"^clock skew: ([+-]\d+\.\d) ppm(.*)$", summary, re.M)
    return (float(m.group(1)), m.group(2)) if m else (None, summary)


def worst_miss(entries, delays):
    """The largest distance of an entry from the true delay above the smallest
    (ms), and whether the losses are -1 exactly where the delays are None."""
    low = min(d for d in delays if d is not None)
    losses = [e == -1 for e in entries] == [d is None for d in delays]
    miss = max(abs(e - (d - low) / 1e6) for e, d in zip(entries, delays) if d is not None)
    return miss, losses


def check_delay_figures(t, name, summary, entries):
    got = [e for e in entries if e >= 0]
    t.check(name + ": the summary describes the profile written",
            f"delay min: {min(got)}\n" in summary and f"delay max: {max(got)}\n" in summary, summary)


class Skew(testmain.Case):
    prefix = "delayline-skew-"

    def test_estimates(self):
        """Captures minutes long at known skews: the estimate, the default, --skew auto."""
        work = self.work
        for ppm, minutes, seed in [(50, 2, 1), (-80, 10, 2), (0, 5, 3), (200, 30, 4)]:
            name = f"{ppm:+d} ppm over {minutes} min"
            data, delays, arrivals, interval = stream(minutes * 60, ppm, seed)

            r, entries = run(work, data, [])
            estimate, note = skew_of(r.stdout)
            want_note = " (kept in the profile; --skew auto removes it)" if abs(ppm) > 20 else ""
            print(f"{name}: estimate {estimate} ppm")
            self.check(name + ": estimate", r.returncode == 0 and estimate is not None and abs(estimate - ppm) <= 2
                       and note == want_note, f"status {r.returncode} {r.stderr}\n{r.stdout}")
            self.check(name + ": the default keeps the ramp", entries == profile_without_removal(arrivals, interval),
                       "entries differ")
            if entries:
                minute = 60_000 // interval
                first = [e for e in entries[:minute] if e >= 0]
                last = [e for e in entries[-minute:] if e >= 0]
                ramp = sorted(last)[len(last) // 2] - sorted(first)[len(first) // 2]
                want = ppm * 1e-6 * (len(entries) - minute) * interval
                self.check(name + ": the ramp of the default", abs(ramp - want) <= 2, f"ramp {ramp} ms, wanted {want:.1f}")

            r, entries = run(work, data, ["--skew", "auto"])
            estimate_auto, note = skew_of(r.stdout)
            miss, losses = worst_miss(entries, delays) if entries else (None, False)
            self.check(name + ": --skew auto gives the network's own delays",
                       r.returncode == 0 and estimate_auto == estimate and note == " (removed)"
                       and losses and miss <= 1, f"status {r.returncode} {r.stderr}\n{r.stdout}\nworst miss {miss} ms")
            check_delay_figures(self, name + " --skew auto", r.stdout, entries)

    def test_stated_skew(self):
        work = self.work
        # A stated skew: the one the capture has, and the one it has not.
        data, delays, arrivals, interval = stream(180, 100, 5)
        r, entries = run(work, data, ["--skew", "100"])
        estimate, note = skew_of(r.stdout)
        miss, losses = worst_miss(entries, delays)
        self.check("--skew 100 on a +100 ppm capture", r.returncode == 0 and abs(estimate - 100) <= 2
                   and note == " (+100.0 ppm removed)" and losses and miss <= 1, f"{r.stdout}\nworst miss {miss} ms")
        r, entries = run(work, data, ["--skew", "-0.04"])
        self.check("a stated value rounds to one decimal, no -0.0", skew_of(r.stdout)[1] == " (+0.0 ppm removed)", r.stdout)
        r, entries = run(work, data, ["--skew", "1e2"])
        self.check("--skew 1e2 is 100",
                   skew_of(r.stdout)[1] == " (+100.0 ppm removed)" and worst_miss(entries, delays)[0] <= 1, r.stdout)

    def test_transits_of_30_hours(self):
        work = self.work
        # Transits beyond what 64-bit arithmetic holds: every packet after the
        # first arrives 30 hours late, which at 8 kHz takes the transits in
        # ns * Hz past 2^59.
        data, delays, arrivals, interval = stream(60, 0, 8, later_ns=30 * 3600 * 10**9)
        r, entries = run(work, data, [])
        self.check("transits of 30 hours: the profile, exact",
                   r.returncode == 0 and entries == profile_without_removal(arrivals, interval) and entries[1] >= 108_000_000,
                   f"status {r.returncode} {r.stderr}")

    def test_streams_too_short(self):
        work = self.work
        # Streams too short: under 2 s of send times, or under 50 packets received.
        too_short = "clock skew: unknown (stream too short"
        for name, seconds, interval, known in [("1.98 s of send times", 2.0, 20, False),
                                                ("2 s of send times", 2.02, 20, True),
                                                ("49 packets", 4.9, 100, False),
                                                ("50 packets", 5.0, 100, True)]:
            data, delays, arrivals, interval = stream(seconds, 3000, 6, interval, loss=0)
            r, entries = run(work, data, ["--skew", "auto"])
            line = [x for x in r.stdout.splitlines() if x.startswith("clock skew: ")]
            if known:
                self.check(name + ": an estimate", r.returncode == 0 and skew_of(r.stdout)[1] == " (removed)", r.stdout)
            else:
                self.check(name + ": unknown, and --skew auto removes nothing",
                           r.returncode == 0 and line == [too_short + "; --skew auto removed nothing)"]
                           and entries == profile_without_removal(arrivals, interval), r.stdout)
                r, entries = run(work, data, [])
                self.check(name + ": unknown by default", r.returncode == 0 and line and
                           [x for x in r.stdout.splitlines() if x.startswith("clock skew: ")] == [too_short + ")"], r.stdout)
                r, entries = run(work, data, ["--skew", "3000"])
                self.check(name + ": a stated value is removed still",
                           r.returncode == 0 and too_short + "; +3000.0 ppm removed)\n" in r.stdout
                           and worst_miss(entries, delays)[0] <= 1, r.stdout)


if __name__ == "__main__":
    sys.exit(testmain.run())
