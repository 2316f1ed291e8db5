"""An independent, deliberately plain model of a delayline run, written
straight from the rules of the tool: used to check the real executable on
random inputs. Returns (status, stderr, trace bytes, output bytes); the files
are None where the run would not create them."""
import re
import struct

FRAME_DURATION = 20
SYNC = 0x6B21


def to_int32_saturating(text):
    m = re.match(r"[ \t\n\v\f\r]*([+-]?)([0-9]*)", text)
    digits = m.group(2)
    value = int(digits) if digits else 0
    if m.group(1) == "-":
        value = -value
    return max(-2**31, min(2**31 - 1, value))


def parse_profile(data, path):
    entries = []
    pos = 0
    n = len(data)
    space = b" \t\n\v\f\r"
    while True:
        while pos < n and data[pos] in space:
            pos += 1
        if pos == n:
            break
        m = re.compile(rb"[+-]?[0-9]+").match(data, pos)
        if not m:
            return None, "Failed to parse delay and error profile: %s\n" % path
        value = int(m.group(0))
        if not -2**31 <= value < 2**31:
            return None, "Failed to parse delay and error profile: %s\n" % path
        entries.append(value)
        pos = m.end()
    if not entries:
        return None, "Failed to parse delay and error profile - file empty: %s\n" % path
    return entries, ""


def parse_g192(data):
    frames = []
    pos = 0
    while len(data) - pos >= 2:
        (sync,) = struct.unpack_from("<H", data, pos)
        if sync != SYNC:
            return None, "Invalid input bitstream: wrong G192 sync word\n"
        pos += 2
        if len(data) - pos < 2:
            return None, "Premature end of input file: cannot read frame size\n"
        (length,) = struct.unpack_from("<H", data, pos)
        pos += 2
        if length > 10000:
            return None, "Frame is too large: size=%d\n" % length
        if len(data) - pos < 2 * length:
            return None, "Premature end of input file: cannot read frame\n"
        frames.append(data[pos:pos + 2 * length])
        pos += 2 * length
    return frames, ""


def run(profile_bytes, profile_path, input_bytes, n_text, offset_text):
    n = to_int32_saturating(n_text)
    offset = to_int32_saturating(offset_text) if offset_text is not None else 0
    if n not in (1, 2):
        return 255, "Unexpected number of frames per packet: %d\n" % n, None, None
    profile, err = parse_profile(profile_bytes, profile_path)
    if profile is None:
        return 255, err, None, None
    frames, err = parse_g192(input_bytes)
    if frames is None:
        return 255, err, None, None

    trace = ["# frameId;rtpSeqNo;rtpTs;rcvTime;size\n"]
    packets = []
    seq = 0
    frames_in_slot = 0
    index = offset % 2**32
    ts = 0
    for i, words in enumerate(frames):
        n_words = len(words) // 2
        if n_words:
            frames_in_slot += 1
            d = profile[index % len(profile)]
            if d < 0:
                rcv = -1
            else:
                rcv_u = (d + FRAME_DURATION * n * (i // n)) % 2**32
                packets.append((rcv_u, seq % 65536, ts, words))
                rcv = rcv_u
            trace.append("%d;%d;%d;%d;%d\n" % (i, seq % 65536, ts, rcv, n_words // 8))
        if (i + 1) % n == 0:
            if frames_in_slot:
                seq += 1
            index = (index + 1) % 2**32
            frames_in_slot = 0
        ts = (ts + FRAME_DURATION) % 2**32
    packets.sort(key=lambda p: p[0])  # Python's sort is stable
    out = b"".join(struct.pack("<IIH", len(w) // 2 + 14, rcv, 22) + struct.pack(">HI", s, t) +
                   struct.pack("<IHH", 0, SYNC, len(w) // 2) + w for rcv, s, t, w in packets)
    return 0, "", "".join(trace).encode(), out
