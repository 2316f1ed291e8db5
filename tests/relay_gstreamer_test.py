#!/usr/bin/env python3
"""The README's recipe: two GStreamer pipelines, an L16 sender and a
receiver with a jitter buffer, talking through delayline-relay with netem
words at --rtp: every datagram the relay forwarded comes out of the
receiver's depayloader, and the relay lost what its summary says. Skipped
(unittest's skip) where GStreamer's Python binding or an element is missing.

Usage: relay_gstreamer_test.py RELAY"""
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from relayutil import Relay, free_ports, summary  # noqa: E402

RELAY = sys.argv[1]


class RelayRecipe(unittest.TestCase):
    def test_two_pipelines_through_the_relay(self):
        Gst, GLib, missing = testmain.gstreamer(("udpsrc", "udpsink", "rtpjitterbuffer", "rtpL16pay", "rtpL16depay",
                                                 "audiotestsrc", "audioconvert", "fakesink"), "GLib")
        if missing:
            self.skipTest(missing)
        work = tempfile.TemporaryDirectory(prefix="delayline-relay-gst-")
        self.addCleanup(work.cleanup)
        rp, lp = free_ports(1), free_ports(1)
        receiver = Gst.parse_launch(
            f'udpsrc address=127.0.0.1 port={rp} caps="application/x-rtp,media=audio,clock-rate=44100,'
            f'encoding-name=L16,channels=1,payload=96" ! rtpjitterbuffer latency=300 ! rtpL16depay ! '
            f'fakesink name=sink signal-handoffs=true')
        buffers = []
        receiver.get_by_name("sink").connect("handoff", lambda *args: buffers.append(1))
        receiver.set_state(Gst.State.PLAYING)
        self.addCleanup(receiver.set_state, Gst.State.NULL)
        relay = Relay(RELAY, work.name, [f"127.0.0.1:{lp}", f"127.0.0.1:{rp}", "--rtp", "--quiet", "--seed", "3",
                                         "netem", "delay", "60ms", "20ms", "loss", "2%"])
        self.addCleanup(relay.stop)
        self.assertTrue(relay.started(lp), "the relay did not start")
        sender = Gst.parse_launch(f"audiotestsrc is-live=true num-buffers=150 ! audioconvert ! "
                                  f"audio/x-raw,rate=44100,channels=1 ! rtpL16pay ! udpsink host=127.0.0.1 port={lp}")
        sender.set_state(Gst.State.PLAYING)
        self.addCleanup(sender.set_state, Gst.State.NULL)
        loop = GLib.MainLoop()
        bus = sender.get_bus()
        bus.add_signal_watch()
        bus.connect("message::eos", lambda *args: loop.quit())
        GLib.timeout_add(20000, loop.quit)  # 150 buffers of 10 ms: an end long before this
        loop.run()
        end = time.monotonic() + 2  # the last delays and the jitter buffer's latency
        while time.monotonic() < end:
            GLib.MainContext.default().iteration(False)
            time.sleep(0.02)
        relay.signal(signal.SIGINT)
        status, out, err = relay.wait()
        self.assertEqual((status, err), (130, ""), out)
        heard = summary(out)["forward"]
        self.assertGreater(heard[0], 100)
        self.assertEqual(len(buffers), heard[0] - heard[1], out)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
