#!/usr/bin/env python3
"""A small campaign run with make -j4 (examples/campaign) whose tables hold
the figures of each run and its playout strategies, and whose curves.svg
draws every run.

Usage: campaign_test.py BIN_DIR SOURCE_DIR"""
import os
import subprocess
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402

BIN_DIR, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])


class Campaign(testmain.Case):
    prefix = "delayline-campaign-"

    def setUp(self):
        super().setUp()
        self.examples = os.path.join(SOURCE, "examples")
        self.profiles = [os.path.join(self.examples, p) for p in ("profile-jitter.txt", "profile-bursty.txt")]

    def test_tables_and_curves(self):
        """A 2 x 2 campaign on four jobs."""
        bin_dir, work, examples, profiles = BIN_DIR, self.work, self.examples, self.profiles
        out = os.path.join(work, "campaign")
        r = subprocess.run(["make", "-s", "-j4", "-C", os.path.join(examples, "campaign"), f"BIN={bin_dir}",
                            f"OUT={out}", f"BITSTREAMS={os.path.join(examples, 'speech.g192')}",
                            "PROFILES=" + " ".join(profiles), "OFFSETS=0 -1", "N=1"], capture_output=True, text=True)
        self.check("campaign runs", r.returncode == 0, r.stdout + r.stderr)
        table = open(os.path.join(out, "table.csv")).read().splitlines() if r.returncode == 0 else []
        self.check("campaign header", table[:1] == [
            "bitstream,profile,offset,frames_per_packet,records,packets,sequence,expected,lost,out_of_order,jitter,"
            "transit_min,transit_median,transit_p95,transit_max,jitter_mean,jitter_max"], table[:1])
        expected_rows, expected_playout = [], []
        for p in profiles:
            for offset in ("0", "-1"):
                rtp = os.path.join(work, "check.rtp")
                subprocess.run([os.path.join(bin_dir, "delayline"), p, os.path.join(examples, "speech.g192"), rtp,
                                os.path.join(work, "check-trace.txt"), "1", offset], check=True)
                stats = subprocess.run([os.path.join(bin_dir, "delayline-dump"), "--stats", rtp], capture_output=True,
                                       text=True, check=True).stdout
                fields = dict(line.split(": ", 1) for line in stats.splitlines())
                # The CSV keeps the older columns in place: the jitter's mean and max come last.
                values = [v for k, v in fields.items() if k not in ("jitter mean", "jitter max")]
                values += [fields["jitter mean"], fields["jitter max"]]
                run_columns = ["speech", os.path.basename(p)[:-4], offset, "1"]
                expected_rows.append(",".join(run_columns + values))
                playout = subprocess.run([os.path.join(bin_dir, "delayline-playout"),
                                          os.path.join(work, "check-trace.txt"), "--csv"], capture_output=True,
                                         text=True, check=True).stdout
                expected_playout += [",".join(run_columns) + "," + row for row in playout.splitlines()[1:]]
        self.check("campaign rows: one per run, the figures of --stats", table[1:] == expected_rows,
              "\n".join(table[1:]) + "\nwanted\n" + "\n".join(expected_rows))
        playout_path = os.path.join(out, "playout.csv")
        playout = open(playout_path).read().splitlines() if os.path.exists(playout_path) else []
        self.check("campaign playout table: header, then the rows of delayline-playout --csv for each run",
              playout[:1] == ["bitstream,profile,offset,frames_per_packet,strategy,frames,lost,late,missing_share,"
                              "mean_delay,p95_delay,adjustments,mouth_to_ear,r_factor,mos"] and playout[1:] == expected_playout
              and len(expected_playout) == 4 * len(expected_rows),
              "\n".join(playout) + "\nwanted\n" + "\n".join(expected_playout))
        # Beside the table, every run's late-loss curve in one picture, labelled by its names.
        curves = os.path.join(out, "curves.svg")
        root = ET.parse(curves).getroot() if os.path.exists(curves) else None
        svg = "{http://www.w3.org/2000/svg}"
        drawn = [e for e in root.iter(svg + "polyline") if e.get("class") == "curve"] if root else []
        entries = [t.text.split(" \u2014 ")[0] for g in root.iter(svg + "g") if g.get("class") == "legend"
                   for t in g.iter(svg + "text")] if root else []
        self.check("campaign curves.svg: a curve per run, labelled", len(drawn) == 4 and entries == [
            f"speech {p} {o}" for p in ("profile-jitter", "profile-bursty") for o in ("0", "-1")], entries)

    def test_more_runs_than_curves(self):
        """A campaign of more runs than CURVES draws no picture."""
        bin_dir, work, examples, profiles = BIN_DIR, self.work, self.examples, self.profiles
        more = os.path.join(work, "more")
        r = subprocess.run(["make", "-s", "-j4", "-C", os.path.join(examples, "campaign"), f"BIN={bin_dir}",
                            f"OUT={more}", f"BITSTREAMS={os.path.join(examples, 'speech.g192')}",
                            "PROFILES=" + " ".join(profiles), "OFFSETS=0 -1", "CURVES=3"], capture_output=True, text=True)
        self.check("campaign of more than CURVES runs: the table, no picture", r.returncode == 0 and
              os.path.exists(os.path.join(more, "table.csv")) and not os.path.exists(os.path.join(more, "curves.svg")),
              r.stdout + r.stderr)



if __name__ == "__main__":
    sys.exit(testmain.run())
