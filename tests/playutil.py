"""What the delayline-play tests share: the packets of a run read from its
RTP/G.192 file, the UDP payloads of a classic pcap capture, receivers with
kernel arrival times (SO_TIMESTAMPNS), and pacing errors."""
import math
import selectors
import socket
import struct
import time

SO_TIMESTAMPNS = getattr(socket, "SO_TIMESTAMPNS", 35)


def run_packets(path):
    """The packets of an RTP/G.192 file in file order, as a receiver gets
    them: (rcvTime, seq, slot send time, payload). A packet is the records
    that follow each other with one sequence number and one receive time; a
    slot holds 2 frames when some packet has two records, else 1; a packet
    whose first record is not its slot's first frame (its timestamp / 20 not
    a multiple of the frames per slot) is timed by the slot's first frame and
    its payload starts with an empty frame standing for it."""
    data = open(path, "rb").read()
    packets = []
    at = 0
    while at + 24 <= len(data):
        rcv = struct.unpack_from("<I", data, at + 4)[0]
        seq, ts = struct.unpack_from(">HI", data, at + 10)
        words = struct.unpack_from("<H", data, at + 22)[0]
        frame = data[at + 20:at + 24 + 2 * words]
        if packets and packets[-1][0] == rcv and packets[-1][1] == seq:
            packets[-1][3].append(frame)
        else:
            packets.append((rcv, seq, ts, [frame]))
        at += 24 + 2 * words
    n = 2 if any(len(p[3]) == 2 for p in packets) else 1
    out = []
    for rcv, seq, ts, frames in packets:
        position = (ts // 20) % n
        empty = b"\x21\x6b\x00\x00" if position else b""
        out.append((rcv, seq, (ts - 20 * position) % 2**32, empty + b"".join(frames)))
    return out


def pcap_udp_payloads(path, port):
    """The UDP payloads to `port` in a classic pcap capture of link type RAW
    or Ethernet, in capture order, each with its capture time in ns."""
    data = open(path, "rb").read()
    magic, = struct.unpack_from("<I", data, 0)
    assert magic in (0xA1B2C3D4, 0xA1B23C4D), hex(magic)
    nano = magic == 0xA1B23C4D
    link, = struct.unpack_from("<I", data, 20)
    at, out = 24, []
    while at + 16 <= len(data):
        sec, frac, caplen, _ = struct.unpack_from("<IIII", data, at)
        pkt = data[at + 16:at + 16 + caplen]
        at += 16 + caplen
        if link == 1:
            pkt = pkt[14:]
        ihl = (pkt[0] & 0x0F) * 4
        if pkt[0] >> 4 != 4 or pkt[9] != 17:
            continue
        udp = pkt[ihl:]
        dport, length = struct.unpack_from(">HH", udp, 2)
        if dport == port:
            out.append((sec * 10**9 + frac * (1 if nano else 1000), udp[8:length]))
    return out


def bind_consecutive(family, host, count, step=2, attempts=50):
    """`count` UDP sockets on `host` at ports P, P + step, ...: P from the
    system, each port taken by binding it (a taken one starts over)."""
    for _ in range(attempts):
        first = socket.socket(family, socket.SOCK_DGRAM)
        first.bind((host, 0))
        base = first.getsockname()[1]
        socks = [first]
        if base + step * (count - 1) > 65535:
            first.close()
            continue
        try:
            for k in range(1, count):
                s = socket.socket(family, socket.SOCK_DGRAM)
                socks.append(s)
                s.bind((host, base + step * k))
            return base, socks
        except OSError:
            for s in socks:
                s.close()
    raise RuntimeError(f"no {count} free ports {step} apart")


class Receiver:
    """Datagrams received on `socks`, each (socket index, kernel arrival ns,
    bytes), until `expected` have come or `seconds` have passed."""

    def __init__(self, socks):
        self.socks = socks
        self.got = []
        for s in socks:
            s.setsockopt(socket.SOL_SOCKET, SO_TIMESTAMPNS, 1)
            try:
                s.setsockopt(socket.SOL_SOCKET, getattr(socket, "SO_RCVBUFFORCE", 33), 4 << 20)
            except OSError:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
            s.setblocking(False)

    def receive(self, expected, seconds, quiet_after=None):
        """Receives until `expected` datagrams, `seconds`, or (with
        `quiet_after`) that many seconds without one after the first."""
        sel = selectors.DefaultSelector()
        for k, s in enumerate(self.socks):
            sel.register(s, selectors.EVENT_READ, k)
        end = time.monotonic() + seconds
        last = None
        while len(self.got) < expected and time.monotonic() < end:
            if quiet_after is not None and last is not None and time.monotonic() - last > quiet_after:
                break
            for key, _ in sel.select(timeout=0.05):
                s = key.fileobj
                for _ in range(1000):
                    try:
                        data, anc, _, _ = s.recvmsg(70000, socket.CMSG_SPACE(16))
                    except BlockingIOError:
                        break
                    ns = None
                    for level, kind, value in anc:
                        if level == socket.SOL_SOCKET and kind == SO_TIMESTAMPNS:
                            sec, nsec = struct.unpack("qq", value[:16])
                            ns = sec * 10**9 + nsec
                    self.got.append((key.data, ns, data))
                    last = time.monotonic()
        sel.close()
        return self.got

    def close(self):
        for s in self.socks:
            s.close()


def quantile(values, fraction):
    """Nearest-rank quantile."""
    ordered = sorted(values)
    rank = max(1, math.ceil(fraction * len(ordered)))
    return ordered[min(rank, len(ordered)) - 1]


def pacing_errors_ms(arrivals_ns, schedule_ms):
    """Each packet's arrival minus its schedule (ms), less the smallest such
    difference over the whole run: the sender never sends before a deadline,
    so the packet that came soonest after its own is the one that shows
    where the schedule's zero lies (a first packet sent late does not shift
    all the others)."""
    offsets = [a / 1e6 - s for a, s in zip(arrivals_ns, schedule_ms)]
    zero = min(offsets)
    return [o - zero for o in offsets]
