#!/usr/bin/env python3
"""A small campaign run with make -j4 (examples/campaign) whose table holds
the figures of each run.

Usage: campaign_test.py BIN_DIR SOURCE_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checklist import check, finish  # noqa: E402


def main():
    bin_dir, source = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    work = tempfile.mkdtemp(prefix="delayline-campaign-")
    try:
        # A 2 x 2 campaign on four jobs.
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
        expected_rows = []
        for p in profiles:
            for offset in ("0", "-1"):
                rtp = os.path.join(work, "check.rtp")
                subprocess.run([os.path.join(bin_dir, "delayline"), p, os.path.join(examples, "speech.g192"), rtp,
                                os.path.join(work, "check-trace.txt"), "1", offset], check=True)
                stats = subprocess.run([os.path.join(bin_dir, "delayline-dump"), "--stats", rtp], capture_output=True,
                                       text=True, check=True).stdout
                values = [line.split(": ", 1)[1] for line in stats.splitlines()]
                expected_rows.append(",".join(["speech", os.path.basename(p)[:-4], offset, "1"] + values))
        check("campaign rows: one per run, the figures of --stats", table[1:] == expected_rows,
              "\n".join(table[1:]) + "\nwanted\n" + "\n".join(expected_rows))
    finally:
        shutil.rmtree(work)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
