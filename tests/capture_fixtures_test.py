#!/usr/bin/env python3
"""delayline-capture profile on captures it did not write: small fixtures
built here byte by byte, one per link type it reads, each holding the same
RTP stream with a duplicate, a reordering and a loss among other traffic;
one made by text2pcap when it is installed; and every bad capture and option.

Usage: capture_fixtures_test.py DELAYLINE_CAPTURE"""
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from capture_fixtures import *  # noqa: E402,F401,F403

TOOL = sys.argv[1]  # the executable

def run(args):
    return subprocess.run([TOOL] + args, capture_output=True, text=True)




class Fixtures(testmain.Case):
    prefix = "delayline-capture-"

    def test_link_types(self):
        """Every fixture: one per link type."""
        work = self.work
        for name, (data, endpoints) in fixtures().items():
            path = os.path.join(work, name)
            with open(path, "wb") as f:
                f.write(data)
            out = os.path.join(work, name + ".txt")
            r = run(["profile", path, out])
            summary = (f"stream: {endpoints}, SSRC 0x{SSRC:08x}, payload type 0\n" + SUMMARY_TAIL)
            self.check(name, r.returncode == 0 and r.stderr == "" and r.stdout == summary,
                       f"status {r.returncode}\nstderr {r.stderr}\nstdout:\n{r.stdout}\nwanted:\n{summary}")
            self.check(name + " profile", os.path.exists(out) and open(out).read() == PROFILE,
                       open(out).read() if os.path.exists(out) else "no profile")

    def test_times_past_2242(self):
        work = self.work
        # A packet of the stream with a capture time past the year 2242 is taken
        # for damage and skipped (its time in ns would not fit 64 bits).
        late = pcapng([228], [(t, p, c, 0) for t, p, c in packets()] +
                      [(2**64 - 1_000_000_000_000, ipv4(V4_SRC, V4_DST, 17, udp(40000, 6000, rtp(4, 640))), None, 0)])
        path = os.path.join(work, "late.pcapng")
        with open(path, "wb") as f:
            f.write(late)
        out = os.path.join(work, "late.txt")
        r = run(["profile", path, out])
        self.check("a time past 2242", r.returncode == 0 and open(out).read() == PROFILE, r.stdout + r.stderr)

    def test_choosing_streams_and_clocks(self):
        work = self.work
        # The other stream and the options that choose streams and clocks.
        raw = os.path.join(work, "raw.pcap")
        with open(raw, "wb") as f:
            f.write(pcap(101, packets()))
        out = os.path.join(work, "other.txt")
        r = run(["profile", raw, out, "--port", "7000", "--clock-rate", "16000", "--delay", "40"])
        self.check("--port and --clock-rate", r.returncode == 0 and r.stdout.startswith(
                 "stream: 10.0.0.1:40000 -> 10.0.0.2:7000, SSRC 0x00000055, payload type 8\n"
                 "clock rate: 16000 Hz (--clock-rate)\npackets: 1\n") and open(out).read() == "40\n", r.stdout + r.stderr)
        r = run(["profile", raw, out, "--ssrc", "0x11223344", "--delay", "100"])
        self.check("--ssrc and --delay", r.returncode == 0 and open(out).read() == "100\n110\n130\n105\n-1\n102\n",
                   r.stdout + r.stderr)

    def test_clock_estimated_or_from_sdp(self):
        work = self.work
        raw = os.path.join(work, "raw.pcap")  # a capture of one stream, written below
        out = os.path.join(work, "other.txt")
        # A stream of a dynamic payload type with no SDP: the clock is estimated.
        frames = [(1_000_000_000 + 20_000_000 * k, ipv4(V4_SRC, V4_DST, 17, udp(1, 9000, rtp(k, 320 * k, 97))), None)
                  for k in range(50)]
        with open(raw, "wb") as f:
            f.write(pcap(101, frames))
        r = run(["profile", raw, out])
        self.check("estimated clock", r.returncode == 0 and "clock rate: 16000 Hz (estimated: " in r.stdout
                   and open(out).read() == "0\n" * 50, r.stdout + r.stderr)

        # SDP in the capture gives the clock of payload type 97 on port 9000.
        sdp = b"v=0\r\nc=IN IP4 10.0.0.2\r\nm=audio 9000 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n"
        with open(raw, "wb") as f:
            f.write(pcap(101, [(999_000_000, ipv4(V4_DST, V4_SRC, 17, udp(5060, 5060, sdp)), None)] + frames))
        r = run(["profile", raw, out, "--delay", "3"])
        self.check("clock from SDP", r.returncode == 0 and "clock rate: 48000 Hz (SDP)\n" in r.stdout, r.stdout + r.stderr)

    def test_text2pcap(self):
        work = self.work
        out = os.path.join(work, "other.txt")
        # A capture made by text2pcap: raw IPv4 with dummy UDP headers.
        if not shutil.which("text2pcap"):
            self.skipTest("the text2pcap capture (text2pcap is not installed; apt-get install tshark)")
        dump = os.path.join(work, "dump.txt")
        with open(dump, "w") as f:
            for seq, ts, t in STREAM:
                sec, ns = divmod(t, 1_000_000_000)
                f.write("00:00:%02d.%06d\n" % (sec, ns // 1000))
                payload = rtp(seq, ts)
                for at in range(0, len(payload), 16):
                    f.write("%06x %s\n" % (at, " ".join("%02x" % b for b in payload[at:at + 16])))
        made = os.path.join(work, "text2pcap.pcap")
        subprocess.run(["text2pcap", "-q", "-l", "101", "-4", "10.0.0.1,10.0.0.2", "-u", "40000,6000",
                        "-t", "%H:%M:%S.%f", dump, made], check=True, capture_output=True)
        r = run(["profile", made, out])
        self.check("text2pcap", r.returncode == 0 and r.stdout.endswith(SUMMARY_TAIL)
                   and open(out).read() == PROFILE, r.stdout + r.stderr)

    def test_sdp_only_in_text(self):
        work = self.work
        raw = os.path.join(work, "raw.pcap")  # a capture of one stream, written below
        out = os.path.join(work, "other.txt")
        # SDP is read from payloads that are text only: the same lines in the
        # payload of the stream's own RTP packets give no clock (it is estimated).
        text = b"v=0\r\nm=audio 9000 RTP/AVP 97\r\na=rtpmap:97 opus/48000/2\r\n"
        inside = [(1_000_000_000 + 20_000_000 * k,
                   ipv4(V4_SRC, V4_DST, 17, udp(1, 9000, rtp(k, 320 * k, 97)[:12] + text)), None) for k in range(50)]
        with open(raw, "wb") as f:
            f.write(pcap(101, inside))
        r = run(["profile", raw, out])
        self.check("SDP inside RTP packets is not read", r.returncode == 0 and "clock rate: 16000 Hz (estimated: " in r.stdout,
                   r.stdout + r.stderr)

    def test_packet_interval(self):
        work = self.work
        raw = os.path.join(work, "raw.pcap")  # a capture of one stream, written below
        out = os.path.join(work, "other.txt")
        # The packet interval is the median step between consecutive numbers (the
        # upper one of an even count), also when no step is more than half of them,
        # and when the step that leads at the end of the sequence is not the median.
        for steps in ([150] * 20 + [160] * 19 + [175] * 20, [150] * 29 + [175] * 29,
                      [160, 150, 175] * 10, [160] * 40 + [150] * 10 + [175] * 9):
            ts, frames = 0, []
            for k in range(len(steps) + 1):
                frames.append((1_000_000_000 + 20_000_000 * k, ipv4(V4_SRC, V4_DST, 17, udp(1, 6000, rtp(k, ts))), None))
                ts += steps[k] if k < len(steps) else 0
            with open(raw, "wb") as f:
                f.write(pcap(101, frames))
            r = run(["profile", raw, out])
            median = sorted(steps)[len(steps) // 2] * 1000 / 8000  # ms at the static clock of 8000 Hz
            self.check(f"packet interval of {len(steps)} steps", r.returncode == 0
                       and f"packet interval: {median:g} ms" in r.stdout, r.stdout + r.stderr + f"\nwanted {median:g} ms")

    def test_delay_figures(self):
        work = self.work
        raw = os.path.join(work, "raw.pcap")  # a capture of one stream, written below
        out = os.path.join(work, "other.txt")
        # Delays all below 1024 ms, some beyond it, and some further apart than the
        # summary's table of counts holds (65536 ms), each counted in a way of its
        # own: the figures of the profile's entries, counted here.
        for name, far in (("delays below 1 s", (900, 1023, 250)), ("delays beyond 1 s", (1024, 5000, 250)),
                          ("delays far apart", (70_000, 100_000, 250))):
            extra = [(k * 37) % 50 for k in range(40)]
            extra[5], extra[17], extra[30] = far
            wide = [(1_000_000_000 + 20_000_000 * k + extra[k] * 1_000_000,
                     ipv4(V4_SRC, V4_DST, 17, udp(1, 6000, rtp(k, 160 * k))), None) for k in range(40)]
            with open(raw, "wb") as f:
                f.write(pcap(101, sorted(wide, key=lambda frame: frame[0])))
            r = run(["profile", raw, out])
            entries = [e - min(extra) for e in extra]
            ranked = sorted(entries)
            rank = lambda percent: ranked[max(1, -(-percent * len(ranked) // 100)) - 1]  # nearest rank
            figures = (f"delay min: {ranked[0]}\ndelay median: {rank(50)}\ndelay p95: {rank(95)}\n"
                       f"delay max: {ranked[-1]}\n")
            self.check(name, r.returncode == 0 and r.stdout.endswith(figures)
                       and open(out).read() == "".join(f"{e}\n" for e in entries),
                       r.stdout + r.stderr + "\nwanted:\n" + figures)

    def test_skew_out_of_order(self):
        work = self.work
        raw = os.path.join(work, "raw.pcap")  # a capture of one stream, written below
        out = os.path.join(work, "other.txt")
        # The skew of points that sequence order does not give in order of send
        # time (the numbers of neighbours swapped) is that of the same points in
        # order, and the estimate worked out here: 4 s of packets over a curved
        # floor of transits (50 ppm, bending by 30 ppm per s), with jitter above it.
        def skewed(swap):
            frames, points = [], []
            for k in range(200):
                seq = k ^ 1 if swap and k % 10 in (4, 5) else k
                t = 0.02 * k
                floor = round((50e-6 * t + 15e-6 * (t - 2) ** 2) * 1e9)
                arrival = 1_000_000_000 + 20_000_000 * k + floor + ((k * 7919) % 13) * 100_000
                frames.append((arrival, ipv4(V4_SRC, V4_DST, 17, udp(1, 6000, rtp(seq, 160 * k))), None))
                points.append((t, (arrival - 1_000_000_000 - floor_of_first) / 1e9 - t) if k else (0.0, 0.0))
            with open(raw, "wb") as f:
                f.write(pcap(101, frames, nano=True))
            r = run(["profile", raw, out])
            return r.returncode, [line for line in r.stdout.splitlines() if line.startswith("clock skew: ")], points
        floor_of_first = round(15e-6 * 4 * 1e9)
        in_order, out_of_order = skewed(False), skewed(True)
        hull = []  # lower hull of the points, in order of t
        for p in sorted(in_order[2]):
            if hull and hull[-1][0] == p[0]:
                continue
            while len(hull) >= 2 and ((hull[-1][0] - hull[-2][0]) * (p[1] - hull[-2][1]) -
                                      (hull[-1][1] - hull[-2][1]) * (p[0] - hull[-2][0])) <= 0:
                hull.pop()
            hull.append(p)
        mean = sum(t for t, d in in_order[2]) / len(in_order[2])
        k = 0
        while k + 2 < len(hull) and hull[k + 1][0] <= mean:
            k += 1
        ppm = (hull[k + 1][1] - hull[k][1]) / (hull[k + 1][0] - hull[k][0]) * 1e6
        want = [f"clock skew: {ppm:+.1f} ppm" + (" (kept in the profile; --skew auto removes it)" if abs(ppm) > 20 else "")]
        self.check("skew of points out of send-time order", in_order[0] == 0 and in_order[:2] == out_of_order[:2]
                   and in_order[1] == want, f"{in_order[:2]} {out_of_order[:2]} wanted {want}")

    def test_bad_captures_and_options(self):
        work = self.work
        raw = os.path.join(work, "raw.pcap")  # a capture of one stream, written below
        # Every bad capture and option: one line, status 1 or 2, no profile written.
        good = pcap(101, packets())
        cut_at = len(good) - 30
        two_links = pcapng([1, 101], [(1_000_000_000, ipv4(V4_SRC, V4_DST, 17, udp(1, 2, rtp(0, 0))), None, 1)])
        cases = [
            ("not a capture", b"profile 1 2 3\n", [], 1,
             "{p}: not a capture libpcap can read: unknown file format\n"),
            ("empty file", b"", [], 1,
             "{p}: not a capture libpcap can read: truncated dump file; tried to read 4 file header bytes, only got 0\n"),
            ("no RTP stream", pcap(101, [(0, ipv4(V4_SRC, V4_DST, 17, udp(53, 53, b"dns")), None)]), [], 1,
             "{p}: no RTP stream\n"),
            ("no stream to the port", good, ["--port", "1234"], 1, "{p}: no RTP stream to port 1234\n"),
            ("no stream with the SSRC", good, ["--ssrc", "7"], 1, "{p}: no RTP stream with SSRC 0x00000007\n"),
            ("port and SSRC of different streams", good, ["--port", "7000", "--ssrc", "0x11223344"], 1,
             "{p}: no RTP stream to port 7000 and with SSRC 0x11223344\n"),
            ("cut short in a packet", good[:cut_at], [], 1,
             "{p}: truncated dump file; tried to read 200 captured bytes, only got 170\n"),
            ("interfaces of two link types", two_links, [], 1,
             "{p}: an interface has a type 101 different from the type of the first interface\n"),
            ("port out of range", good, ["--port", "65536"], 2,
             "delayline-capture: --port takes a whole number from 0 to 65535, not '65536'\n"),
            ("bad SSRC", good, ["--ssrc", "x"], 2,
             "delayline-capture: --ssrc takes a decimal or 0x-prefixed hexadecimal number from 0 to 4294967295, "
             "not 'x'\n"),
            ("negative delay", good, ["--delay", "-5"], 2,
             "delayline-capture: --delay takes a whole number from 0 to 2147483647, not '-5'\n"),
            ("unknown option", good, ["--link", "raw"], 2, "delayline-capture: profile has no option '--link'\n"),
        ] + [
            ("--skew " + value, good, ["--skew", value], 2,
             f"delayline-capture: --skew takes none, auto or a number of ppm from -10000 to 10000, not '{value}'\n")
            for value in ["", "Auto", "10000.5", "-10001", "50ppm", "nan", "inf", "1e5"]
        ] + [
            ("--skew without its value", good, ["--skew"], 2, "delayline-capture: --skew needs a value\n"),
        ]
        for name, data, options, status, err in cases:
            path = os.path.join(work, "bad.pcap")
            with open(path, "wb") as f:
                f.write(data)
            out = os.path.join(work, "bad.txt")
            r = run(["profile", path, out] + options)
            want = err.format(p=path)
            self.check(name, r.returncode == status and r.stderr == want and r.stdout == "" and not os.path.exists(out),
                       f"status {r.returncode}\nstderr {r.stderr!r}\nwanted {want!r}")
        missing = os.path.join(work, "none.pcap")
        r = run(["profile", missing, os.path.join(work, "bad.txt")])
        self.check("missing capture", r.returncode == 1 and r.stderr == f"{missing}: cannot open: No such file or directory\n",
                   r.stderr)


if __name__ == "__main__":
    sys.exit(testmain.run())
