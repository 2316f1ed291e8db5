#!/usr/bin/python3
"""anchored:L --whole-packets against a real receiver: delayline-play sends a
jittered run with bursty losses (at least 1500 packets) on loopback into
GStreamer's rtpjitterbuffer mode=synced latency=L for L = 60, 100 and 200 ms
side by side, at 1 and 2 frames per packet. The frames of the packets the
jitter buffer does not push in time (never, or after their pts + L) equal
the lost and late frames of delayline-playout's anchored:L --whole-packets
within one packet, plus the packets that arrived within 1 ms of their
deadline (the receiver's timer races them); a packet pushed within 1 ms
after its pts + L left on the timer that held it, and is in time. Skipped (status 77) with its
reason where python3-gi or the GStreamer elements are missing.

Usage: gstreamer_playout_test.py PLAY DELAYLINE DELAYLINE_GEN DELAYLINE_PLAYOUT"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from playutil import run_packets  # noqa: E402

PLAY = DELAYLINE = GEN = PLAYOUT = None
LATENCIES = (60, 100, 200)
CLOCK_RATE = 16000
SKIP = 77


Gst, Gio, WHY = testmain.gstreamer(("udpsrc", "tee", "queue", "rtpjitterbuffer", "fakesink"), "Gio")


def trace_packets(path):
    """{seq: (frames, rcvTime or None, first ts)} from a trace, a packet being the lines of one sequence number."""
    packets = {}
    with open(path) as f:
        next(f)
        for line in f:
            _, seq, ts, rcv, _ = (int(v) for v in line.split(";"))
            frames, _, first = packets.get(seq, (0, None, ts))
            packets[seq] = (frames + 1, None if rcv == -1 else rcv, first)
    return packets


def slot_send(ts, n):
    return ts - 20 * ((ts // 20) % n)


class Receiver:
    """udpsrc ! tee, and one rtpjitterbuffer mode=synced per latency: what arrives and what is pushed when."""

    def __init__(self, sock):
        branches = "".join(f"t. ! queue max-size-buffers=0 max-size-time=0 max-size-bytes=0 ! rtpjitterbuffer "
                           f"name=jb{L} mode=synced latency={L} ! fakesink name=sink{L} signal-handoffs=true "
                           f"sync=false async=false " for L in LATENCIES)
        self.pipeline = Gst.parse_launch(
            f"udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate={CLOCK_RATE},encoding-name=G192,"
            f"payload=96\" ! tee name=t " + branches)
        self.pipeline.get_by_name("src").set_property("socket", Gio.Socket.new_from_fd(os.dup(sock.fileno())))
        self.arrived = {L: {} for L in LATENCIES}  # seq: arrival (running time, ns)
        self.pushed = {L: {} for L in LATENCIES}   # seq: (pts, push running time), ns
        for L in LATENCIES:
            jb = self.pipeline.get_by_name(f"jb{L}")
            jb.get_static_pad("sink").add_probe(Gst.PadProbeType.BUFFER, self.arrival, L)
            self.pipeline.get_by_name(f"sink{L}").connect("handoff", self.handoff, L)

    @staticmethod
    def seq_of(buffer):
        ok, info = buffer.map(Gst.MapFlags.READ)
        if not ok:
            return None
        seq = int.from_bytes(bytes(info.data[2:4]), "big")
        buffer.unmap(info)
        return seq

    def now(self):
        return self.pipeline.get_clock().get_time() - self.pipeline.get_base_time()

    def arrival(self, _pad, info, L):
        buffer = info.get_buffer()
        seq = self.seq_of(buffer)
        if seq is not None:
            self.arrived[L].setdefault(seq, buffer.dts if buffer.dts != Gst.CLOCK_TIME_NONE else self.now())
        return Gst.PadProbeReturn.OK

    def handoff(self, _sink, buffer, _pad, L):
        seq = self.seq_of(buffer)
        if seq is not None:
            self.pushed[L].setdefault(seq, (buffer.pts, self.now()))

    def start(self):
        return self.pipeline.set_state(Gst.State.PLAYING) != Gst.StateChangeReturn.FAILURE

    def stop(self):
        self.pipeline.set_state(Gst.State.NULL)


@unittest.skipIf(WHY is not None, WHY)
class SyncedJitterBuffer(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="delayline-gst-playout-")

    def tearDown(self):
        shutil.rmtree(self.work)

    def run_of(self, n):
        slots = 1550
        g192 = os.path.join(self.work, "speech.g192")
        profile = os.path.join(self.work, "profile.txt")
        rtp = os.path.join(self.work, f"run-{n}.rtp")
        trace = os.path.join(self.work, f"trace-{n}.txt")
        subprocess.run([GEN, "bitstream", g192, "--frames", str(slots * n), "--words", "40"], check=True, timeout=120)
        subprocess.run([GEN, "profile", profile, "--slots", str(slots), "--delay", "30", "--jitter", "30", "--loss",
                        "0.03", "--burst", "3", "--seed", str(10 + n)], check=True, timeout=120)
        subprocess.run([DELAYLINE, profile, g192, rtp, trace, str(n)], check=True, capture_output=True, timeout=120)
        return rtp, trace

    def playout_missing(self, trace, n, L):
        r = subprocess.run([PLAYOUT, trace, "--csv", "--whole-packets", "--frames-per-packet", str(n),
                            "--strategy", f"anchored:{L}"], capture_output=True, text=True, check=True, timeout=120)
        row = r.stdout.splitlines()[1].split(",")
        return int(row[2]) + int(row[3]), float(row[5])

    def check_run(self, n):
        rtp, trace = self.run_of(n)
        packets = trace_packets(trace)
        sent = run_packets(rtp)
        self.assertGreaterEqual(len(packets), 1500)
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        receiver = None
        try:
            sock.bind(("127.0.0.1", 0))
            receiver = Receiver(sock)
            self.assertTrue(receiver.start(), "the pipeline does not play")
            time.sleep(0.3)  # the pipeline settles into PLAYING before the first packet
            last = max(p[0] for p in sent) / 1000
            r = subprocess.run([PLAY, rtp, f"127.0.0.1:{sock.getsockname()[1]}", "--quiet"], capture_output=True,
                               text=True, timeout=last + 60)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
            time.sleep(max(LATENCIES) / 1000 + 2)  # the last packets' deadlines, and the buffers' timers
        finally:
            if receiver is not None:
                receiver.stop()
            sock.close()
        total = sum(frames for frames, _, _ in packets.values())
        measured = []
        for L in LATENCIES:
            pushed, arrived = receiver.pushed[L], receiver.arrived[L]
            self.assertTrue(pushed, f"L {L}: nothing pushed")
            # A packet held to its deadline leaves when the timer wakes, a fraction of a millisecond later.
            in_time = {seq for seq, (pts, at) in pushed.items() if at <= pts + (L + 1) * 1000000}
            seq16 = {seq % 65536: seq for seq in packets}
            missing_gst = total - sum(packets[seq16[s]][0] for s in in_time if s in seq16)
            missing_tool, delay = self.playout_missing(trace, n, L)
            # The packets that reach their deadline within 1 ms: by the schedule (the playout delay from the
            # slot's send time) and as the jitter buffer saw them (pts of its first pushed packet).
            races = set()
            for seq, (frames, rcv, ts) in packets.items():
                if rcv is not None and abs(rcv - slot_send(ts, n) - delay) <= 1:
                    races.add(seq % 65536)
            first = min(pushed, key=lambda s: pushed[s][0])
            first_send = next(slot_send(ts, n) for seq, (_, _, ts) in packets.items() if seq % 65536 == first)
            offset = pushed[first][0] - first_send * 1000000
            for seq, (frames, rcv, ts) in packets.items():
                at = arrived.get(seq % 65536)
                if at is not None and abs(at - (offset + (slot_send(ts, n) + L) * 1000000)) <= 1000000:
                    races.add(seq % 65536)
            tolerance = n + sum(packets[seq16[s]][0] for s in races if s in seq16)
            stats = receiver.pipeline.get_by_name(f"jb{L}").get_property("stats")
            measured.append(f"n {n} L {L}: GStreamer {missing_gst} frames not in time, anchored:{L} "
                            f"--whole-packets {missing_tool} (delay {delay:.2f} ms), {len(races)} races; "
                            f"num-pushed {stats.get_value('num-pushed')}, num-lost {stats.get_value('num-lost')}, "
                            f"num-late {stats.get_value('num-late')}")
            self.assertLessEqual(abs(missing_gst - missing_tool), tolerance, measured[-1])
        print("\n".join(measured), file=sys.stderr)

    def test_one_frame_per_packet(self):
        self.check_run(1)

    def test_two_frames_per_packet(self):
        self.check_run(2)


if __name__ == "__main__":
    PLAY, DELAYLINE, GEN, PLAYOUT = sys.argv[1:5]
    if WHY is not None:
        print(f"skipped: {WHY}")
        sys.exit(SKIP)
    result = unittest.main(argv=[sys.argv[0]], exit=False).result
    sys.exit(0 if result.wasSuccessful() else 1)
