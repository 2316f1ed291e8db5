#!/usr/bin/env python3
"""delayline-relay end to end on 127.0.0.1, ports from the system, each relay
stopped by its PID: netem entries equal delayline-gen netem's; both
directions at once with their own entries; --ports 2 carrying RTP and RTCP
with slots from sequence numbers; strangers never forwarded; a closed target
port counted and not fatal; the queue limit; --duration, SIGINT and SIGTERM;
usage errors.

Usage: relay_test.py RELAY GEN"""
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from relayutil import (SIGNAL_STATUS, Relay, drain, free_ports, rtp, summary, trace_lines,  # noqa: E402
                       udp)

RELAY, GEN = sys.argv[1:3]
HOST = "127.0.0.1"


def lines_of(trace, direction, port=None):
    return [t for t in trace if t[0] == direction and (port is None or int(t[1]) == port)]


def by_slot(lines):
    return {int(t[2]): t for t in lines if t[2] != "-"}


class RelayCase(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="delayline-relay-")
        self.relays = []
        self.socks = []

    def tearDown(self):
        for r in self.relays:
            r.stop()
        for s in self.socks:
            s.close()
        shutil.rmtree(self.work, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.work, name)

    def write_profile(self, name, entries):
        with open(self.path(name), "w") as f:
            f.write("\n".join(str(e) for e in entries) + "\n")
        return self.path(name)

    def sock(self, **kw):
        s = udp(**kw)
        self.socks.append(s)
        return s

    def start(self, listen_port, target_port, args, ports=1):
        r = Relay(RELAY, self.work, [f"{HOST}:{listen_port}", f"{HOST}:{target_port}"] + args + ["--quiet"],
                  name=f"relay{len(self.relays)}")
        self.relays.append(r)
        if not r.started(listen_port + ports - 1):
            self.fail(f"the relay did not start: {r.wait(1)}")
        return r

    def finish(self, relay, want_status=0, sig=None):
        if sig is not None:
            relay.signal(sig)
        status, out, err = relay.wait()
        self.assertEqual((status, err), (want_status, ""), out)
        s = summary(out)
        self.assertIsNotNone(s, out)
        return s

    def gen_netem(self, slots, seed, words):
        out = self.path(f"gen-{seed}.txt")
        subprocess.run([GEN, "netem", out, "--slots", str(slots), "--seed", str(seed)] + words, check=True)
        with open(out) as f:
            return [int(v) for v in f.read().split()]

    def test_netem_entries_are_delayline_gen_netems(self):
        words = ["delay", "30ms", "20ms", "25%", "loss", "gemodel", "10%", "40%", "reorder", "10%"]
        for offset in (0, 7):
            with self.subTest(offset=offset):
                lp = free_ports(1)
                target = self.sock()
                n = 150
                r = self.start(lp, target.getsockname()[1], ["--seed", "11", "--offset", str(offset),
                                                             "--trace", self.path("netem.txt"), "netem"] + words)
                caller = self.sock()
                for k in range(n):
                    caller.sendto(b"x%d" % k, (HOST, lp))
                    time.sleep(0.001)
                want = self.gen_netem(n + offset, 11, words)[offset:]
                delivered = sum(1 for e in want if e >= 0)
                got = drain(target, 5, delivered)
                s = self.finish(r, sig=signal.SIGTERM, want_status=143)
                trace = trace_lines(self.path("netem.txt"))
                entries = by_slot(lines_of(trace, "forward"))
                self.assertEqual([int(entries[k][3]) for k in range(n)], want)
                self.assertEqual(len(got), delivered)
                self.assertEqual(s["forward"][:2], (n, n - delivered))
                for t in entries.values():
                    if t[7] != "lost":
                        self.assertEqual(int(t[6]) - int(t[5]), int(t[3]) * 10**6)

    def test_both_directions_with_their_own_entries(self):
        forward = [40, 0, -1, 15, 80, 5, 0]
        words = ["delay", "20ms", "10ms", "loss", "20%"]
        lp = free_ports(1)
        target = self.sock()
        r = self.start(lp, target.getsockname()[1], ["--profile", self.write_profile("f.txt", forward),
                                                     "--seed", "5", "--trace", self.path("both.txt"),
                                                     "--reverse-netem"] + words)
        caller = self.sock()
        n = 60
        for k in range(n):
            caller.sendto(b"f%03d" % k, (HOST, lp))
            time.sleep(0.002)
        fwd_want = [forward[k % len(forward)] for k in range(n)]
        got = drain(target, 5, sum(1 for e in fwd_want if e >= 0))
        self.assertEqual(sorted(d for d, _ in got), sorted(b"f%03d" % k for k in range(n) if fwd_want[k] >= 0))
        relay_side = got[0][1]
        for d, _ in got:  # echoed back through the relay, in the order they came
            target.sendto(b"r" + d, relay_side)
        rev_want = self.gen_netem(len(got), 6, words)  # the reverse direction draws from seed + 1
        back = drain(caller, 5, sum(1 for e in rev_want if e >= 0))
        self.assertTrue(all(src == (HOST, lp) for _, src in back), back)
        s = self.finish(r, sig=signal.SIGINT, want_status=130)
        trace = trace_lines(self.path("both.txt"))
        f, b = by_slot(lines_of(trace, "forward", lp)), by_slot(lines_of(trace, "reverse", lp))
        self.assertEqual([int(f[k][3]) for k in range(n)], fwd_want)
        self.assertEqual([int(b[k][3]) for k in range(len(got))], rev_want)
        self.assertEqual(sorted(d for d, _ in back),
                         sorted(b"r" + got[k][0] for k in range(len(got)) if rev_want[k] >= 0))
        self.assertEqual(s["forward"][:2], (n, fwd_want.count(-1)))
        self.assertEqual(s["reverse"][:2], (len(got), sum(1 for e in rev_want if e < 0)))

    def test_two_ports_carry_rtp_and_rtcp_with_slots_from_sequence_numbers(self):
        profile = [10, 20, 30, 40, 50, 60, 70]
        lp, tp = free_ports(2), free_ports(2)
        rtp_target, rtcp_target = self.sock(port=tp), self.sock(port=tp + 1)
        r = self.start(lp, tp, ["--ports", "2", "--rtp", "--profile", self.write_profile("p.txt", profile),
                                "--offset", "3", "--trace", self.path("rtp.txt")], ports=2)
        caller_rtp, caller_rtcp = self.sock(), self.sock()
        # 65534 first; 0 and 1 after the wrap; 65533 before the first; 2 lost before the relay; 4 before 3.
        seqs = [65534, 65535, 0, 1, 65533, 4, 3, 5]
        for seq in seqs:
            caller_rtp.sendto(rtp(seq, b"voice"), (HOST, lp))
            time.sleep(0.002)
        for k in range(3):  # receiver reports: counted by order, whatever they hold
            caller_rtcp.sendto(bytes([0x80, 201, 0, 1]) + k.to_bytes(4, "big"), (HOST, lp + 1))
        a = drain(rtp_target, 5, len(seqs))
        b = drain(rtcp_target, 5, 3)
        s = self.finish(r, sig=signal.SIGTERM, want_status=143)
        self.assertEqual(sorted(d for d, _ in a), sorted(rtp(seq, b"voice") for seq in seqs))
        self.assertEqual(len(b), 3)
        trace = trace_lines(self.path("rtp.txt"))
        slots = {k: int(t[3]) for k, t in by_slot(lines_of(trace, "forward", lp)).items()}
        want_slots = [0, 1, 2, 3, -1, 6, 5, 7]
        self.assertEqual(slots, {k: profile[((3 + k) % 2**32) % len(profile)] for k in want_slots})
        rtcp_slots = {k: int(t[3]) for k, t in by_slot(lines_of(trace, "forward", lp + 1)).items()}
        self.assertEqual(rtcp_slots, {k: profile[(3 + k) % len(profile)] for k in range(3)})
        self.assertEqual(s["forward"][0], len(seqs) + 3)

    def test_a_stranger_is_never_forwarded(self):
        lp = free_ports(1)
        target = self.sock()
        r = self.start(lp, target.getsockname()[1], ["--profile", self.write_profile("z.txt", [0]),
                                                     "--trace", self.path("s.txt")])
        caller, stranger = self.sock(), self.sock()
        caller.sendto(b"caller", (HOST, lp))
        first = drain(target, 5, 1)
        self.assertEqual([d for d, _ in first], [b"caller"])
        stranger.sendto(b"stranger", (HOST, lp))
        stranger.sendto(b"stranger again", first[0][1])  # the relay's port towards the target
        caller.sendto(b"caller again", (HOST, lp))
        rest = drain(target, 1)
        back = drain(stranger, 0.3)
        s = self.finish(r, sig=signal.SIGTERM, want_status=143)
        self.assertEqual([d for d, _ in rest], [b"caller again"])
        self.assertEqual(back, [])
        self.assertEqual(s["forward"][:6], (2, 0, 0, 1, 0, 0))
        self.assertEqual(s["reverse"][:6], (0, 0, 0, 1, 0, 0))
        strangers = [t for t in trace_lines(self.path("s.txt")) if t[7] == "stranger"]
        self.assertEqual(sorted((t[0], t[2], t[3], t[4], t[6]) for t in strangers),
                         [("forward", "-", "-", "8", "-"), ("reverse", "-", "-", "14", "-")])

    def test_a_closed_target_port_is_counted_not_fatal(self):
        lp, tp = free_ports(1), free_ports(1)
        r = self.start(lp, tp, ["--profile", self.write_profile("z.txt", [0]), "--trace", self.path("c.txt")])
        caller = self.sock()
        for k in range(10):
            caller.sendto(b"nobody %d" % k, (HOST, lp))
            time.sleep(0.01)
        time.sleep(0.2)
        target = self.sock(port=tp)
        for k in range(5):
            caller.sendto(b"somebody %d" % k, (HOST, lp))
            time.sleep(0.01)
        got = drain(target, 5, 5)
        s = self.finish(r, sig=signal.SIGTERM, want_status=143)
        self.assertEqual([d for d, _ in got], [b"somebody %d" % k for k in range(5)])
        self.assertEqual(s["forward"][:6], (15, 0, 0, 0, 10, 0))
        outcomes = [t[7] for t in sorted(trace_lines(self.path("c.txt")), key=lambda t: int(t[2]))]
        self.assertEqual(outcomes[:10], ["refused"] * 10)
        self.assertTrue(all(o.isdigit() for o in outcomes[10:]), outcomes)

    def test_the_queue_limit(self):
        lp = free_ports(1)
        target = self.sock()
        r = self.start(lp, target.getsockname()[1], ["--profile", self.write_profile("d.txt", [300]),
                                                     "--queue", "5", "--trace", self.path("q.txt")])
        caller = self.sock()
        for k in range(20):
            caller.sendto(b"q%02d" % k, (HOST, lp))
        got = drain(target, 5, 5)
        time.sleep(0.2)
        s = self.finish(r, sig=signal.SIGTERM, want_status=143)
        self.assertEqual(sorted(d for d, _ in got), [b"q%02d" % k for k in range(5)])
        self.assertEqual(s["forward"][:6], (20, 0, 15, 0, 0, 0))
        outcomes = [t[7] for t in sorted(trace_lines(self.path("q.txt")), key=lambda t: int(t[2]))]
        self.assertEqual(outcomes[5:], ["overflow"] * 15)

    def test_ends_on_duration_sigint_and_sigterm(self):
        for how in ("--duration", signal.SIGINT, signal.SIGTERM):
            with self.subTest(how=how):
                lp = free_ports(1)
                target = self.sock()
                extra = ["--duration", "1.5"] if how == "--duration" else []
                started = time.monotonic()
                r = self.start(lp, target.getsockname()[1], ["--profile", self.write_profile("w.txt", [0, 60000]),
                                                             "--trace", self.path("e.txt")] + extra)
                caller = self.sock()
                for k in range(4):
                    caller.sendto(b"e%d" % k, (HOST, lp))
                got = drain(target, 5, 2)
                s = self.finish(r, sig=None if how == "--duration" else how,
                                want_status=0 if how == "--duration" else SIGNAL_STATUS[how])
                if how == "--duration":
                    self.assertGreaterEqual(time.monotonic() - started, 1.5)
                self.assertEqual(sorted(d for d, _ in got), [b"e0", b"e2"])
                self.assertEqual(s["forward"][:6], (4, 0, 0, 0, 0, 2))
                self.assertNotIn("reverse", s)
                waiting = [t for t in trace_lines(self.path("e.txt")) if t[7] == "waiting"]
                self.assertEqual(sorted(int(t[2]) for t in waiting), [1, 3])

    def test_ipv6_both_ways(self):
        try:
            target = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
            target.bind(("::1", 0))
        except OSError as e:
            self.skipTest(f"no ::1 here: {e}")
        self.socks.append(target)
        probe = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        probe.bind(("::1", 0))
        lp = probe.getsockname()[1]
        probe.close()
        r = Relay(RELAY, self.work, [f"[::1]:{lp}", f"[::1]:{target.getsockname()[1]}", "--profile",
                                     self.write_profile("z.txt", [5]), "--quiet"])
        self.relays.append(r)
        self.assertTrue(r.started(lp), "the relay did not start")
        caller = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        caller.bind(("::1", 0))
        self.socks.append(caller)
        caller.sendto(b"six", ("::1", lp))
        got = drain(target, 5, 1)
        self.assertEqual([d for d, _ in got], [b"six"])
        target.sendto(b"back", got[0][1])
        back = drain(caller, 5, 1)
        self.assertEqual([(d, src[:2]) for d, src in back], [(b"back", ("::1", lp))])
        s = self.finish(r, sig=signal.SIGTERM, want_status=143)
        self.assertEqual((s["forward"][:6], s["reverse"][:6]), ((1, 0, 0, 0, 0, 0), (1, 0, 0, 0, 0, 0)))

    def test_a_progress_line_on_a_terminal_unless_quiet(self):
        z = self.write_profile("z.txt", [0])
        for quiet in (False, True):
            with self.subTest(quiet=quiet):
                r, said = testmain.on_pty(lambda tty: subprocess.run(
                    [RELAY, f"{HOST}:{free_ports(1)}", f"{HOST}:9", "--profile", z, "--duration", "1"] +
                    (["--quiet"] if quiet else []), stdout=subprocess.PIPE, stderr=tty, timeout=20))
                self.assertEqual((r.returncode, r.stdout), (0, b""))
                if quiet:
                    self.assertEqual(said, b"")
                else:
                    lines = re.findall(rb"\rdelayline-relay: (\d+\.\d) s, forward 0 heard 0 sent, "
                                       rb"reverse 0 heard 0 sent\x1b\[K", said)
                    self.assertGreaterEqual(len(lines), 3, said)
                    self.assertTrue(said.endswith(b"\r\x1b[K"), said)

    def test_usage_and_faults(self):
        z = self.write_profile("z.txt", [0])
        flat = self.path("flat.dist")
        with open(flat, "w") as f:
            f.write("1 1 1\n")
        cases = [
            ([], 2, "delayline-relay: the forward direction needs --profile FILE or netem WORD...\n"),
            (["--profile", z, "netem", "delay", "10ms"], 2,
             "delayline-relay: --profile and netem are both given: choose one\n"),
            (["--profile", z, "--reverse-profile", z, "--reverse-netem", "loss", "1%"], 2,
             "delayline-relay: --reverse-profile and --reverse-netem are both given: choose one\n"),
            (["--profile", z, "--ports", "3"], 2,
             "delayline-relay: --ports 3 from port 65534 needs ports up to 65536, past 65535\n"),
            (["--profile", z, "--offset", "4294967296"], 2,
             "delayline-relay: --offset takes a whole number from -2147483648 to 4294967295, not '4294967296'\n"),
            (["netem", "--rtp"], 2, "delayline-relay: netem needs its words\n"),
            (["--profile", z, "--duration", "0"], 2,
             "delayline-relay: --duration takes a number from 0.001 to 1e9, not '0'\n"),
            (["netem", "delay", "10ms", "5ms", "50%", "distribution", flat], 2,
             f"delayline-relay: delay: every value of {flat} is the same: a constant delay has no correlation "
             "to give\n"),
            (["--profile", self.path("missing.txt")], 1, None),
            (["--profile", z, "--trace", z], 1, f"delayline-relay: trace is the same file as the profile: {z}\n"),
        ]
        for args, status, message in cases:
            with self.subTest(args=args):
                r = subprocess.run([RELAY, f"{HOST}:9", f"{HOST}:65534"] + args, capture_output=True, text=True,
                                   timeout=10)
                self.assertEqual((r.returncode, r.stdout), (status, ""), r.stderr)
                if message is not None:
                    self.assertEqual(r.stderr, message)
                else:
                    self.assertIn(self.path("missing.txt"), r.stderr)
        busy = self.sock()
        port = busy.getsockname()[1]
        r = subprocess.run([RELAY, f"{HOST}:{port}", f"{HOST}:9", "--profile", z], capture_output=True, text=True,
                           timeout=10)
        self.assertEqual((r.returncode, r.stdout, r.stderr),
                         (1, "", f"{HOST}:{port}: cannot listen: Address already in use\n"))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
