#!/usr/bin/env python3
"""Live equals offline: a steady run (constant delay 0) played by
delayline-play through delayline-relay with a jittered profile at --rtp and
heard by delayline-record arrives as delayline computes offline for that
profile: each packet's arrival less the first's within 2 ms of its receive
time less the first's, plus how late the play and the relay say they sent
it (a busy machine wakes a sender late; that is the machine's, not the
model's), the losses exactly the profile's, in delayline's order. Every
process is stopped by its PID; every wait is bounded.

Usage: relay_live_test.py RELAY PLAY RECORD DELAYLINE GEN"""
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from playutil import run_packets  # noqa: E402
from relayutil import Relay, free_ports, summary, trace_lines  # noqa: E402

RELAY, PLAY, RECORD, DELAYLINE, GEN = sys.argv[1:6]
HOST = "127.0.0.1"
PACKETS = 1600
TOLERANCE_MS = 2.0


def timing_judged():
    """The sanitizers slow the tools several times over: there the timing is
    reported, not judged (the normal build judges it)."""
    return not os.environ.get("DELAYLINE_SANITIZED")


class LiveEqualsOffline(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="delayline-relay-live-")
        self.processes = []

    def tearDown(self):
        for p in self.processes:
            p.stop()
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def run_tool(self, *args):
        subprocess.run(list(args), check=True, capture_output=True, timeout=60)

    def test_a_jittered_profile_live_is_delaylines_offline_run(self):
        speech, steady, jitter = self.path("speech.g192"), self.path("steady.txt"), self.path("jitter.txt")
        # No empty frame: delayline numbers the packets it sends, and a slot without one would shift the
        # sequence numbers --rtp takes the slots from against delayline's slots.
        self.run_tool(GEN, "bitstream", speech, "--frames", str(PACKETS), "--seed", "3")
        self.run_tool(GEN, "profile", steady, "--slots", str(PACKETS), "--delay", "0")
        self.run_tool(GEN, "profile", jitter, "--slots", str(PACKETS), "--delay", "20", "--jitter", "25",
                      "--loss", "0.04", "--burst", "2", "--seed", "9")
        for profile, out in ((steady, "steady.rtp"), (jitter, "jitter.rtp")):
            self.run_tool(DELAYLINE, profile, speech, self.path(out), self.path("trace.txt"), "1")
        played = run_packets(self.path("steady.rtp"))
        offline = run_packets(self.path("jitter.rtp"))
        self.assertGreaterEqual(len(played), 1500)

        excess, swap_excess = self.relay_once(1, played, offline, jitter)
        if timing_judged():
            self.assertLessEqual(excess, 0, "a packet off its offline time by more than the tolerance and the "
                                 "lateness the play and the relay report")
            self.assertLess(swap_excess, 0, "two packets swapped by more than the tolerance and the lateness")

    def relay_once(self, attempt, played, offline, jitter):
        """One play through the relay into a record: the losses and the order
        checked; returned, in ms, by how much the largest timing error and
        the largest swap pass what the tolerance and the reported lateness
        allow (0 or less when they do not)."""
        lp, rp = free_ports(1), free_ports(1)
        record = Relay(RECORD, self.work, [f"{HOST}:{rp}", "--trace", self.path(f"record-{attempt}.txt"),
                                           "--idle", "3", "--quiet"], name=f"record-{attempt}")
        self.processes.append(record)
        self.assertTrue(record.started(rp), "delayline-record did not start")
        relay = Relay(RELAY, self.work, [f"{HOST}:{lp}", f"{HOST}:{rp}", "--profile", jitter, "--rtp", "--quiet",
                                         "--trace", self.path(f"relay-{attempt}.txt")], name=f"relay-{attempt}")
        self.processes.append(relay)
        self.assertTrue(relay.started(lp), "delayline-relay did not start")
        seconds = played[-1][0] / 1000 + 20
        play = subprocess.run([PLAY, self.path("steady.rtp"), f"{HOST}:{lp}", "--quiet"], capture_output=True,
                              text=True, timeout=seconds)
        self.assertEqual(play.returncode, 0, play.stderr)
        record_status, _, record_err = record.wait(seconds=20)
        self.assertEqual(record_status, 0, record_err)
        relay.signal(signal.SIGTERM)
        relay_status, relay_out, relay_err = relay.wait(seconds=20)
        self.assertEqual((relay_status, relay_err), (143, ""), relay_out)

        with open(self.path(f"record-{attempt}.txt")) as f:
            heard = [line.split(";") for line in f.read().splitlines()[1:]]
        arrivals = [(int(t[0]), int(t[1])) for t in heard]  # (ns since the first, sequence number)
        rcv = {seq: r for r, seq, _, _ in offline}

        # The losses are the profile's: the packets delayline delivers, no other.
        self.assertEqual(sorted(seq for _, seq in arrivals), sorted(rcv))
        lost = {int(t[2]) for t in trace_lines(self.path(f"relay-{attempt}.txt")) if t[7] == "lost"}
        self.assertEqual(lost, {seq for _, seq, _, _ in played} - set(rcv))
        s = summary(relay_out)
        self.assertEqual(s["forward"][:6], (len(played), len(lost), 0, 0, 0, 0))

        # In delayline's order (the order of its file): packets with one receive time may come either way,
        # and two whose times are closer than the tolerance may swap when the play sends one late.
        in_arrival = [rcv[seq] for _, seq in sorted(arrivals)]
        swapped = in_arrival != [r for r, _, _, _ in offline]
        later_min, worst_swap = float("inf"), 0
        for r in reversed(in_arrival):
            worst_swap = max(worst_swap, r - later_min)
            later_min = min(later_min, r)
        print(f"order: {'swaps, by at most %d ms' % worst_swap if swapped else 'delayline' + chr(39) + 's'}")

        # How late each packet left the relay (its slot is its sequence number: the run starts at 0), and
        # the latest send of the play: a packet's error may be theirs, the first packet's included.
        relay_late = {int(t[2]): (int(t[7]) - int(t[6])) / 1e6
                      for t in trace_lines(self.path(f"relay-{attempt}.txt")) if t[7].isdigit()}
        play_late = float(re.search(r"max ([0-9.]+) ms", play.stdout).group(1))
        first_ns, first_seq = min(arrivals)
        errors = [(abs((ns - first_ns) / 1e6 - (rcv[seq] - rcv[first_seq])), seq) for ns, seq in arrivals]
        excess = max(e - (TOLERANCE_MS + play_late + relay_late[seq] + relay_late[first_seq]) for e, seq in errors)
        worst = max(e for e, _ in errors)
        print(f"{len(arrivals)} packets, {len(lost)} lost: live minus offline at most {worst:.3f} ms, "
              f"relay {relay_out.splitlines()[1]}, play's latest send {play_late:.3f} ms")
        return excess, worst_swap - (TOLERANCE_MS + play_late + 2 * max(relay_late.values()))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
