"""Captures built byte by byte, one per link type delayline-capture reads, each
holding the same RTP stream with a duplicate, a reordering and a loss among
other traffic: the fixtures of capture_fixtures_test.py and seeds of the
capture fuzz target (fuzz/make-corpus)."""
import struct

# The stream: payload type 0 (8000 Hz), 20 ms packets (160 timestamp units).
# (sequence number, timestamp, arrival in ns since the capture's time 1000 s)
STREAM = [
    (65534, 4294967136, 1_000_000_000),  # numbers and timestamps wrap after this one
    (65535, 0, 1_030_000_000),           # transit +10 ms
    (1, 320, 1_065_000_000),             # overtakes 0: transit +5 ms
    (0, 160, 1_070_000_000),             # transit +30 ms
    (0, 160, 1_071_000_000),             # a duplicate
    # 2 is lost
    (3, 480, 1_082_000_000),             # transit +2 ms
]
PROFILE = "0\n10\n30\n5\n-1\n2\n"
SUMMARY_TAIL = ("clock rate: 8000 Hz (static payload type 0)\n"
                "packets: 5\nlost: 1\nduplicates: 1\nsilent slots: 0\nreordered: 1\nrestarts: 0\n"
                "packet interval: 20 ms (nFramesPerPacket 1)\n"
                "clock skew: unknown (stream too short)\n"
                "route changes: 0\n"
                "delay min: 0\ndelay median: 5\ndelay p95: 30\ndelay max: 30\n")
SSRC = 0x11223344


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    s = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while s > 0xFFFF:
        s = (s & 0xFFFF) + (s >> 16)
    return ~s & 0xFFFF


def udp(src_port, dst_port, payload):
    return struct.pack("!HHHH", src_port, dst_port, 8 + len(payload), 0) + payload


def ipv4(src, dst, proto, body):
    head = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(body), 7, 0x4000, 64, proto, 0, bytes(src), bytes(dst))
    return head[:10] + struct.pack("!H", checksum(head)) + head[12:] + body


def ipv6(src, dst, body):
    # A destination-options header (8 bytes of padding options) before UDP.
    options = bytes([17, 0, 1, 4, 0, 0, 0, 0])
    return struct.pack("!IHBB16s16s", 6 << 28, len(options) + len(body), 60, 64, bytes(src), bytes(dst)) + options + body


def rtp(seq, ts, pt=0, ssrc=SSRC):
    return struct.pack("!BBHII", 0x80, pt, seq, ts, ssrc) + bytes(160)


V4_SRC, V4_DST = [10, 0, 0, 1], [10, 0, 0, 2]
V6_SRC, V6_DST = [0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [1], [0x20, 0x01, 0x0d, 0xb8] + [0] * 11 + [2]


def packets(v6=False):
    """(time ns, IP packet, captured length or None) of the stream and the
    traffic around it: an RTCP packet, another small RTP stream, a UDP packet
    that is not RTP, a TCP segment and an RTP packet cut short by the
    capture's snap length."""
    ip = (lambda body: ipv6(V6_SRC, V6_DST, body)) if v6 else (lambda body: ipv4(V4_SRC, V4_DST, 17, body))
    out = []
    for seq, ts, t in STREAM:
        out.append((t, ip(udp(40000, 6000, rtp(seq, ts))), None))
    out.append((1_010_000_000, ip(udp(40001, 6001, struct.pack("!BBHI", 0x80, 200, 6, SSRC) + bytes(20))), None))
    out.append((1_011_000_000, ip(udp(40000, 7000, rtp(1, 0, 8, 0x55))), None))
    out.append((1_012_000_000, ip(udp(53, 53, b"\x12\x34not rtp at all")), None))
    if not v6:
        out.append((1_013_000_000, ipv4(V4_SRC, V4_DST, 6, bytes(20) + rtp(9, 9)), None))
    out.append((1_014_000_000, ip(udp(40000, 6000, rtp(7, 7))), 30))
    out.sort(key=lambda p: p[0])
    return out


def ethernet_vlan(packet):
    proto = 0x86DD if packet[0] >> 4 == 6 else 0x0800
    return bytes(6) + bytes([2, 0, 0, 0, 0, 1]) + struct.pack("!HHH", 0x8100, 42, proto) + packet


def sll(packet):
    return struct.pack("!HHH8sH", 0, 1, 6, bytes(8), 0x0800) + packet


def sll2(packet):
    return struct.pack("!HHIHBB8s", 0x0800, 0, 1, 1, 0, 6, bytes(8)) + packet


def null_loopback(packet):
    return struct.pack("<I", 2) + packet  # AF_INET in a little-endian host's order


def pcap(linktype, frames, nano=False):
    magic = 0xA1B23C4D if nano else 0xA1B2C3D4
    data = bytearray(struct.pack("<IHHiIII", magic, 2, 4, 0, 0, 65535, linktype))
    for t, frame, caplen in frames:
        sec, frac = divmod(t, 1_000_000_000)
        frac = frac if nano else frac // 1000
        cap = frame[:caplen] if caplen else frame
        data += struct.pack("<IIII", 1000 + sec - 1, frac, len(cap), len(frame)) + cap
    return bytes(data)


def pcapng_block(kind, body):
    body += b"\0" * (-len(body) % 4)
    return struct.pack("<II", kind, 12 + len(body)) + body + struct.pack("<I", 12 + len(body))


def pcapng(linktypes, frames):
    """pcapng with nanosecond times (if_tsresol 9) on every interface; frame
    (t, bytes, caplen, interface)."""
    data = pcapng_block(0x0A0D0D0A, struct.pack("<IHHq", 0x1A2B3C4D, 1, 0, -1))
    for lt in linktypes:
        data += pcapng_block(1, struct.pack("<HHI", lt, 0, 65535) + struct.pack("<HHB3x", 9, 1, 9) + bytes(4))
    for t, frame, caplen, interface in frames:
        ns = t + 999_000_000_000
        cap = frame[:caplen] if caplen else frame
        data += pcapng_block(6, struct.pack("<IIIII", interface, ns >> 32, ns & 0xFFFFFFFF, len(cap), len(frame)) + cap)
    return data


def fixtures():
    v4, v6 = packets(), packets(v6=True)
    wrap = lambda f: [(t, f(p), c and c + len(f(p)) - len(p)) for t, p, c in v4]
    return {
        "ethernet-vlan.pcap": (pcap(1, wrap(ethernet_vlan)), "10.0.0.1:40000 -> 10.0.0.2:6000"),
        "sll.pcap": (pcap(113, wrap(sll)), "10.0.0.1:40000 -> 10.0.0.2:6000"),
        "sll2.pcap": (pcap(276, wrap(sll2)), "10.0.0.1:40000 -> 10.0.0.2:6000"),
        "null.pcap": (pcap(0, wrap(null_loopback)), "10.0.0.1:40000 -> 10.0.0.2:6000"),
        "raw-ipv6.pcap": (pcap(101, v6), "[2001:db8::1]:40000 -> [2001:db8::2]:6000"),
        "ipv4-nano.pcapng": (pcapng([228], [(t, p, c, 0) for t, p, c in v4]), "10.0.0.1:40000 -> 10.0.0.2:6000"),
    }
