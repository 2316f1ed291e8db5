#!/usr/bin/python3
"""delayline-play into a real receiver: GStreamer's udpsrc ! rtpjitterbuffer
! fakesink on 127.0.0.1 gets the bursty run; the jitter buffer pushes every
packet, in order, and counts the run's losses. Skipped (status 77) with its
reason where python3-gi or the GStreamer elements are missing.

Usage: play_gstreamer_test.py PLAY DELAYLINE SOURCE_DIR"""
import os
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from playutil import run_packets  # noqa: E402

PLAY, DELAYLINE, SOURCE = sys.argv[1:4]


class JitterBuffer(testmain.Case):
    prefix = "delayline-play-gst-"

    def test_bursty_run(self):
        """The bursty run into udpsrc ! rtpjitterbuffer ! fakesink."""
        Gst, Gio, why = testmain.gstreamer(("udpsrc", "rtpjitterbuffer", "fakesink"), "Gio")
        if why:
            self.skipTest(why)
        play, delayline, source, work = PLAY, DELAYLINE, SOURCE, self.work
        sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(sock.close)
        rtp = os.path.join(work, "bursty.rtp")
        subprocess.run([delayline, os.path.join(source, "examples", "profile-bursty.txt"),
                        os.path.join(source, "examples", "speech.g192"), rtp, os.path.join(work, "trace.txt"), "2"],
                       check=True)
        packets = run_packets(rtp)
        seqs = [p[1] for p in packets]
        sock.bind(("127.0.0.1", 0))
        pipeline = Gst.parse_launch(
            "udpsrc name=src caps=\"application/x-rtp,media=audio,clock-rate=16000,encoding-name=G192,payload=96\" "
            "! rtpjitterbuffer name=jb latency=200 do-lost=true ! fakesink name=sink signal-handoffs=true sync=false")
        self.addCleanup(pipeline.set_state, Gst.State.NULL)
        pipeline.get_by_name("src").set_property("socket", Gio.Socket.new_from_fd(os.dup(sock.fileno())))
        pushed = []

        def handoff(_sink, buffer, _pad):
            ok, info = buffer.map(Gst.MapFlags.READ)
            if ok:
                pushed.append(int.from_bytes(bytes(info.data[2:4]), "big"))
                buffer.unmap(info)

        pipeline.get_by_name("sink").connect("handoff", handoff)
        self.check("pipeline plays", pipeline.set_state(Gst.State.PLAYING) != Gst.StateChangeReturn.FAILURE)
        r = subprocess.run([play, rtp, f"127.0.0.1:{sock.getsockname()[1]}", "--quiet"], capture_output=True,
                           text=True, timeout=30)
        self.check("delayline-play: status 0", r.returncode == 0, r.stdout + r.stderr)
        end = time.monotonic() + 3
        while len(pushed) < len(packets) and time.monotonic() < end:
            time.sleep(0.05)
        time.sleep(0.5)  # the jitter buffer's latency, for the last losses to be counted
        stats = pipeline.get_by_name("jb").get_property("stats")
        lost = stats.get_value("num-lost")
        self.check("rtpjitterbuffer pushes every packet, in order", pushed == sorted(seqs) and len(pushed) == len(seqs),
                   f"{len(pushed)} pushed of {len(seqs)}: {pushed[:20]}")
        want_lost = seqs[-1] - seqs[0] + 1 - len(seqs)
        self.check(f"rtpjitterbuffer counts the run's {want_lost} losses", want_lost > 0 and lost == want_lost, str(lost))


if __name__ == "__main__":
    sys.exit(testmain.run())
