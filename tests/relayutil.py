"""What the delayline-relay tests share: a relay started in a private folder
and stopped by its PID whatever happens, its trace and summary read back,
and callers and targets on loopback with ports from the system."""
import os
import re
import signal
import socket
import subprocess
import time

SUMMARY_LINE = re.compile(r"(forward|reverse): (\d+) datagrams, (\d+) lost by the profile, (\d+) dropped by the "
                          r"queue, (\d+) from strangers, (\d+) refused by the target, (\d+) left waiting\n"
                          r"lateness: (?:median (\d+\.\d{3}) ms, p99 (\d+\.\d{3}) ms, max (\d+\.\d{3}) ms|"
                          r"none \(no datagram sent\))\n")
TRACE_HEADER = "# direction;port;slot;entry;size;arrival_ns;deadline_ns;sent_ns\n"


def free_ports(count, host="127.0.0.1", attempts=100):
    """`count` consecutive UDP ports free on `host` just now (the relay binds
    them itself: a port taken meanwhile fails its start, and the test says so)."""
    for _ in range(attempts):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((host, 0))
        base = s.getsockname()[1]
        socks = [s]
        try:
            if base + count - 1 > 65535:
                continue
            for k in range(1, count):
                t = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
                socks.append(t)
                t.bind((host, base + k))
            return base
        except OSError:
            continue
        finally:
            for t in socks:
                t.close()
    raise RuntimeError(f"no {count} consecutive free ports")


def bound_ports():
    """The local UDP ports bound on the machine now, from /proc/net/udp."""
    ports = set()
    for name in ("/proc/net/udp", "/proc/net/udp6"):
        try:
            with open(name) as f:
                next(f)
                for line in f:
                    ports.add(int(line.split()[1].rsplit(":", 1)[1], 16))
        except OSError:
            pass
    return ports


class Relay:
    """delayline-relay run with `args` (its operands first), its output in
    files of `work`; started() waits until it listens on `port`."""

    def __init__(self, binary, work, args, name="relay"):
        self.out_path = os.path.join(work, name + ".out")
        self.err_path = os.path.join(work, name + ".err")
        with open(self.out_path, "w") as out, open(self.err_path, "w") as err:
            self.process = subprocess.Popen([os.path.abspath(binary)] + args, stdout=out, stderr=err,
                                            stdin=subprocess.DEVNULL, cwd=work)

    def started(self, port, seconds=10):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.process.poll() is not None:
                return False
            if port in bound_ports():
                return True
            time.sleep(0.01)
        return False

    def signal(self, number):
        if self.process.poll() is None:
            self.process.send_signal(number)

    def wait(self, seconds=20):
        """Its status, output and errors; killed by its PID past `seconds`."""
        try:
            status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            status = None
        with open(self.out_path) as f:
            out = f.read()
        with open(self.err_path) as f:
            err = f.read()
        return status, out, err

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()


def summary(text):
    """The summary's directions: {name: (P, L, O, S, R, W, median, p99, max)}."""
    found = {}
    at = 0
    while at < len(text):
        m = SUMMARY_LINE.match(text, at)
        if not m:
            return None
        found[m.group(1)] = tuple(int(m.group(k)) for k in range(2, 8)) + tuple(
            None if m.group(k) is None else float(m.group(k)) for k in range(8, 11))
        at = m.end()
    return found


def trace_lines(path):
    """The trace's lines after its header, as lists of fields; None when the
    header is not the relay's."""
    with open(path) as f:
        text = f.read()
    if not text.startswith(TRACE_HEADER):
        return None
    return [line.split(";") for line in text[len(TRACE_HEADER):].splitlines()]


def udp(host="127.0.0.1", port=0, timeout=None):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((host, port))
    if timeout is not None:
        s.settimeout(timeout)
    return s


def drain(sock, seconds, expected=None):
    """(payload, source) received on `sock` until `expected` came or
    `seconds` passed."""
    got = []
    end = time.monotonic() + seconds
    while (expected is None or len(got) < expected) and time.monotonic() < end:
        sock.settimeout(max(0.001, min(0.05, end - time.monotonic())))
        try:
            got.append(sock.recvfrom(70000))
        except socket.timeout:
            pass
    return got


def rtp(seq, payload=b"", ssrc=0x1234, ts=0, second=96):
    return bytes([0x80, second]) + seq.to_bytes(2, "big") + ts.to_bytes(4, "big") + ssrc.to_bytes(4, "big") + payload


SIGNAL_STATUS = {signal.SIGINT: 130, signal.SIGTERM: 143}
