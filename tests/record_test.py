#!/usr/bin/env python3
"""delayline-record end to end on loopback, ports from the system: play ->
record round trips against the run, the same packets through a capture into
delayline-capture profile, streams, duplicates, wraps, payloads that are not
G.192, every stop, and the refusals.

Usage: record_test.py RECORD PLAY DELAYLINE DUMP CAPTURE|- SOURCE_DIR"""
import errno
import os
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from capture_fixtures import ipv4, pcap, udp  # noqa: E402
from playutil import run_packets  # noqa: E402

RECORD = PLAY = DELAYLINE = DUMP = CAPTURE = SOURCE = None
TRACE_HEADER = "# arrival_ns;seq;ts;size;ssrc;dup\n"
LATENESS = re.compile(r"lateness: median [\d.]+ ms, p99 [\d.]+ ms, max ([\d.]+) ms\n")
HEARD = re.compile(r"heard: (\d+) datagrams over (\d+\.\d{3}) s, (\d+) ignored\n")


def frame(words):
    """A G.192 frame of `words` data words (none: an empty frame)."""
    return struct.pack("<HH", 0x6B21, len(words)) + struct.pack(f"<{len(words)}h", *words)


def rtp(seq, ts, payload, ssrc=0x1234, pt=96):
    return struct.pack("!BBHII", 0x80, pt, seq & 0xFFFF, ts & 0xFFFFFFFF, ssrc) + payload


def speech(k):
    """The payload of packet k of a hand-made stream: one frame, told apart by its words."""
    return frame([k % 30000, -(k % 1000), 7])


def read(path, mode="r"):
    with open(path, mode) as f:
        return f.read()


def write(path, data, mode="w"):
    with open(path, mode) as f:
        f.write(data)


def rtp_records(path):
    """(seq, ts, frame bytes) of each record of an RTP/G.192 file, with its receive times apart."""
    data = read(path, "rb")
    out, at = [], 0
    while at + 24 <= len(data):
        words, = struct.unpack_from("<H", data, at + 22)
        seq, ts = struct.unpack_from(">HI", data, at + 10)
        out.append((seq, ts, data[at + 20:at + 24 + 2 * words]))
        at += 24 + 2 * words
    return out


def receive_times(path):
    """(rcvTime, ts) of each record of an RTP/G.192 file."""
    data = read(path, "rb")
    out, at = [], 0
    while at + 24 <= len(data):
        rcv, = struct.unpack_from("<I", data, at + 4)
        ts, = struct.unpack_from(">I", data, at + 12)
        words, = struct.unpack_from("<H", data, at + 22)
        out.append((rcv, ts))
        at += 24 + 2 * words
    return out


def port_in_use(port, family=socket.AF_INET, host="127.0.0.1"):
    s = socket.socket(family, socket.SOCK_DGRAM)
    try:
        s.bind((host, port))
        return False
    except OSError as e:
        return e.errno == errno.EADDRINUSE
    finally:
        s.close()


def free_port(family=socket.AF_INET, host="127.0.0.1"):
    s = socket.socket(family, socket.SOCK_DGRAM)
    s.bind((host, 0))
    port = s.getsockname()[1]
    s.close()
    return port


class Recorder:
    """A delayline-record in a private folder, stopped by its PID whatever happens."""

    def __init__(self, work, args, family=socket.AF_INET, host="127.0.0.1"):
        self.port = free_port(family, host)
        address = f"[{host}]:{self.port}" if family == socket.AF_INET6 else f"{host}:{self.port}"
        self.address = (host, self.port)
        self.family = family
        self.proc = subprocess.Popen([RECORD, address] + args, cwd=work, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, text=True)
        end = time.monotonic() + 10
        while not port_in_use(self.port, family, host) and self.proc.poll() is None and time.monotonic() < end:
            time.sleep(0.01)

    def send(self, payloads, gap=0.0, source=None):
        s = source or socket.socket(self.family, socket.SOCK_DGRAM)
        for p in payloads:
            s.sendto(p, self.address)
            if gap:
                time.sleep(gap)
        if source is None:
            s.close()

    def finish(self, timeout=20, sig=None):
        if sig is not None:
            self.proc.send_signal(sig)
        try:
            out, err = self.proc.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            out, err = self.proc.communicate()
            raise AssertionError(f"delayline-record still running after {timeout} s: {err}")
        return self.proc.returncode, out, err

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.communicate()


class RecordTest(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="delayline-record-")
        self.recorders = []

    def tearDown(self):
        for r in self.recorders:
            r.stop()
        shutil.rmtree(self.work)

    def path(self, name):
        return os.path.join(self.work, name)

    def recorder(self, args, **kw):
        r = Recorder(self.work, args, **kw)
        self.recorders.append(r)
        return r

    def record_stream(self, payloads, args=(), gap=0.002, idle="0.5"):
        """Sends `payloads` to a record started with `args`, stopped by --idle."""
        r = self.recorder(["--idle", idle, "--quiet"] + list(args))
        r.send(payloads, gap)
        return r.finish()

    def trace_lines(self, name="t.txt"):
        text = read(self.path(name))
        self.assertTrue(text.startswith(TRACE_HEADER), text[:80])
        return [line.split(";") for line in text.splitlines()[1:]]


class RoundTrip(RecordTest):
    """A run played into a record comes back: its profile within 2 ms (plus
    the play's lateness) of the run's, its frames byte for byte."""

    def round_trip(self, frames_per_packet, speed, family=socket.AF_INET, host="127.0.0.1"):
        run = self.path(f"run-{frames_per_packet}.rtp")
        profile = os.path.join(SOURCE, "examples", "profile-jitter.txt")
        subprocess.run([DELAYLINE, profile, os.path.join(SOURCE, "examples", "speech.g192"), run,
                        self.path("run-trace.txt"), str(frames_per_packet)], check=True, capture_output=True)
        r = self.recorder(["--profile", "p.txt", "--rtp", "r.rtp", "--trace", "t.txt", "--idle", "1", "--quiet",
                           "--speed", str(speed)], family=family, host=host)
        dest = f"[{host}]:{r.port}" if family == socket.AF_INET6 else f"{host}:{r.port}"
        play = subprocess.run([PLAY, run, dest, "--speed", str(speed), "--quiet"], capture_output=True, text=True,
                              timeout=60)
        self.assertEqual(play.returncode, 0, play.stderr)
        status, out, err = r.finish()
        self.assertEqual((status, err), (0, ""), out)
        late_ms = float(LATENESS.search(play.stdout).group(1)) * speed

        with warnings.catch_warnings():
            warnings.simplefilter("ignore", ResourceWarning)  # playutil reads the file without closing it
            packets = run_packets(run)  # (rcvTime, seq, slot send time, payload)
        slot_ms = 20 * frames_per_packet
        first = min(p[2] for p in packets)
        transit = {(p[2] - first) // slot_ms: p[0] - p[2] for p in packets}
        low = min(transit.values())
        got = [int(line) for line in read(self.path("p.txt")).split()]
        self.assertEqual(len(got), max(transit) + 1)
        # A slot without a packet: lost (-1) where its sequence number is missing, else silent (the entry before).
        seqs = [p[1] for p in packets]
        lost = max(seqs) - min(seqs) + 1 - len(set(seqs))
        self.assertIn(f"lost: {lost}\n", out)
        self.assertEqual(got.count(-1), lost)
        errors = []
        for k, entry in enumerate(got):
            if k not in transit:
                self.assertIn(entry, (-1, got[k - 1]), f"slot {k} had no packet")
                continue
            errors.append(abs(entry - (transit[k] - low)))
            self.assertLessEqual(errors[-1], 2 + late_ms, f"slot {k}: {entry} against {transit[k] - low}")
        self.assertLessEqual(statistics.median(errors), 1)
        self.assertIn(f"packets: {len(packets)}\n", out)
        self.assertEqual(HEARD.match(out).group(1, 3), (str(len(packets)), "0"))

        check = subprocess.run([DUMP, "--check", self.path("r.rtp")], capture_output=True, text=True)
        self.assertEqual((check.returncode, check.stdout, check.stderr), (0, "", ""))
        self.assertEqual(rtp_records(self.path("r.rtp")), rtp_records(run))
        # Each record received at its slot's send time plus the entry heard: the run's, less its smallest transit.
        for (want, _), (have, ts) in zip(receive_times(run), receive_times(self.path("r.rtp"))):
            self.assertLessEqual(abs(have - (want - low)), 2 + late_ms, f"record of timestamp {ts}")
        self.assertEqual(len(self.trace_lines()), len(packets))

    def test_speed_1_two_frames(self):
        self.round_trip(2, 1)

    def test_speed_1_one_frame(self):
        self.round_trip(1, 1)

    def test_speed_10_two_frames(self):
        self.round_trip(2, 10)

    def test_speed_10_one_frame_ipv6(self):
        if not socket.has_ipv6 or not os.path.exists("/proc/net/if_inet6"):
            self.skipTest("no IPv6 on this machine")
        self.round_trip(1, 10, socket.AF_INET6, "::1")


class SameAsCapture(RecordTest):
    """The datagrams heard, put in a capture at the times the record's trace
    gives them, make the same profile and summary in delayline-capture profile."""

    def test_same_profile(self):
        if CAPTURE is None:
            self.skipTest("delayline-capture not built (libpcap not found)")
        # A loss (3), a reordering (6 before 5), a duplicate (8), a silence (ts jumps), RTCP, not RTP.
        seqs = [0, 1, 2, 4, 6, 5, 7, 8, 8, 9, 10, 11]
        stream = [(s, 320 * s + (3200 if s >= 10 else 0)) for s in seqs]
        payloads = []
        for k, (s, ts) in enumerate(stream):
            payloads.append(rtp(s, ts, speech(s)))
            if k == 3:
                payloads.append(struct.pack("!BBHI", 0x80, 200, 6, 0x1234) + bytes(20))
                payloads.append(b"not rtp at all")
        sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sender.bind(("127.0.0.1", 0))
        r = self.recorder(["--profile", "p.txt", "--trace", "t.txt", "--idle", "0.5", "--quiet",
                           "--clock-rate", "16000", "--skew", "auto"])
        r.send(payloads, 0.02, sender)
        src = sender.getsockname()[1]
        sender.close()
        status, out, err = r.finish()
        self.assertEqual((status, err), (0, ""))
        lines = self.trace_lines()
        self.assertEqual(len(lines), len(payloads))
        self.assertEqual(lines[4][1:], ["-", "-", "28", "-", "0"])
        self.assertEqual(lines[5][1:], ["-", "-", "14", "-", "0"])
        self.assertEqual([line[5] for line in lines if line[1] == "8"], ["0", "1"])
        dst = r.port
        frames = [(int(line[0]), ipv4([127, 0, 0, 1], [127, 0, 0, 1], 17, udp(src, dst, p)), None)
                  for line, p in zip(lines, payloads)]
        write(self.path("heard.pcap"), pcap(101, frames, nano=True), "wb")
        c = subprocess.run([CAPTURE, "profile", self.path("heard.pcap"), self.path("c.txt"), "--clock-rate", "16000",
                            "--skew", "auto"], capture_output=True, text=True)
        self.assertEqual(c.returncode, 0, c.stderr)
        self.assertEqual(read(self.path("p.txt")), read(self.path("c.txt")))
        heard, rest = out.split("\n", 1)
        self.assertEqual(heard, f"heard: {len(payloads)} datagrams over {heard.split()[4]} s, 2 ignored")
        self.assertEqual(rest, c.stdout)
        self.assertIn("lost: 1\nduplicates: 1\nsilent slots:", rest)


def stream_part(seq0, slot0, count, silence_after=None, stuck=None, lost=None, swapped=None):
    """(seq, slot, timestamp's slot) of `count` numbers from seq0 at slots from slot0: position
    `lost` not sent, 9 silent slots after position `silence_after`, position `stuck` with the
    timestamp of the one before, positions `swapped` and the next sent the other way round."""
    out, slot = [], slot0
    for k in range(count):
        if k != lost:
            out.append((seq0 + k, slot, slot - 1 if k == stuck else slot))
        slot += 10 if k == silence_after else 1
    if swapped is not None:
        out[swapped], out[swapped + 1] = out[swapped + 1], out[swapped]
    return out


class Restarts(RecordTest):
    """After a restart the profile covers the part with the most packets; the
    RTP/G.192 file holds that part's packets alone, each at its slot's send
    time plus the slot's entry."""

    TICKS = 32  # a slot at 16000 Hz: 2 ms

    def test_restarts(self):
        # The timestamps count on across the restart; the numbers jump. The chosen part has a
        # silence, a stuck timestamp, a loss, a reordering and a duplicate.
        def busy(seq0, slot0):
            return stream_part(seq0, slot0, 500, silence_after=200, stuck=300, lost=50, swapped=400)
        cases = (
            ("larger part second, across the wrap", stream_part(60000, 0, 300, silence_after=100), busy(65300, 309), 1),
            ("smaller part second", busy(0, 0), stream_part(5500, 509, 300), 0),
            ("larger part second, its numbers back onto the first's", stream_part(1000, 0, 300), busy(700, 300), 1))
        for name, first, second, chosen in cases:
            with self.subTest(name):
                sent = [(seq, slot, ts_slot, n) for n, part in enumerate((first, second))
                        for seq, slot, ts_slot in part]
                at = 10 + (len(first) if chosen else 0)
                sent.insert(at, sent[at] + ("duplicate",))
                payloads = [rtp(p[0], self.TICKS * p[2] + 4294000000, speech(p[0])) for p in sent]
                sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                sender.bind(("127.0.0.1", 0))
                r = self.recorder(["--profile", "p.txt", "--rtp", "r.rtp", "--trace", "t.txt", "--idle", "0.5",
                                   "--quiet", "--clock-rate", "16000"])
                r.send(payloads, 0.002, sender)
                src = sender.getsockname()[1]
                sender.close()
                status, out, err = r.finish()
                self.assertEqual((status, err), (0, ""))
                self.assertIn("\npackets: 499\nlost: 1\nduplicates: 1\nsilent slots: 9\nreordered: 1\n"
                              "restarts: 1\n", out)

                # The profile: the part's slots from its lowest number's; the lost number's (50) is -1,
                # a silent one holds the entry before it.
                part = (first, second)[chosen]
                base = min(part)[1]
                filled = {slot - base for _, slot, _ in part}
                got = [int(line) for line in read(self.path("p.txt")).split()]
                self.assertEqual(len(got), max(filled) + 1)
                for k, entry in enumerate(got):
                    if k not in filled:
                        self.assertEqual(entry, -1 if k == 50 else got[k - 1], f"slot {k}")
                if CAPTURE is not None:
                    frames = [(int(line[0]), ipv4([127, 0, 0, 1], [127, 0, 0, 1], 17, udp(src, r.port, p)), None)
                              for line, p in zip(self.trace_lines(), payloads)]
                    write(self.path("heard.pcap"), pcap(101, frames, nano=True), "wb")
                    c = subprocess.run([CAPTURE, "profile", self.path("heard.pcap"), self.path("c.txt"),
                                        "--clock-rate", "16000"], capture_output=True, text=True)
                    self.assertEqual(c.returncode, 0, c.stderr)
                    self.assertEqual(read(self.path("p.txt")), read(self.path("c.txt")))
                    self.assertEqual(out.split("\n", 1)[1], c.stdout)

                # The records: the part's packets in order of arrival, once each, sent at 2 ms a slot.
                want = []
                for seq, slot, _, n, *duplicate in sent:
                    if n == chosen and not duplicate:
                        send = 2 * (slot - base)
                        want.append((send + got[slot - base], seq & 0xFFFF, send, speech(seq)))
                have = [(rcv, seq, ts, words) for (rcv, ts), (seq, _, words) in
                        zip(receive_times(self.path("r.rtp")), rtp_records(self.path("r.rtp")))]
                self.assertEqual(have, want)


class Streams(RecordTest):
    def interleaved(self):
        out = []
        for k in range(30):
            out.append(rtp(k, 320 * k, speech(k), ssrc=0xAAAA0001))
            if k < 20:
                out.append(rtp(100 + k, 640 * k, speech(500 + k), ssrc=0xBBBB0002))
        return out

    def test_largest_stream_chosen_and_ssrc_picks_other(self):
        for args, ssrc, packets, ignored in (([], "0xAAAA0001", 30, 20), (["--ssrc", "0xBBBB0002"], "0xBBBB0002", 20, 30)):
            status, out, err = self.record_stream(self.interleaved(), ["--clock-rate", "16000", "--trace", "t.txt",
                                                                       "--rtp", "r.rtp"] + args)
            self.assertEqual((status, err), (0, ""))
            self.assertIn(f", SSRC {ssrc.lower()}, payload type 96\n", out)
            self.assertIn(f"\npackets: {packets}\nlost: 0\n", out)
            self.assertEqual(HEARD.match(out).group(1, 3), ("50", str(ignored)))
            lines = self.trace_lines()
            self.assertEqual([line[4] for line in lines[:3]], ["0xAAAA0001", "0xBBBB0002", "0xAAAA0001"])
            recs = rtp_records(self.path("r.rtp"))
            first = 0 if not args else 100
            self.assertEqual([seq for seq, _, _ in recs], list(range(first, first + packets)))
            self.assertEqual(recs[1][2], speech(1 if not args else 501))

    def test_not_g192_payload(self):
        payloads = [rtp(k, 320 * k, speech(k)) for k in range(10)]
        payloads[4] = rtp(4, 1280, frame([1, 2]) + b"\x00")  # a stray byte after the frame
        status, out, err = self.record_stream(payloads, ["--clock-rate", "16000", "--rtp", "r.rtp", "--profile",
                                                         "p.txt", "--trace", "t.txt"])
        self.assertEqual(status, 1)
        self.assertEqual(err, "delayline-record: the packet of sequence number 4 is not a run of G.192 frames: "
                              "no RTP/G.192 file written\n")
        self.assertFalse(os.path.exists(self.path("r.rtp")))
        self.assertEqual(len(read(self.path("p.txt")).split()), 10)
        self.assertEqual(len(self.trace_lines()), 10)
        self.assertIn("packets: 10\n", out)

    def test_duplicates_and_empty_frames(self):
        # Two frames a packet, the first of some empty; packet 3 arrives twice.
        payloads = []
        for k in range(8):
            first = frame([]) if k % 3 == 0 else frame([k, 1])
            payloads.append(rtp(k, 640 * k, first + frame([k, 2])))
            if k == 3:
                payloads.append(payloads[-1])
        status, out, err = self.record_stream(payloads, ["--clock-rate", "16000", "--rtp", "r.rtp", "--trace",
                                                         "t.txt"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("packets: 8\nlost: 0\nduplicates: 1\n", out)
        self.assertEqual([line[5] for line in self.trace_lines()], ["0"] * 4 + ["1"] + ["0"] * 4)
        want = []
        for k in range(8):
            if k % 3 != 0:
                want.append((k, 40 * k, frame([k, 1])))
            want.append((k, 40 * k + 20, frame([k, 2])))
        self.assertEqual(rtp_records(self.path("r.rtp")), want)
        check = subprocess.run([DUMP, "--check", self.path("r.rtp")], capture_output=True, text=True)
        self.assertEqual(check.returncode, 0, check.stderr)

    def test_sequence_wrap(self):
        seqs = list(range(65530, 65536)) + list(range(0, 6))
        payloads = [rtp(s, 320 * k + 4294960000, speech(k)) for k, s in enumerate(seqs)]
        status, out, err = self.record_stream(payloads, ["--clock-rate", "16000", "--rtp", "r.rtp", "--trace",
                                                         "t.txt", "--profile", "p.txt"])
        self.assertEqual((status, err), (0, ""))
        self.assertIn("packets: 12\nlost: 0\nduplicates: 0\nsilent slots: 0\nreordered: 0\nrestarts: 0\n", out)
        self.assertEqual(len(read(self.path("p.txt")).split()), 12)
        self.assertNotIn("-1", read(self.path("p.txt")).split())
        recs = rtp_records(self.path("r.rtp"))
        self.assertEqual([r[0] for r in recs], seqs)
        self.assertEqual([r[1] for r in recs], [20 * k for k in range(12)])
        self.assertEqual([line[1] for line in self.trace_lines()], [str(s) for s in seqs])


class Stops(RecordTest):
    def test_packets(self):
        r = self.recorder(["--packets", "5", "--quiet", "--trace", "t.txt"])
        r.send([rtp(k, 320 * k, speech(k)) for k in range(5)], 0.01)
        status, out, err = r.finish(timeout=10)
        self.assertEqual((status, err), (0, "delayline-record: stopped after 5 datagrams, as --packets asks\n"))
        self.assertEqual(HEARD.match(out).group(1), "5")
        self.assertEqual(len(self.trace_lines()), 5)

    def test_duration(self):
        r = self.recorder(["--duration", "0.3", "--idle", "30", "--quiet", "--trace", "t.txt"])
        start = time.monotonic()
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        k = 0
        while r.proc.poll() is None and time.monotonic() - start < 10:
            s.sendto(rtp(k, 320 * k, speech(k)), r.address)
            k += 1
            time.sleep(0.01)
        s.close()
        status, out, err = r.finish()
        self.assertEqual((status, err), (0, ""))
        self.assertLess(time.monotonic() - start, 5)  # a broken stop runs to the 30 s idle or the 10 s bound
        arrivals = [int(line[0]) for line in self.trace_lines()]
        self.assertLessEqual(arrivals[-1], 300_000_000)
        self.assertGreaterEqual(len(arrivals), 2)

    def test_idle(self):
        r = self.recorder(["--idle", "0.3", "--quiet"])
        r.send([rtp(k, 320 * k, speech(k)) for k in range(3)], 0.01)
        sent = time.monotonic()
        status, out, err = r.finish(timeout=10)
        self.assertEqual((status, err), (0, ""))
        self.assertGreater(time.monotonic() - sent, 0.25)
        self.assertEqual(HEARD.match(out).group(1), "3")

    def test_signals(self):
        for sig, want in ((signal.SIGINT, 130), (signal.SIGTERM, 143)):
            r = self.recorder(["--idle", "30", "--quiet", "--profile", "p.txt", "--rtp", "r.rtp",
                               "--clock-rate", "16000"])
            r.send([rtp(k, 320 * k, speech(k)) for k in range(6)], 0.005)  # queued unread or not, all are heard
            status, out, err = r.finish(timeout=10, sig=sig)
            self.assertEqual((status, err), (want, ""))
            self.assertIn("packets: 6\n", out)
            self.assertEqual(len(read(self.path("p.txt")).split()), 6)
            self.assertEqual(len(rtp_records(self.path("r.rtp"))), 6)

    def test_nothing_received(self):
        for args in (["--idle", "0.2"], ["--duration", "0.2"], []):
            r = self.recorder(["--profile", "p.txt", "--trace", "t.txt", "--quiet"] + args)
            time.sleep(0.5)  # neither --idle nor --duration runs before the first datagram
            self.assertIsNone(r.proc.poll())
            status, out, err = r.finish(timeout=10, sig=signal.SIGTERM)
            self.assertEqual((status, out, err), (1, "", f"delayline-record: nothing received on 127.0.0.1:{r.port}\n"))
            self.assertEqual(os.listdir(self.work), [])


class ProgressLine(RecordTest):
    """On a terminal, a progress line a few times a second, cleared at the end; none with --quiet."""

    def record_on(self, tty, quiet):
        """A record with its stderr on `tty`, fed 60 packets (one lost), run to its end."""
        port = free_port()
        proc = subprocess.Popen([RECORD, f"127.0.0.1:{port}", "--idle", "0.5"] + (["--quiet"] if quiet else []),
                                cwd=self.work, stdout=subprocess.PIPE, stderr=tty)
        try:
            end = time.monotonic() + 10
            while not port_in_use(port) and time.monotonic() < end:
                time.sleep(0.01)
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for k in range(60):
                if k != 10:  # lost
                    s.sendto(rtp(k, 320 * k, speech(k)), ("127.0.0.1", port))
                time.sleep(0.02)
            s.close()
            proc.communicate(timeout=20)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.communicate()
        return proc

    def test_progress_on_a_terminal(self):
        for quiet in (False, True):
            proc, said = testmain.on_pty(lambda tty: self.record_on(tty, quiet))
            self.assertEqual(proc.returncode, 0)
            if quiet:
                self.assertEqual(said, b"")
                continue
            lines = re.findall(rb"\rdelayline-record: (\d+) packets, (\d+) lost, (\d+\.\d) s\x1b\[K", said)
            counts = [int(n) for n, _, _ in lines]
            self.assertTrue(3 <= len(lines) <= 20 and counts == sorted(counts) and counts[-1] <= 59, said)
            self.assertEqual(int(lines[-1][1]), 1 if counts[-1] > 11 else 0, said)
            self.assertTrue(said.endswith(b"\r\x1b[K"), said[-40:])


class Refusals(RecordTest):
    def run_record(self, args):
        r = subprocess.run([RECORD] + args, cwd=self.work, capture_output=True, text=True, timeout=10)
        return r.returncode, r.stdout, r.stderr

    def test_port_in_use(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
        self.assertEqual(self.run_record([f"127.0.0.1:{port}", "--profile", "p.txt"]),
                         (1, "", f"127.0.0.1:{port}: cannot listen: Address already in use\n"))
        s.close()
        self.assertEqual(os.listdir(self.work), [])

    def test_outputs_naming_one_file(self):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind(("127.0.0.1", 0))  # held: a refusal after listening would say so instead
        port = s.getsockname()[1]
        write(self.path("a.txt"), "kept\n")
        os.symlink("a.txt", self.path("link.txt"))
        for args, message in (
                (["--profile", "x.txt", "--trace", "x.txt"], "--profile and --trace name the same file: x.txt"),
                (["--rtp", "a.txt", "--trace", "link.txt"], "--rtp and --trace name the same file: link.txt"),
                (["--profile", "link.txt", "--rtp", "a.txt"], "--profile and --rtp name the same file: a.txt")):
            self.assertEqual(self.run_record([f"127.0.0.1:{port}"] + args), (2, "", f"delayline-record: {message}\n"))
        s.close()
        self.assertEqual(read(self.path("a.txt")), "kept\n")
        self.assertEqual(sorted(os.listdir(self.work)), ["a.txt", "link.txt"])

    def test_usage(self):
        for args, message in (
                (["127.0.0.1:0"], "delayline-record: the port of '127.0.0.1:0' must be a whole number from 1 to 65535\n"),
                (["127.0.0.1:5004", "--speed", "0"], "delayline-record: --speed takes a number above 0 up to 1000, "
                                                     "not '0'\n"),
                (["127.0.0.1:5004", "--bogus"], "delayline-record: unknown option '--bogus'\n"),
                (["127.0.0.1:5004", "extra.txt"], "delayline-record: unknown option 'extra.txt'\n"),
                (["127.0.0.1:5004", "--packets", "0"],
                 "delayline-record: --packets takes a whole number from 1 to 100000000, not '0'\n"),
                (["127.0.0.1:5004", "--idle", "0"], "delayline-record: --idle takes a number of seconds above 0 up "
                                                    "to 31536000, not '0'\n")):
            self.assertEqual(self.run_record(args), (2, "", message))


if __name__ == "__main__":
    RECORD, PLAY, DELAYLINE, DUMP, CAPTURE, SOURCE = sys.argv[1:7]
    CAPTURE = None if CAPTURE == "-" else CAPTURE
    unittest.main(argv=sys.argv[:1], verbosity=2)
