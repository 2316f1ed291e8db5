#!/usr/bin/env python3
"""Runs delayline on random inputs and compares status, stderr, trace and
output with the plain model in reference.py. Usage: differential_test.py DELAYLINE [CASES] [SEED]"""
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import reference  # noqa: E402
import testmain  # noqa: E402


def random_profile(rng):
    kind = rng.random()
    if kind < 0.05:
        return rng.choice([b"", b" \n", b"10 20 x", b"1,2", b"- 5", b"2147483648", b"+"])
    entries = [rng.choice([-1, -rng.randrange(1, 2**31), rng.randrange(0, 200), rng.randrange(0, 2**31)])
               if rng.random() < 0.3 else rng.randrange(0, 300) for _ in range(rng.randrange(1, 12))]
    seps = [" ", "\n", "\t", "\r\n", "  "]
    text = "".join(("+" if e >= 0 and rng.random() < 0.1 else "") + str(e) + rng.choice(seps) for e in entries)
    return text.encode()


def random_bitstream(rng):
    frames = []
    for _ in range(rng.randrange(0, 40)):
        n = rng.choice([0, 0, 1, 7, 8, 15, 40, rng.randrange(0, 300)])
        frames.append(struct.pack("<HH", 0x6B21, n) + bytes(rng.randrange(256) for _ in range(2 * n)))
    data = b"".join(frames)
    damage = rng.random()
    if damage < 0.04 and data:
        data = data[:rng.randrange(len(data))]
    elif damage < 0.06:
        data += b"\x21"
    elif damage < 0.08:
        data += struct.pack("<HH", 0x6B21, rng.choice([10001, 65535]))
    elif damage < 0.10:
        data += struct.pack("<HH", 0x6B20, 0)
    return data


DELAYLINE = sys.argv[1]
CASES = int(sys.argv[2]) if len(sys.argv) > 2 else 300
SEED = int(sys.argv[3]) if len(sys.argv) > 3 else 2026


class Differential(testmain.Case):
    prefix = "delayline-differential-"

    def test_random_inputs(self):
        """Each random case is a check of its own: status, stderr, trace and output as the model's."""
        rng = random.Random(SEED)
        profile, inp, out, trace = (os.path.join(self.work, f) for f in ("p.txt", "in.g192", "out.rtp", "trace.txt"))
        for case in range(CASES):
            profile_bytes = random_profile(rng)
            input_bytes = random_bitstream(rng)
            n_text = rng.choice(["1", "2", "2", "1", "2x", " 1", "3", "0", "abc"])
            offset_text = rng.choice([None, "0", "3", "-1", str(rng.randrange(-2**31, 2**31)), "abc",
                                      "99999999999"])
            for path in (out, trace):
                if os.path.exists(path):
                    os.remove(path)
            with open(profile, "wb") as f:
                f.write(profile_bytes)
            with open(inp, "wb") as f:
                f.write(input_bytes)
            args = [DELAYLINE, profile, inp, out, trace, n_text] + ([offset_text] if offset_text is not None else [])
            got = subprocess.run(args, capture_output=True)
            got_trace = open(trace, "rb").read() if os.path.exists(trace) else None
            got_out = open(out, "rb").read() if os.path.exists(out) else None
            want = reference.run(profile_bytes, profile, input_bytes, n_text, offset_text)
            have = (got.returncode, got.stderr.decode(), got_trace, got_out)
            detail = "".join(f"\n  {name}: got {h!r:.300} want {w!r:.300}"
                             for name, h, w in zip(("status", "stderr", "trace", "output"), have, want) if h != w)
            self.check(f"case {case}: {args[5:]} profile={profile_bytes!r:.200} input={len(input_bytes)} bytes",
                       have == want and not got.stdout, detail + (f"\n  stdout: {got.stdout!r:.300}" if got.stdout else ""))


if __name__ == "__main__":
    sys.exit(testmain.run())
