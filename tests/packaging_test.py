#!/usr/bin/env python3
"""The tools as users install them: `cmake --install` into a temporary
prefix, each installed tool run from there, each manual page rendered without
warnings and listing exactly the options of the tool's --help; and a small
campaign run with make -j4 whose tables hold the figures and the playout
strategies of each run.

Usage: packaging_test.py BUILD_DIR SOURCE_DIR TOOL..."""
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklist import check, finish  # noqa: E402


def section(roff, name):
    """The roff source of section NAME, up to the next .SH."""
    m = re.search(r"^\.SH " + name + r"\n(.*?)(?=^\.SH |\Z)", roff, re.S | re.M)
    return m.group(1) if m else ""


def help_text(tool_path):
    """What the tool prints for help: --help on standard output; delayline,
    whose command line takes no option, its usage text."""
    if os.path.basename(tool_path) == "delayline":
        return subprocess.run([tool_path], capture_output=True, text=True).stderr
    r = subprocess.run([tool_path, "--help"], capture_output=True, text=True)
    return r.stdout if r.returncode == 0 else ""


def documented(tool, roff):
    """The options (or, for delayline, the arguments) the page lists."""
    if tool == "delayline":
        return set(re.findall(r"^\.TP\n\.I (\w+)", section(roff, "ARGUMENTS"), re.M))
    return set(o.replace("\\-", "-") for o in re.findall(r"\\-\\-[a-z](?:[a-z]|\\-)*", section(roff, "OPTIONS")))


def offered(tool, text):
    if tool == "delayline":
        first = text.splitlines()[0]
        return set(re.findall(r"\w+", first.split(" ", 2)[2]))
    return set(re.findall(r"--[a-z][a-z-]*", text))


def main():
    build, source, tools = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    work = tempfile.mkdtemp(prefix="delayline-install-")
    try:
        prefix = os.path.join(work, "prefix")
        r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], capture_output=True, text=True)
        check("cmake --install", r.returncode == 0, r.stdout + r.stderr)
        have_man = shutil.which("man") is not None
        if not have_man:
            print("skipped: rendering the manual pages (man is not installed; apt-get install man-db)")
        for tool in tools:
            installed = os.path.join(prefix, "bin", tool)
            page = os.path.join(prefix, "share", "man", "man1", tool + ".1")
            check(f"{tool} installed", os.access(installed, os.X_OK) and os.path.isfile(page), installed)
            if tool == "delayline":
                r = subprocess.run([installed], capture_output=True, text=True)
                check("delayline runs from the prefix", r.returncode == 255 and
                      r.stderr.startswith(f"Usage: {installed} profile input output trace nFramesPerPacket"), r.stderr)
            else:
                r = subprocess.run([installed, "--version"], capture_output=True, text=True)
                check(f"{tool} --version", r.returncode == 0 and re.fullmatch(re.escape(tool) + r" \d+\.\d+\.\d+\n",
                                                                              r.stdout), r.stdout + r.stderr)
            if not os.path.isfile(page):
                continue
            if have_man:
                r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                   env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
                check(f"{tool}.1 renders without warnings", r.returncode == 0 and r.stderr == "", r.stderr)
            with open(page) as f:
                roff = f.read()
            for name in ("SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"):
                check(f"{tool}.1 has {name}", section(roff, name).strip() != "")
            want, have = offered(tool, help_text(installed)), documented(tool, roff)
            check(f"{tool}.1 lists what --help lists", want and want == have,
                  f"--help: {sorted(want)}\npage: {sorted(have)}")

        # A 2 x 2 campaign on four jobs.
        bin_dir = os.path.join(prefix, "bin")
        out = os.path.join(work, "campaign")
        examples = os.path.join(source, "examples")
        profiles = [os.path.join(examples, p) for p in ("profile-jitter.txt", "profile-bursty.txt")]
        r = subprocess.run(["make", "-s", "-j4", "-C", os.path.join(examples, "campaign"), f"BIN={bin_dir}",
                            f"OUT={out}", f"BITSTREAMS={os.path.join(examples, 'speech.g192')}",
                            "PROFILES=" + " ".join(profiles), "OFFSETS=0 -1", "N=1"], capture_output=True, text=True)
        check("campaign runs", r.returncode == 0, r.stdout + r.stderr)
        table = open(os.path.join(out, "table.csv")).read().splitlines() if r.returncode == 0 else []
        check("campaign header", table[:1] == [
            "bitstream,profile,offset,frames_per_packet,records,packets,sequence,expected,lost,out_of_order,jitter,"
            "transit_min,transit_median,transit_p95,transit_max"], table[:1])
        expected_rows, expected_playout = [], []
        for p in profiles:
            for offset in ("0", "-1"):
                rtp = os.path.join(work, "check.rtp")
                subprocess.run([os.path.join(bin_dir, "delayline"), p, os.path.join(examples, "speech.g192"), rtp,
                                os.path.join(work, "check-trace.txt"), "1", offset], check=True)
                stats = subprocess.run([os.path.join(bin_dir, "delayline-dump"), "--stats", rtp], capture_output=True,
                                       text=True, check=True).stdout
                values = [line.split(": ", 1)[1] for line in stats.splitlines()]
                run_columns = ["speech", os.path.basename(p)[:-4], offset, "1"]
                expected_rows.append(",".join(run_columns + values))
                playout = subprocess.run([os.path.join(bin_dir, "delayline-playout"),
                                          os.path.join(work, "check-trace.txt"), "--csv"], capture_output=True,
                                         text=True, check=True).stdout
                expected_playout += [",".join(run_columns) + "," + row for row in playout.splitlines()[1:]]
        check("campaign rows: one per run, the figures of --stats", table[1:] == expected_rows,
              "\n".join(table[1:]) + "\nwanted\n" + "\n".join(expected_rows))
        playout_path = os.path.join(out, "playout.csv")
        playout = open(playout_path).read().splitlines() if os.path.exists(playout_path) else []
        check("campaign playout table: header, then the rows of delayline-playout --csv for each run",
              playout[:1] == ["bitstream,profile,offset,frames_per_packet,strategy,frames,lost,late,missing_share,"
                              "mean_delay,p95_delay,adjustments"] and playout[1:] == expected_playout
              and len(expected_playout) == 4 * len(expected_rows),
              "\n".join(playout) + "\nwanted\n" + "\n".join(expected_playout))
    finally:
        shutil.rmtree(work)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
