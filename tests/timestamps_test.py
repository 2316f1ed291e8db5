#!/usr/bin/env python3
"""A packet's timestamp is its slot's send time: delayline-dump --stats,
delayline-capture export (read back byte by byte and by tshark) and
delayline-capture profile on runs and captures built here, with frames
without data, talk pauses, restarts, capture times past 2038 and captures
without capture times.

Usage: timestamps_test.py DELAYLINE DELAYLINE_DUMP DELAYLINE_CAPTURE|none"""
import os
import random
import re
import shutil
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402
from capture_fixtures import V4_DST, V4_SRC, ipv4, pcap, pcapng_block, rtp, udp  # noqa: E402

DELAYLINE, DUMP = sys.argv[1], sys.argv[2]  # the executables
CAPTURE = None if sys.argv[3] == "none" else sys.argv[3]
WORK = None  # the running case's folder
FRAME = 20  # ms


# ---- fixtures -------------------------------------------------------------

def g192(lengths):
    """A bitstream of frames with these lengths (0: no data)."""
    data = bytearray()
    for i, n in enumerate(lengths):
        data += struct.pack("<HH", 0x6B21, n) + struct.pack("<%dH" % n, *[(0x0100 + i + w) & 0xFFFF for w in range(n)])
    return bytes(data)


def record(rcv, seq, ts, n_words):
    """One RTP/G.192 record, laid out as delayline writes it."""
    words = struct.pack("<%dH" % n_words, *([0x007F] * n_words))
    return (struct.pack("<IIH", n_words + 14, rcv & 0xFFFFFFFF, 22) + struct.pack(">HII", seq & 0xFFFF, ts & 0xFFFFFFFF, 0)
            + struct.pack("<HH", 0x6B21, n_words) + words)


def path(name):
    return os.path.join(WORK, name)


def write(name, data):
    with open(path(name), "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)
    return path(name)


def read(name):
    with open(path(name), "rb") as f:
        return f.read()


def run(tool, args):
    return subprocess.run([tool] + args, capture_output=True, text=True)


def delayline_run(profile, lengths, n, name):
    """Runs delayline; the RTP/G.192 file's path."""
    p = write(name + ".txt", "".join("%d\n" % e for e in profile))
    g = write(name + ".g192", g192(lengths))
    r = run(DELAYLINE, [p, g, path(name + ".rtp"), path(name + "-trace.txt"), str(n)])
    assert r.returncode == 0, r.stderr
    return path(name + ".rtp")


def stats_of(text):
    return dict(line.split(": ", 1) for line in text.splitlines())


def exported_packets(capture):
    """(RTP timestamp, payload) of each RTP packet of a classic pcap of raw IPv4."""
    with open(capture, "rb") as f:
        data = f.read()
    at, packets = 24, []
    while at < len(data):
        _, _, caplen, _ = struct.unpack_from("<IIII", data, at)
        frame = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        if struct.unpack_from(">H", frame, 22)[0] != 5004:
            continue  # the SIP INVITE
        packets.append((struct.unpack_from(">I", frame, 32)[0], frame[40:]))
    return packets


def have_tshark():
    return shutil.which("tshark") is not None


def tshark_jitters(capture):
    """Mean and max jitter tshark reports for the one stream."""
    out = subprocess.run(["tshark", "-r", capture, "-q", "-z", "rtp,streams"], capture_output=True, text=True).stdout
    line = next((l for l in out.splitlines() if "192.0.2.1" in l), "")
    m = re.search(r"\)\s+\S+\s+\S+\s+\S+\s+(\S+)\s+(\S+)\s+(\S+)", line)
    return (m.group(2), m.group(3)) if m else (None, line)


# ---- constant delay: jitter 0 and one transit ------------------------------

def constant_delay_cases():
    rnd = random.Random(7)
    every_fifth = [0 if i % 5 == 4 else 12 for i in range(100)]
    random_empty = [0 if rnd.random() < 0.3 else 12 for i in range(100)]
    firsts_empty = [0 if i % 2 == 0 else 12 for i in range(100)]
    # (name, lengths, n given to delayline, options of dump and export, expected transit, leading empty frames)
    return [
        ("1 frame per packet, every fifth empty", every_fifth, 1, [], 40, False),
        ("2 frames per packet, every fifth empty", every_fifth, 2, [], 40, None),
        ("1 frame per packet, random empties", random_empty, 1, [], 40, False),
        ("2 frames per packet, random empties", random_empty, 2, [], 40, None),
        ("2 frames per packet, every slot without its first frame", firsts_empty, 2, [], 20, False),
        ("the same with --frames-per-packet 2", firsts_empty, 2, ["--frames-per-packet", "2"], 40, True),
        ("1 frame per packet stated", every_fifth, 1, ["--frames-per-packet", "1"], 40, False),
    ]


def check_constant_delay(t):
    for k, (name, lengths, n, options, transit, leading) in enumerate(constant_delay_cases()):
        rtp_file = delayline_run([40], lengths, n, "c%d" % k)
        r = run(DUMP, ["--stats"] + options + [rtp_file])
        s = stats_of(r.stdout)
        t.check(name + ": --stats", r.returncode == 0 and s.get("jitter") == "0.00" and
                {s.get("transit " + q) for q in ("min", "median", "p95", "max")} == {str(transit)}, r.stdout + r.stderr)
        csv = run(DUMP, ["--stats", "--csv"] + options + [rtp_file]).stdout.splitlines()
        row = dict(zip(csv[0].split(","), csv[1].split(","))) if len(csv) == 2 else {}
        t.check(name + ": --stats --csv", row.get("jitter") == "0.00" and row.get("transit_max") == str(transit), csv)
        if CAPTURE is None:
            continue
        cap = path("c%d.pcap" % k)
        r = run(CAPTURE, ["export", rtp_file, cap] + options)
        t.check(name + ": export", r.returncode == 0 and r.stdout + r.stderr == "", r.stderr)
        packets = exported_packets(cap)
        slots = len(lengths) // n
        # Which slots sent a packet, and whether its first frame had data.
        sent = [k2 for k2 in range(slots) if any(lengths[k2 * n:k2 * n + n])]
        stated = int(options[1]) if options else None
        inferred = stated or (2 if n == 2 and any(all(lengths[k2 * n:k2 * n + n]) for k2 in sent) else 1)
        want = []
        for slot in sent:
            frames = [(slot * n + i, length) for i, length in enumerate(lengths[slot * n:slot * n + n]) if length]
            data = b"".join(struct.pack("<HH", 0x6B21, length) +
                            struct.pack("<%dH" % length, *[(0x0100 + f + w) & 0xFFFF for w in range(length)])
                            for f, length in frames)
            if inferred == n and frames[0][0] != slot * n:
                want.append((FRAME * slot * n * 16, b"\x21\x6b\x00\x00" + data))
            else:
                want.append((FRAME * frames[0][0] * 16, data))
        t.check(name + ": every packet's timestamp and payload", packets == want,
                "%s\n%s" % (packets[:3], want[:3]))
        if leading is not None:
            starts = {p[1][:4] == b"\x21\x6b\x00\x00" for p in packets}
            t.check(name + ": leading empty frame " + ("in every packet" if leading else "in none"), starts == {leading})
        if have_tshark():
            mean, top = tshark_jitters(cap)
            t.check(name + ": tshark jitter 0.000", (mean, top) == ("0.000", "0.000"), "%s %s" % (mean, top))
    if CAPTURE is not None and not have_tshark():
        print("skipped: the tshark checks (tshark is not installed; apt-get install tshark)")


def check_timestamp_wrap(t):
    """Two frames per packet, slots lacking their first frame, timestamps and
    numbers wrapping: 2^32 is no multiple of 20, so only unwrapped timestamps
    give the right slot."""
    k0 = (2**32 - 600) // 40
    data = b""
    for k in range(k0, k0 + 40):
        for f in (2 * k, 2 * k + 1):
            if f == 2 * k and k % 3 == 0:
                continue  # the slot's first frame had no data
            data += record(40 * k + 35, k - k0 + 65530, FRAME * f, 2)
    rtp_file = write("wrap.rtp", data)
    for options in ([], ["--frames-per-packet", "2"]):
        r = run(DUMP, ["--stats"] + options + [rtp_file])
        s = stats_of(r.stdout)
        t.check("wrap %s: jitter 0.00, transit 35" % options, s.get("jitter") == "0.00" and
                s.get("transit min") == "35" and s.get("transit max") == "35", r.stdout + r.stderr)


# ---- profiles back from captures -----------------------------------------

def gen_profile(slots, seed):
    rnd = random.Random(seed)
    entries = []
    for k in range(slots):
        lost = 0 < k < slots - 1 and rnd.random() < 0.12
        entries.append(-1 if lost else 50 + int(rnd.expovariate(1 / 25)))
    return entries


def expected_profile(entries, has_data):
    """The rule, written out: one entry per slot from the first received to
    the last; between two received packets the lost ones first, right after
    the earlier, then the silent slots holding the earlier one's entry."""
    received = [k for k in range(len(entries)) if has_data[k] and entries[k] >= 0]
    out = []
    for a, b in zip(received, received[1:]):
        lost = sum(1 for k in range(a + 1, b) if has_data[k])
        out += [entries[a]] + [-1] * lost + [entries[a]] * (b - a - 1 - lost)
    return out + [entries[received[-1]]]


def check_round_trips(t):
    entries = gen_profile(125, 3)
    smallest = min(e for e in entries if e >= 0)
    every_fifth = [0 if i % 5 == 4 else 20 for i in range(250)]
    for n, slots in ((2, 125), (1, 125)):
        lengths = every_fifth[:n * slots]
        has_data = [any(lengths[k * n:k * n + n]) for k in range(slots)]
        rtp_file = delayline_run(entries, lengths, n, "trip%d" % n)
        want = expected_profile(entries, has_data)
        if n == 2:
            t.check("the demo's shape gives its profile whole", want == entries)
        # Through a pipe, read once and held, the same capture as from the file, read twice.
        piped = subprocess.run([CAPTURE, "export", "/dev/stdin", path("piped.pcap")], input=read(rtp_file), capture_output=True)
        run(CAPTURE, ["export", rtp_file, path("direct.pcap")])
        t.check("export of %d frame(s) per packet through a pipe" % n,
                piped.returncode == 0 and read("piped.pcap") == read("direct.pcap"), piped.stderr)
        for start in ("0", "2147483648", "4000000000"):
            cap = path("trip%d-%s.pcap" % (n, start))
            run(CAPTURE, ["export", rtp_file, cap, "--start", start])
            r = run(CAPTURE, ["profile", cap, path("back.txt"), "--delay", str(smallest)])
            got = [int(x) for x in read("back.txt").split()] if r.returncode == 0 else None
            silent = sum(1 for k in range(slots) if not has_data[k] and k < len(want))
            t.check("round trip, %d frame(s) per packet, --start %s" % (n, start), got == want,
                    "%s\n%s\n%s" % (r.stdout + r.stderr, got, want))
            t.check("round trip, %d frame(s) per packet, --start %s: summary" % (n, start),
                    "silent slots: %d\n" % silent in r.stdout and "restarts: 0\n" in r.stdout and
                    "lost: %d\n" % sum(1 for k in range(len(want)) if want[k] < 0) in r.stdout, r.stdout)


RATE, STEP = 8000, 160  # payload type 0: 8000 Hz, 20 ms packets


def stream_capture(slots, seq_of, lost, ts0=0, arrival=None):
    """A capture (raw IPv4, nanosecond times) of one stream: for each slot in
    `slots` a packet with sequence number seq_of(slot) unless the slot is in
    `lost`, arriving 1 s + slot * 20 ms + a delay of 30 + (slot * 7 mod 11)
    ms (or at arrival(slot))."""
    frames = []
    for slot in slots:
        if slot in lost:
            continue
        t = arrival(slot) if arrival else 1_000_000_000 + slot * 20_000_000 + (30 + slot * 7 % 11) * 1_000_000
        frames.append((t, ipv4(V4_SRC, V4_DST, 17, udp(4000, 5004, rtp(seq_of(slot) & 0xFFFF,
                                                                            (ts0 + slot * STEP) & 0xFFFFFFFF))), None))
    frames.sort(key=lambda f: f[0])
    return pcap(101, frames, nano=True)


def delays(slots):
    return {slot: 30 + slot * 7 % 11 for slot in slots}


def talk_pause_cases():
    """Two talk spurts of ten packets around a 1 s pause (50 slots): the
    numbers run on, the timestamps jump."""
    spurts = list(range(0, 10)) + list(range(60, 70))
    seq = {slot: i for i, slot in enumerate(spurts)}
    d = delays(spurts)
    low = min(d.values())
    cases = []
    for name, lost, ts0, seq0 in (("a loss in each spurt", {4, 65}, 0, 0),
                                  ("a loss on each side of the pause", {9, 60}, 0, 0),
                                  ("the same across the wraps", {9, 60}, 2**32 - 30 * STEP, 65530)):
        entries, prev = [], None
        for slot in range(70):
            if slot in d and slot not in lost:
                entries.append(d[slot] - low)
                prev = d[slot] - low
            else:
                entries.append(None)
        # The rule: lost numbers right after the earlier packet, then the held silence.
        want, received = [], [s for s in spurts if s not in lost]
        for a, b in zip(received, received[1:]):
            n_lost = seq[b] - seq[a] - 1
            want += [d[a] - low] + [-1] * n_lost + [d[a] - low] * (b - a - 1 - n_lost)
        want.append(d[received[-1]] - low)
        data = stream_capture(spurts, lambda s: seq[s] + seq0, lost, ts0)
        cases.append((name, data, want, {"packets": "18", "lost": "2", "silent slots": "50", "restarts": "0"}))
    return cases


def check_talk_pauses(t):
    for name, data, want, summary in talk_pause_cases():
        cap = write("pause.pcap", data)
        r = run(CAPTURE, ["profile", cap, path("pause.txt")])
        got = [int(x) for x in read("pause.txt").split()] if r.returncode == 0 else None
        t.check("talk pause, " + name + ": profile", got == want, "%s\n%s\n%s" % (r.stdout + r.stderr, got, want))
        s = stats_of(r.stdout)
        t.check("talk pause, " + name + ": summary", all(s.get(k) == v for k, v in summary.items()), r.stdout)


# ---- restarts, capture times (a table) ------------------------------------

def spb_capture(packets):
    """pcapng of Simple Packet Blocks, which carry no capture time."""
    data = pcapng_block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    data += pcapng_block(1, struct.pack("<HHI", 101, 0, 65535))
    for packet in packets:
        data += pcapng_block(3, struct.pack("<I", len(packet)) + packet)
    return data


def part(slots, seq_of, ts_of):
    return [(slot, seq_of(slot), ts_of(slot)) for slot in slots]


def capture_of(packets, same_time=False):
    frames = []
    for slot, seq, ts in packets:
        t = 1_000_000_000 + (0 if same_time else slot * 20_000_000 + (30 + slot * 7 % 11) * 1_000_000)
        frames.append((t, ipv4(V4_SRC, V4_DST, 17, udp(4000, 5004, rtp(seq & 0xFFFF, ts & 0xFFFFFFFF))), None))
    return pcap(101, frames, nano=True)


def relative(slots):
    d = delays(slots)
    low = min(d.values())
    return [d[s] - low for s in slots]


def table_cases():
    first, second = range(0, 100), range(100, 400)
    ts = lambda s: s * STEP
    cases = [
        # (name, capture bytes, status, stdout lines wanted, stderr, profile wanted or None)
        ("numbers jump 30000, timestamps one packet",
         capture_of(part(first, lambda s: s, ts) + part(second, lambda s: s + 30000, ts)),
         0, ["restarts: 1", "lost: 0", "packets: 300"], "", relative(second)),
        ("numbers jump 40000 (more than half the range), timestamps one packet",
         capture_of(part(range(0, 200), lambda s: s, ts) + part(range(200, 300), lambda s: s + 40000, ts)),
         0, ["restarts: 1", "lost: 0", "reordered: 0", "packets: 200"], "", relative(range(0, 200))),
        ("timestamps jump an hour, numbers one packet",
         capture_of(part(range(0, 150), lambda s: s, ts) + part(range(150, 200), lambda s: s, lambda s: s * STEP + 180000 * STEP)),
         0, ["restarts: 1", "silent slots: 0", "packets: 150"], "", relative(range(0, 150))),
        ("two restarts, the middle part longest",
         capture_of(part(range(0, 50), lambda s: s, ts) + part(range(50, 250), lambda s: s + 9000, ts) +
                    part(range(250, 300), lambda s: s + 20000, ts)),
         0, ["restarts: 2", "packets: 200"], "", relative(range(50, 250))),
        ("every packet at one capture time", capture_of(part(range(0, 60), lambda s: s, ts), same_time=True),
         1, [], "{cap}: the packets of the stream carry no capture times\n", None),
        ("pcapng of Simple Packet Blocks",
         spb_capture([ipv4(V4_SRC, V4_DST, 17, udp(4000, 5004, rtp(s, s * STEP))) for s in range(60)]),
         1, [], "{cap}: the packets of the stream carry no capture times\n", None),
    ]
    return cases


def check_table(t):
    for k, (name, data, status, lines, err, want) in enumerate(table_cases()):
        folder = os.path.join(WORK, "t%d" % k)
        os.mkdir(folder)
        cap = os.path.join(folder, "in.pcap")
        with open(cap, "wb") as f:
            f.write(data)
        out = os.path.join(folder, "out.txt")
        r = run(CAPTURE, ["profile", cap, out])
        t.check(name + ": status", r.returncode == status, r.stdout + r.stderr)
        t.check(name + ": stderr", r.stderr == err.format(cap=cap), repr(r.stderr))
        t.check(name + ": summary", all(line in r.stdout.splitlines() for line in lines) and
                (status == 0 or r.stdout == ""), r.stdout)
        got = [int(x) for x in open(out).read().split()] if os.path.exists(out) else None
        t.check(name + ": profile", got == want, "%s\n%s" % (got, want))
        t.check(name + ": no temporary file", sorted(os.listdir(folder)) == (["in.pcap", "out.txt"] if want else ["in.pcap"]),
                os.listdir(folder))
        with open(cap, "rb") as f:
            t.check(name + ": input unchanged", f.read() == data)


class Timestamps(testmain.Case):
    prefix = "delayline-timestamps-"

    def setUp(self):
        global WORK
        super().setUp()
        WORK = self.work

    def need_capture(self):
        if CAPTURE is None:
            self.skipTest("the capture checks (delayline-capture was not built: libpcap not found)")

    def test_constant_delay(self):
        check_constant_delay(self)

    def test_timestamp_wrap(self):
        check_timestamp_wrap(self)

    def test_round_trips(self):
        self.need_capture()
        check_round_trips(self)

    def test_talk_pauses(self):
        self.need_capture()
        check_talk_pauses(self)

    def test_table(self):
        self.need_capture()
        check_table(self)


if __name__ == "__main__":
    sys.exit(testmain.run())
