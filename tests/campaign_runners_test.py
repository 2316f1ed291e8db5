#!/usr/bin/env python3
"""The campaign under its other runners, each compared with make's, file by
file and byte by byte: a table, and every run's output, trace and row.

  local: make's list of runs and its table of 5000 runs (too many for one
         command line); Snakemake on this machine (snakemake --cores), and a
         failing run, which fails the workflow with delayline's message in
         its log and leaves no table.
  slurm: a one-node Slurm cluster started here (munged, slurmctld, slurmd, all
         under a private temporary folder, on ports the system found free),
         the campaign as one job array (slurm-array) and under Snakemake's
         cluster mode, and an array whose run fails; every daemon is stopped by
         its PID however the test ends.

Exits with 77 (a skip) and its reason where Slurm is missing; skips the
Snakemake cases with their reason where Snakemake is missing. The local mode
also gives slurm-array a Slurm that does not answer.
Usage: campaign_runners_test.py local|slurm BIN_DIR SOURCE_DIR"""
import filecmp
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402

MODE, BIN_DIR, SOURCE = sys.argv[1], os.path.abspath(sys.argv[2]), os.path.abspath(sys.argv[3])
# Snakemake's cluster mode looks at its jobs every 10 s, every second where CI is "true".
SNAKEMAKE_ENV = dict(os.environ, CI="true")


def campaign_vars(examples, out):
    """A small campaign, 2 profiles by 3 offsets (one negative), 1 frame a packet."""
    return {"BITSTREAMS": os.path.join(examples, "speech.g192"),
            "PROFILES": " ".join(os.path.join(examples, p) for p in ("profile-jitter.txt", "profile-bursty.txt")),
            "OFFSETS": "0 7 -1", "N": "1", "OUT": out}


def same_tree(t, name, reference, other):
    """Every file of make's campaign is in OTHER with the same bytes, and OTHER has no other file
    besides its log folder."""
    want = sorted(os.listdir(reference))
    have = sorted(f for f in os.listdir(other) if f != "log") if os.path.isdir(other) else []
    t.check(f"{name}: the files of make's campaign", want == have, f"make: {want}\n{name}: {have}")
    differ = [f for f in want if f in have and not filecmp.cmp(os.path.join(reference, f), os.path.join(other, f),
                                                               shallow=False)]
    t.check(f"{name}: the same bytes as make's", not differ, " ".join(differ))


def make_reference(t, campaign, bin_dir, examples, out):
    variables = campaign_vars(examples, out)
    r = subprocess.run(["make", "-s", "-j4", "-C", campaign, f"BIN={bin_dir}"] +
                       [f"{k}={v}" for k, v in variables.items()], capture_output=True, text=True)
    t.check("make runs the campaign", r.returncode == 0, r.stdout + r.stderr)
    rows = open(os.path.join(out, "table.csv")).read().splitlines() if r.returncode == 0 else []
    t.check("make's table: a header and a row per run", len(rows) == 7, "\n".join(rows))


def snakemake_command(campaign, bin_dir, variables, *options):
    return (["snakemake", "--snakefile", os.path.join(campaign, "Snakefile"), "--quiet", *options, "--config",
             f"BIN={bin_dir}"] + [f"{k}={v}" for k, v in variables.items()])


def bad_profile(work):
    """A profile delayline refuses, with the message it gives."""
    path = os.path.join(work, "profile-bad.txt")
    with open(path, "w") as f:
        f.write("20\nforty\n")
    return path


def many_runs(t, campaign, work):
    """make gathers the table of a campaign too large for one command line (each run already made)."""
    many = os.path.join(work, "many")
    os.mkdir(many)
    inputs = [os.path.join(many, name) for name in ("s.g192", "p.txt")]
    for path in inputs:
        open(path, "w").close()
    variables = [f"BITSTREAMS={inputs[0]}", f"PROFILES={inputs[1]}", "OFFSETS=" + " ".join(map(str, range(5000))),
                 f"OUT={many}/out"]
    r = subprocess.run(["make", "-s", "-f", os.path.join(campaign, "Makefile"), "runs"] + variables, cwd=many,
                       capture_output=True, text=True)
    runs = r.stdout.splitlines()
    t.check("make runs: one target a line", runs == [f"{many}/out/s__p__{o}.csv" for o in range(5000)],
            r.stdout[:300] + r.stderr)
    os.mkdir(os.path.join(many, "out"))
    for i, run in enumerate(runs):
        with open(run, "w") as f:
            f.write(f"header\nrow {i}\n")
        with open(run[:-len(".csv")] + ".playout.csv", "w") as f:
            f.write(f"playout header\nplayout {i} a\nplayout {i} b\n")
    r = subprocess.run(["make", "-s", "-f", os.path.join(campaign, "Makefile")] + variables, cwd=many,
                       capture_output=True, text=True)
    table = os.path.join(many, "out", "table.csv")
    rows = open(table).read() if os.path.isfile(table) else ""
    t.check("make gathers the table of 5000 runs", r.returncode == 0 and
            rows == "header\n" + "".join(f"row {i}\n" for i in range(5000)), r.stderr + rows[:300])
    table = os.path.join(many, "out", "playout.csv")
    rows = open(table).read() if os.path.isfile(table) else ""
    t.check("and the playout table", rows == "playout header\n" + "".join(f"playout {i} a\nplayout {i} b\n"
                                                                        for i in range(5000)), rows[:300])
    t.check("and leaves no file of its own beside them", sorted(os.listdir(os.path.join(many, "out")))[-3:] ==
            ["s__p__999.csv", "s__p__999.playout.csv", "table.csv"])


def run_local(t, campaign, bin_dir, examples, work):
    if shutil.which("snakemake") is None:
        t.skipTest("the campaign under Snakemake (Snakemake is not installed; apt-get install snakemake)")
    make_reference(t, campaign, bin_dir, examples, os.path.join(work, "make"))

    # From a folder of its own, as Snakemake keeps its state in the one it runs in.
    snake = os.path.join(work, "snake")
    os.mkdir(snake)
    variables = campaign_vars(examples, os.path.join(snake, "out"))
    r = subprocess.run(snakemake_command(campaign, bin_dir, variables, "--cores", "4"), cwd=snake,
                       capture_output=True, text=True, env=SNAKEMAKE_ENV)
    t.check("snakemake --cores 4 runs the campaign", r.returncode == 0, r.stdout + r.stderr)
    same_tree(t, "snakemake", os.path.join(work, "make"), variables["OUT"])

    # The Makefile's defaults stand where --config gives nothing: the sample campaign, run from its folder's
    # copy, so that the source tree is left alone.
    copy = os.path.join(work, "defaults", "examples", "campaign")
    shutil.copytree(examples, os.path.dirname(copy), ignore=shutil.ignore_patterns("out", ".snakemake"))
    r = subprocess.run(["snakemake", "--cores", "2", "--quiet", "--config", f"BIN={bin_dir}"], cwd=copy,
                       capture_output=True, text=True, env=SNAKEMAKE_ENV)
    t.check("snakemake with the Makefile's defaults", r.returncode == 0, r.stdout + r.stderr)
    r2 = subprocess.run(["make", "-s", "-C", copy, f"BIN={bin_dir}", "OUT=make-out"], capture_output=True, text=True)
    t.check("make with its defaults", r2.returncode == 0, r2.stdout + r2.stderr)
    if r.returncode == 0 and r2.returncode == 0:
        same_tree(t, "snakemake with the defaults", os.path.join(copy, "make-out"), os.path.join(copy, "out"))

    # A run that fails: the workflow fails, the run's log holds delayline's message, no table.
    failing = os.path.join(work, "failing")
    os.mkdir(failing)
    profile = bad_profile(work)
    variables = dict(campaign_vars(examples, os.path.join(failing, "out")), PROFILES=profile, OFFSETS="0")
    r = subprocess.run(snakemake_command(campaign, bin_dir, variables, "--cores", "2"), cwd=failing,
                       capture_output=True, text=True, env=SNAKEMAKE_ENV)
    t.check("a failing run fails the workflow", r.returncode != 0, r.stdout + r.stderr)
    log = os.path.join(failing, "out", "log", "speech__profile-bad__0.log")
    text = open(log).read() if os.path.isfile(log) else ""
    t.check("the run's log holds delayline's message", f"Failed to parse delay and error profile: {profile}" in text,
            text)
    t.check("no table after a failed run", not os.path.exists(os.path.join(failing, "out", "table.csv")))
    t.check("no row of the failed run", not os.path.exists(os.path.join(failing, "out", "speech__profile-bad__0.csv")))


def free_port():
    """A TCP port on 127.0.0.1 that nothing holds now (the system's choice)."""
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, condition, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(0.1)
    print(f"timed out after {seconds} s waiting for {what}")
    return False


class Cluster:
    """A one-node Slurm cluster with its own munged, everything under FOLDER."""

    def __init__(self, folder):
        self.folder = folder
        self.daemons = []  # (name, Popen), in starting order
        self.host = socket.gethostname().split(".")[0]
        self.conf = os.path.join(folder, "slurm.conf")
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        for name in ("SBATCH_PARTITION", "SLURM_JOB_ID", "SLURM_ARRAY_TASK_ID"):
            self.env.pop(name, None)

    def log(self, name):
        """The end of a daemon's log and of what it printed."""
        text = ""
        for path in (os.path.join(self.folder, name + ".log"), os.path.join(self.folder, name + ".out")):
            if os.path.isfile(path):
                text += open(path, errors="replace").read()[-3000:]
        return text

    def start(self):
        munge = pwd.getpwnam("munge")
        # munged checks that every folder above its own is not writable by others and that it can reach them.
        os.chmod(self.folder, 0o755)
        munge_dir = os.path.join(self.folder, "munge")
        os.mkdir(munge_dir)
        os.chmod(munge_dir, 0o755)  # every user reaches the socket
        os.chown(munge_dir, munge.pw_uid, munge.pw_gid)
        key = os.path.join(munge_dir, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o600)
        os.chown(key, munge.pw_uid, munge.pw_gid)
        self.socket = os.path.join(munge_dir, "munge.socket")
        self.spawn("munged", ["setpriv", f"--reuid={munge.pw_uid}", f"--regid={munge.pw_gid}", "--clear-groups",
                              "munged", "--foreground", f"--socket={self.socket}", f"--key-file={key}",
                              f"--pid-file={munge_dir}/munged.pid", f"--log-file={munge_dir}/munged.log",
                              f"--seed-file={munge_dir}/munged.seed"])
        if not wait_for("munged's socket", lambda: os.path.exists(self.socket) or not self.running("munged"), 20):
            return False
        if not self.running("munged"):
            print("munged stopped:\n" + self.log("munged"))
            return False

        for sub in ("state", "spool"):
            os.mkdir(os.path.join(self.folder, sub))
        with open(self.conf, "w") as f:
            f.write(f"""ClusterName=delaylinetest
SlurmctldHost={self.host}(127.0.0.1)
SlurmctldPort={free_port()}
SlurmdPort={free_port()}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.socket}
StateSaveLocation={self.folder}/state
SlurmdSpoolDir={self.folder}/spool
SlurmctldPidFile={self.folder}/slurmctld.pid
SlurmdPidFile={self.folder}/slurmd.pid
SlurmctldLogFile={self.folder}/slurmctld.log
SlurmdLogFile={self.folder}/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SelectType=select/cons_tres
SchedulerParameters=batch_sched_delay=0
AccountingStorageType=accounting_storage/none
JobAcctGatherType=jobacct_gather/none
JobCompType=jobcomp/none
MailProg=/bin/true
ReturnToService=2
NodeName={self.host} NodeAddr=127.0.0.1 CPUs={os.cpu_count()} State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
""")
        self.spawn("slurmctld", ["slurmctld", "-D", "-f", self.conf])
        self.spawn("slurmd", ["slurmd", "-D", "-f", self.conf, "-N", self.host])
        return wait_for("the node to be idle", self.idle, 60)

    def spawn(self, name, argv):
        out = open(os.path.join(self.folder, name + ".out"), "w")
        self.daemons.append((name, subprocess.Popen(argv, stdout=out, stderr=subprocess.STDOUT, env=self.env,
                                                    start_new_session=True)))
        out.close()

    def running(self, name):
        return any(n == name and p.poll() is None for n, p in self.daemons)

    def idle(self):
        r = subprocess.run(["sinfo", "-h", "-o", "%T"], capture_output=True, text=True, env=self.env)
        return r.stdout.strip() == "idle"

    def stop(self):
        """Cancels what is left of the jobs, then stops the daemons newest first, each by its PID."""
        if self.running("slurmctld"):
            subprocess.run(["scancel", "--full", "--user=root"], capture_output=True, env=self.env, timeout=20)
        for name, p in reversed(self.daemons):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(20)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()


def run_slurm(t, campaign, bin_dir, examples, work):
    tools = ["munged", "setpriv", "slurmctld", "slurmd", "sbatch", "sinfo", "scontrol", "scancel"]
    missing = [t for t in tools if shutil.which(t) is None]
    if missing:
        t.skipTest(f"{' '.join(missing)} not installed (apt-get install slurmctld slurmd slurm-client munge)")
    if os.geteuid() != 0:
        t.skipTest("the Slurm cluster needs root (slurmd starts each job as its user)")
    try:
        pwd.getpwnam("munge")
    except KeyError:
        t.skipTest("there is no user munge (apt-get install munge makes it)")

    os.chmod(work, 0o755)  # munged must reach its folder, below this one
    cluster = Cluster(os.path.join(work, "cluster"))
    os.mkdir(cluster.folder)
    try:
        if not cluster.start():
            t.check("the cluster starts", False, "\n".join(f"== {n}\n{cluster.log(n)}" for n in ("slurmctld", "slurmd")))
            return
        make_reference(t, campaign, bin_dir, examples, os.path.join(work, "make"))
        array = os.path.join(campaign, "slurm-array")

        # The array runs in a folder of its own, which stands for the folder the nodes share.
        jobs = os.path.join(work, "array")
        os.mkdir(jobs)
        variables = campaign_vars(examples, os.path.join(jobs, "out"))
        r = subprocess.run([array, f"BIN={bin_dir}"] + [f"{k}={v}" for k, v in variables.items()], cwd=jobs,
                           capture_output=True, text=True, env=cluster.env, timeout=300)
        t.check("slurm-array runs the campaign", r.returncode == 0 and r.stdout == "" and r.stderr == "",
                r.stdout + r.stderr)
        same_tree(t, "slurm-array", os.path.join(work, "make"), variables["OUT"])
        t.check("slurm-array leaves no log when every task succeeded",
                not os.path.exists(os.path.join(variables["OUT"], "log")))

        # A task whose run fails: the array fails with the task's log, and there is no table.
        failing = os.path.join(work, "array-failing")
        os.mkdir(failing)
        profile = bad_profile(work)
        variables = dict(campaign_vars(examples, os.path.join(failing, "out")),
                         PROFILES=variables["PROFILES"] + " " + profile)
        r = subprocess.run([array, f"BIN={bin_dir}"] + [f"{k}={v}" for k, v in variables.items()], cwd=failing,
                           capture_output=True, text=True, env=cluster.env, timeout=300)
        t.check("a failed task fails slurm-array", r.returncode == 1 and
                f"Failed to parse delay and error profile: {profile}" in r.stderr and
                "slurm-array: a task of the campaign failed (sbatch status " in r.stderr and
                r.stderr.endswith("); no table\n"),
                f"status {r.returncode}\n{r.stdout}{r.stderr}")
        t.check("no table after a failed task", not os.path.exists(os.path.join(failing, "out", "table.csv")))

        if shutil.which("snakemake") is None:
            print("skipped: the campaign under Snakemake on Slurm (Snakemake is not installed; "
                  "apt-get install snakemake)")
        else:
            snake = os.path.join(work, "snake")
            os.mkdir(snake)
            variables = campaign_vars(examples, os.path.join(snake, "out"))
            r = subprocess.run(snakemake_command(campaign, bin_dir, variables, "--cluster",
                                                 f"sbatch --parsable -c 1 -o {snake}/slurm-%j.out", "--jobs", "6"),
                               cwd=snake, capture_output=True, text=True, env=dict(SNAKEMAKE_ENV, **cluster.env),
                               timeout=300)
            t.check("snakemake --cluster sbatch runs the campaign", r.returncode == 0, r.stdout + r.stderr)
            same_tree(t, "snakemake on Slurm", os.path.join(work, "make"), variables["OUT"])
            ran = [f for f in os.listdir(snake) if f.startswith("slurm-")]
            t.check("snakemake's runs were Slurm jobs, the table made where it runs", len(ran) == 6, " ".join(ran))
    finally:
        cluster.stop()
        left = [f"{n} ({p.pid})" for n, p in cluster.daemons if p.poll() is None]
        t.check("every daemon stopped", not left, " ".join(left))


class Runners(testmain.Case):
    prefix = f"delayline-{MODE}-"

    def setUp(self):
        super().setUp()
        self.examples = os.path.join(SOURCE, "examples")
        self.campaign = os.path.join(self.examples, "campaign")

    if MODE == "local":
        def test_many_runs(self):
            many_runs(self, self.campaign, self.work)

        def test_snakemake(self):
            run_local(self, self.campaign, BIN_DIR, self.examples, self.work)

        def test_slurm_array_without_a_controller(self):
            """Where no Slurm controller answers, slurm-array says so in one line, status 1, and makes nothing."""
            stubs = os.path.join(self.work, "stubs")
            os.mkdir(stubs)
            for name in ("sbatch", "scontrol"):
                with open(os.path.join(stubs, name), "w") as f:
                    f.write("#!/bin/sh\necho 'slurm_load_ctl_conf error: Unable to contact slurm controller' >&2\n"
                            "exit 1\n")
                os.chmod(os.path.join(stubs, name), 0o755)
            out = os.path.join(self.work, "out")
            variables = campaign_vars(self.examples, out)
            r = subprocess.run([os.path.join(self.campaign, "slurm-array"), f"BIN={BIN_DIR}"] +
                               [f"{k}={v}" for k, v in variables.items()], cwd=self.work, capture_output=True,
                               text=True, env=dict(os.environ, PATH=stubs + os.pathsep + os.environ["PATH"]),
                               timeout=60)
            self.check("one line, status 1", r.returncode == 1 and r.stdout == "" and r.stderr ==
                            "slurm-array: no Slurm controller answered (scontrol show config); README.md, "
                            "\"A one-node Slurm cluster\", starts one\n", f"status {r.returncode}\n{r.stdout}{r.stderr}")
            self.check("nothing made", not os.path.exists(out), str(os.listdir(self.work)))
    else:
        def test_on_slurm(self):
            run_slurm(self, self.campaign, BIN_DIR, self.examples, self.work)


if __name__ == "__main__":
    sys.exit(testmain.run())
