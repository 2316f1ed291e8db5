#!/usr/bin/env python3
"""delayline-play end to end, on 127.0.0.1 and ::1 with ports from the
system: every packet byte for byte as delayline-capture export writes it, in
order, paced to its receive time (kernel arrival times); many streams; the
session description; SIGINT and SIGTERM; a damaged file; bad options; a
capture of the play by dumpcap turned back into the run's profile.

Usage: play_test.py PLAY DELAYLINE DUMP GEN CAPTURE|- SOURCE_DIR"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from playutil import Receiver, bind_consecutive, pacing_errors_ms, pcap_udp_payloads, quantile, run_packets  # noqa

PLAY, DELAYLINE, DUMP, GEN, CAPTURE, SOURCE = sys.argv[1:7]
CAPTURE = None if CAPTURE == "-" else CAPTURE
SUMMARY = re.compile(r"sent: (\d+) packets in (\d+) stream\(s\) over (\d+\.\d{3}) s\n"
                     r"lateness: median (\d+\.\d{3}) ms, p99 (\d+\.\d{3}) ms, max (\d+\.\d{3}) ms\n")


def make_run(work, name, n=2, frames=None):
    """The run of examples/profile-NAME.txt on the sample speech, or on a
    speech of `frames` frames made like it."""
    rtp = os.path.join(work, f"{name}-{n}-{frames}.rtp")
    speech = os.path.join(SOURCE, "examples", "speech.g192")
    if frames is not None:
        speech = os.path.join(work, f"speech-{frames}.g192")
        if not os.path.exists(speech):
            subprocess.run([GEN, "bitstream", speech, "--frames", str(frames), "--words", "264", "--empty-every", "5",
                            "--seed", "1"], check=True)
    if not os.path.exists(rtp):
        subprocess.run([DELAYLINE, os.path.join(SOURCE, "examples", f"profile-{name}.txt"), speech, rtp,
                        os.path.join(work, "trace.txt"), str(n)], check=True)
    return rtp


def expected_payloads(work, rtp, options):
    """The UDP payloads delayline-capture export writes for the run, or None
    (with the reason printed once) where delayline-capture is not built."""
    if CAPTURE is None:
        return None
    pcap = os.path.join(work, "export.pcap")
    subprocess.run([CAPTURE, "export", rtp, pcap, "--no-sdp"] + options, check=True)
    return [p for _, p in pcap_udp_payloads(pcap, 5004)]


def play_to(socks, args, expected, seconds):
    """Runs delayline-play with `args` while receiving on `socks`; returns
    the process result and what was received."""
    receiver = Receiver(socks)
    got = []
    thread = threading.Thread(target=lambda: got.extend(receiver.receive(expected, seconds)))
    thread.start()
    try:
        r = subprocess.run([PLAY] + args, capture_output=True, text=True, timeout=seconds + 10)
    finally:
        thread.join()
        receiver.close()
    return r, got


# A bound on lateness that only a broken pacer misses, whatever else the machine runs: how
# closely the sender keeps its deadlines is measured by bench/play, not judged here.
GROSS_MS = 100


def check_stream(t, name, work, rtp, family, host, speed, options=()):
    """One stream: bytes, order, and every packet near its time."""
    packets = run_packets(rtp)
    want = expected_payloads(work, rtp, list(options))
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    dest = f"[{host}]:{port}" if family == socket.AF_INET6 else f"{host}:{port}"
    seconds = packets[-1][0] / 1000 / speed + 3
    r, got = play_to([s], [rtp, dest, "--speed", str(speed), "--quiet"] + list(options), len(packets), seconds)
    m = SUMMARY.fullmatch(r.stdout)
    t.check(f"{name}: status 0, summary, nothing on stderr", r.returncode == 0 and m and r.stderr == "" and
            m.group(1) == str(len(packets)) and m.group(2) == "1", r.stdout + r.stderr)
    data = [d for _, _, d in got]
    t.check(f"{name}: every packet, in order", [d[2:4] for d in data] ==
            [p[1].to_bytes(2, "big") for p in packets], f"{len(data)} of {len(packets)}")
    if want is not None:
        t.check(f"{name}: byte for byte as the export writes them", data == want,
                f"{len(data)} received, {len(want)} exported")
    else:
        t.check(f"{name}: payloads as in the file", [d[12:] for d in data] == [p[3] for p in packets])
    if len(got) != len(packets):
        return
    errors = pacing_errors_ms([ns for _, ns, _ in got], [p[0] / speed for p in packets])
    median, p99 = quantile(errors, 0.5), quantile(errors, 0.99)
    print(f"{name}: pacing median {median:.3f} ms, p99 {p99:.3f} ms")
    t.check(f"{name}: pacing p99 {p99:.3f} ms < {GROSS_MS}", p99 < GROSS_MS)


def check_name(t, work):
    """A name: its first address, as getaddrinfo gives it (localhost here)."""
    rtp = make_run(work, "clean")
    family, _, _, _, address = socket.getaddrinfo("localhost", 9, socket.AF_UNSPEC, socket.SOCK_DGRAM,
                                                  socket.IPPROTO_UDP)[0]
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((address[0], 0))
    packets = run_packets(rtp)
    r, got = play_to([s], [rtp, f"localhost:{s.getsockname()[1]}", "--speed", "100"], len(packets), 5)
    t.check(f"a name: localhost ({address[0]}) gets every packet", r.returncode == 0 and
            [d[2:4] for _, _, d in got] == [p[1].to_bytes(2, "big") for p in packets], f"{len(got)} {r.stderr}")


def check_streams(t, work):
    """--streams 200: each stream on its port with its SSRC, every packet,
    each near its time."""
    rtp = make_run(work, "jitter")
    packets = run_packets(rtp)
    n = 200
    base, socks = bind_consecutive(socket.AF_INET, "127.0.0.1", n)
    r, got = play_to(socks, [rtp, f"127.0.0.1:{base}", "--streams", str(n), "--ssrc", "0xFFFFFF00", "--quiet"],
                     n * len(packets), packets[-1][0] / 1000 + 5)
    m = SUMMARY.fullmatch(r.stdout)
    t.check("--streams 200: status 0 and summary", r.returncode == 0 and m and
            m.group(1) == str(n * len(packets)) and m.group(2) == str(n), r.stdout + r.stderr)
    per = [[] for _ in range(n)]
    for k, ns, d in got:
        per[k].append((ns, d))
    wrong = [s for s in range(n) if [d[2:4] for _, d in per[s]] != [p[1].to_bytes(2, "big") for p in packets] or
             any(d[8:12] != ((0xFFFFFF00 + s) & 0xFFFFFFFF).to_bytes(4, "big") or d[12:] != p[3] or
                 d[4:8] != (p[2] * 16 % 2**32).to_bytes(4, "big") for (_, d), p in zip(per[s], packets))]
    t.check("--streams 200: every stream on its port, its SSRC, every packet in order, timed by its slot", not wrong,
            f"streams wrong: {wrong[:10]}; {len(got)} of {n * len(packets)} received")
    if wrong or not got:
        return
    # Stream s's packet i is due (rcvTime_i + 20 s / N) ms after the start.
    pairs = [(ns, p[0] + 20 * s / n) for s in range(n) for (ns, _), p in zip(per[s], packets)]
    p99 = quantile(pacing_errors_ms([a for a, _ in pairs], [b for _, b in pairs]), 0.99)
    print(f"--streams 200: pacing p99 {p99:.3f} ms")
    t.check(f"--streams 200: pacing p99 {p99:.3f} ms < {GROSS_MS}", p99 < GROSS_MS)


def check_sdp(t, work):
    rtp = make_run(work, "clean")
    for family, host, ip in ((socket.AF_INET, "127.0.0.1", "IP4"), (socket.AF_INET6, "::1", "IP6")):
        sdp = os.path.join(work, f"session-{ip}.sdp")
        base, socks = bind_consecutive(family, host, 3)
        dest = f"[{host}]:{base}" if family == socket.AF_INET6 else f"{host}:{base}"
        r, got = play_to(socks, [rtp, dest, "--streams", "3", "--sdp", sdp, "--speed", "100", "--payload-type", "100",
                                 "--clock-rate", "48000"], 3 * len(run_packets(rtp)), 5)
        want = (f"v=0\r\no=- 0 0 IN {ip} {host}\r\ns=delayline-play\r\nc=IN {ip} {host}\r\nt=0 0\r\n" +
                "".join(f"m=audio {base + 2 * s} RTP/AVP 100\r\na=rtpmap:100 G192/48000\r\n" for s in range(3)))
        have = open(sdp, newline="").read() if os.path.exists(sdp) else None
        t.check(f"SDP file ({ip})", r.returncode == 0 and have == want, f"{have!r}\n{want!r}\n{r.stderr}")
        t.check(f"SDP streams arrive ({ip})", len(got) == 3 * len(run_packets(rtp)), len(got))


def check_signals(t, work):
    rtp = make_run(work, "jitter")
    packets = run_packets(rtp)
    for sig, status in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        receiver = Receiver([s])
        got = []
        thread = threading.Thread(target=lambda: got.extend(receiver.receive(len(packets), 8, quiet_after=1.5)))
        thread.start()
        proc = subprocess.Popen([PLAY, rtp, f"127.0.0.1:{s.getsockname()[1]}", "--quiet"], stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, text=True)
        try:
            time.sleep(1.5)
            proc.send_signal(sig)
            out, err = proc.communicate(timeout=5)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()
            thread.join()
            receiver.close()
        m = SUMMARY.fullmatch(out)
        name = signal.Signals(sig).name
        t.check(f"{name}: status {status}, the summary, nothing on stderr", proc.returncode == status and m and err == "",
                f"{proc.returncode}\n{out}{err}")
        seqs = [d[2:4] for _, _, d in got]
        t.check(f"{name}: a prefix of the run was received, as many as the summary says",
                0 < len(seqs) < len(packets) and seqs == [p[1].to_bytes(2, "big") for p in packets[:len(seqs)]] and
                m and int(m.group(1)) == len(seqs), f"{len(seqs)} of {len(packets)}; {out}")


def check_progress(t, work):
    """On a terminal: the progress line a few times a second, cleared at the
    end; with --quiet, nothing."""
    rtp = make_run(work, "jitter")
    total = len(run_packets(rtp))
    for quiet in (False, True):
        r, said = testmain.on_pty(lambda tty: subprocess.run(
            [PLAY, rtp, "127.0.0.1:9", "--speed", "5"] + (["--quiet"] if quiet else []), stdout=subprocess.PIPE,
            stderr=tty, timeout=20))
        lines = re.findall(rb"\rdelayline-play: (\d+\.\d) s of 1\.0 s, (\d+) packets sent\x1b\[K", said)
        if quiet:
            t.check("--quiet: no progress line on a terminal", r.returncode == 0 and said == b"", said)
        else:
            counts = [int(n) for _, n in lines]
            t.check("progress line on a terminal, a few times a second, cleared at the end",
                    r.returncode == 0 and 3 <= len(lines) <= 8 and counts == sorted(counts) and counts[-1] < total and
                    said.endswith(b"\r\x1b[K") and said.count(b"\r") == len(lines) + 1, said)


def check_damaged(t, work):
    rtp = make_run(work, "jitter")
    data = bytearray(open(rtp, "rb").read())
    # The second packet's sequence number half-word 22 spoiled.
    second = 24 + 2 * int.from_bytes(data[22:24], "little")
    data[second + 8] = 23
    bad = os.path.join(work, "damaged.rtp")
    open(bad, "wb").write(data)
    dump = subprocess.run([DUMP, "--check", bad], capture_output=True, text=True)
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    sdp = os.path.join(work, "damaged.sdp")
    r, got = play_to([s], [bad, f"127.0.0.1:{s.getsockname()[1]}", "--sdp", sdp], 1, 1)
    t.check("damaged file: delayline-dump --check's line, status 1, nothing sent, no SDP file",
            r.returncode == 1 and dump.returncode == 1 and r.stderr == dump.stderr and r.stdout == "" and not got and
            not os.path.exists(sdp), f"{r.returncode} {r.stderr!r} {dump.stderr!r} {len(got)}")


def check_bad_options(t, work):
    rtp = make_run(work, "clean")
    d = "127.0.0.1:9"
    table = [
        ([rtp, "127.0.0.1"], "'127.0.0.1' has no port: write HOST:PORT"),
        ([rtp, "127.0.0.1:0"], "the port of '127.0.0.1:0' must be a whole number from 1 to 65535"),
        ([rtp, "127.0.0.1:65536"], "the port of '127.0.0.1:65536' must be a whole number from 1 to 65535"),
        ([rtp, "127.0.0.1:x"], "the port of '127.0.0.1:x' must be a whole number from 1 to 65535"),
        ([rtp, "127.0.0.1:"], "the port of '127.0.0.1:' must be a whole number from 1 to 65535"),
        ([rtp, ":5004"], "':5004' has no host: write HOST:PORT"),
        ([rtp, "[::1"], "'[::1' opens a bracket it does not close: write [ADDRESS]:PORT"),
        ([rtp, "[::1]5004"], "'[::1]5004' has no port: write [ADDRESS]:PORT"),
        ([rtp, "::1:5004"], "'::1:5004' looks like an IPv6 address: write [ADDRESS]:PORT"),
        ([rtp, d, "--speed", "0"], "--speed takes a number from 0.001 up to 1000, not '0'"),
        ([rtp, d, "--speed", "1000.5"], "--speed takes a number from 0.001 up to 1000, not '1000.5'"),
        ([rtp, d, "--speed", "-1"], "--speed takes a number from 0.001 up to 1000, not '-1'"),
        ([rtp, d, "--speed", "fast"], "--speed takes a number from 0.001 up to 1000, not 'fast'"),
        ([rtp, d, "--streams", "0"], "--streams takes a whole number from 1 to 10000, not '0'"),
        ([rtp, d, "--streams", "10001"], "--streams takes a whole number from 1 to 10000, not '10001'"),
        ([rtp, "127.0.0.1:65532", "--streams", "3"], "--streams 3 from port 65532 needs ports up to 65536, past 65535"),
        ([rtp, d, "--payload-type", "72"], "--payload-type 72 would be taken for RTCP: use one outside 72 to 76"),
        ([rtp, d, "--payload-type", "128"], "--payload-type takes a whole number from 0 to 127, not '128'"),
        ([rtp, d, "--clock-rate", "1500"], "--clock-rate takes a multiple of 1000 from 1000 to 192000, not '1500'"),
        ([rtp, d, "--ssrc", "0x100000000"], "--ssrc takes a decimal or 0x-prefixed hexadecimal number from 0 to "
                                            "4294967295, not '0x100000000'"),
        ([rtp, d, "--bogus"], "delayline-play has no option '--bogus'"),
        ([rtp, d, "--sdp"], "--sdp needs a value"),
    ]
    for args, message in table:
        r = subprocess.run([PLAY] + args, capture_output=True, text=True, timeout=10)
        t.check(f"bad option {args[1:]}", r.returncode == 2 and r.stderr == f"delayline-play: {message}\n" and
                r.stdout == "", f"{r.returncode} {r.stderr!r}")
    for args in ([], [rtp], ["--quiet", rtp, d]):
        r = subprocess.run([PLAY] + args, capture_output=True, text=True, timeout=10)
        t.check(f"usage for {args}", r.returncode == 2 and r.stderr.startswith("Usage: delayline-play RTPFILE HOST:PORT")
                and r.stdout == "", r.stderr)
    r = subprocess.run([PLAY, rtp, "name.invalid:5004"], capture_output=True, text=True, timeout=30)
    t.check("a name that does not resolve: one line, status 1", r.returncode == 1 and
            r.stderr.startswith("name.invalid: cannot resolve: ") and r.stderr.count("\n") == 1, r.stderr)


def live_capture(t, work, dumpcap, rtp):
    """The play of `rtp` as dumpcap records it on lo: the capture's path; the
    case is skipped with the reason where dumpcap cannot capture."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    live = os.path.join(work, "live.pcapng")
    proc = subprocess.Popen([dumpcap, "-i", "lo", "-f", f"udp port {port}", "-w", live], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE, text=True)
    try:
        said = ""
        end = time.monotonic() + 10
        while "Capturing on" not in said and proc.poll() is None and time.monotonic() < end:
            said += proc.stderr.readline()
        if "Capturing on" not in said:
            s.close()
            t.skipTest("the live capture (dumpcap cannot capture on lo here: " + said.strip() + ")")
        r, _ = play_to([s], [rtp, f"127.0.0.1:{port}", "--quiet"], len(run_packets(rtp)), 10)
        t.check("live capture: play succeeded", r.returncode == 0, r.stderr)
        time.sleep(0.5)
    finally:
        if proc.poll() is None:
            proc.send_signal(signal.SIGTERM)
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()
    return live


def capture_profile(t, work, capture, name, delay):
    out = os.path.join(work, f"profile-{name}.txt")
    p = subprocess.run([CAPTURE, "profile", capture, out, "--delay", delay], capture_output=True, text=True)
    t.check(f"profile of the {name} capture", p.returncode == 0, p.stderr)
    return [int(x) for x in open(out).read().split()] if p.returncode == 0 else []


def check_send_failure(t, work):
    """A send the system refuses (IPv4 broadcast without SO_BROADCAST: EACCES,
    nothing leaves the machine): the summary, then one line naming the
    destination and the cause, status 1."""
    rtp = make_run(work, "clean")
    r = subprocess.run([PLAY, rtp, "255.255.255.255:9"], capture_output=True, text=True, timeout=10)
    t.check("a refused send: the summary, then the destination and the cause, status 1",
            r.returncode == 1 and re.fullmatch(r"sent: 0 packets in 1 stream\(s\) over \d+\.\d{3} s\n"
                                               r"lateness: none \(no packet sent\)\n", r.stdout) and
            r.stderr == "255.255.255.255:9: cannot send: Permission denied\n", f"{r.returncode} {r.stdout!r} {r.stderr!r}")


def check_dumpcap(t, work):
    """dumpcap records the play on lo; delayline-capture profile of that
    capture gives back the run's profile: the losses in place, every entry
    near the run's (the pacing of the play is in them)."""
    dumpcap = shutil.which("dumpcap")
    if dumpcap is None or CAPTURE is None:
        t.skipTest("the live capture (" + ("dumpcap is not installed" if dumpcap is None else
                                           "delayline-capture is not built") + ")")
    rtp = make_run(work, "jitter")
    profile = [int(x) for x in open(os.path.join(SOURCE, "examples", "profile-jitter.txt")).read().split()]
    delay = str(min(x for x in profile if x >= 0))
    # The run's 125 slots take the 100-entry profile cyclically.
    want = [profile[k % len(profile)] for k in range(len(run_packets(rtp)))]
    live = live_capture(t, work, dumpcap, rtp)
    have = capture_profile(t, work, live, "live", delay)
    same_losses = len(have) == len(want) and all((x < 0) == (y < 0) for x, y in zip(have, want))
    diffs = [abs(x - y) for x, y in zip(have, want) if x >= 0 and y >= 0]
    if diffs:
        print(f"live capture: entries a median {quantile(diffs, 0.5)} ms and at most {max(diffs)} ms off")
    t.check(f"live capture: the run's profile back, losses in place, every entry within {GROSS_MS} ms",
            same_losses and diffs and max(diffs) < GROSS_MS, f"{have}\n{want}")


class Play(testmain.Case):
    prefix = "delayline-play-"

    @classmethod
    def setUpClass(cls):
        if CAPTURE is None:
            print("skipped: the comparison with the export's packets (delayline-capture is not built)")

    def test_no_libpcap(self):
        ldd = shutil.which("ldd")
        if not ldd:
            self.skipTest("the check of the libraries (ldd is not installed)")
        libs = subprocess.run([ldd, PLAY], capture_output=True, text=True).stdout
        self.check("delayline-play does not link libpcap", "libpcap" not in libs, libs)

    def test_ipv4_speed_1(self):
        check_stream(self, "IPv4, --speed 1", self.work, make_run(self.work, "jitter"), socket.AF_INET, "127.0.0.1", 1)

    def test_ipv4_speed_10(self):
        """At --speed 10, runs of 50 s (5 s of play, as at --speed 1)."""
        check_stream(self, "IPv4, --speed 10", self.work, make_run(self.work, "jitter", 2, 2500), socket.AF_INET,
                     "127.0.0.1", 10)

    def test_ipv6_speed_10_options(self):
        check_stream(self, "IPv6, --speed 10, options", self.work, make_run(self.work, "bursty", 1, 2500),
                     socket.AF_INET6, "::1", 10, ["--payload-type", "0", "--ssrc", "0xDEADBEEF", "--clock-rate", "8000"])

    def test_name(self):
        check_name(self, self.work)

    def test_streams(self):
        check_streams(self, self.work)

    def test_sdp(self):
        check_sdp(self, self.work)

    def test_signals(self):
        check_signals(self, self.work)

    def test_progress(self):
        check_progress(self, self.work)

    def test_damaged(self):
        check_damaged(self, self.work)

    def test_bad_options(self):
        check_bad_options(self, self.work)

    def test_send_failure(self):
        check_send_failure(self, self.work)

    def test_dumpcap(self):
        check_dumpcap(self, self.work)


if __name__ == "__main__":
    sys.exit(testmain.run())
