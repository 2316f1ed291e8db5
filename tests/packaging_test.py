#!/usr/bin/env python3
"""The tools as users install them: `make install` (`cmake --install
--strip`) into a temporary prefix whose name has spaces, each installed tool
run from there and stripped, each manual page (gzipped) rendered without
warnings and listing exactly the options of the tool's --help, the copyright
and changelog beside; `make uninstall` removing exactly what was installed;
delayline(1) naming every tool's page.

Usage: packaging_test.py BUILD_DIR SOURCE_DIR TOOL..."""
import gzip
import os
import re
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import testmain  # noqa: E402

BUILD, SOURCE, TOOLS = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]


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
        return set(re.findall(r"\w+", first.rsplit("/delayline ", 1)[-1]))  # after the path, spaces and all
    return set(re.findall(r"--[a-z][a-z-]*", text))


def make(target, prefix):
    return subprocess.run(["make", "-s", "-C", SOURCE, target, "BUILD=" + os.path.abspath(BUILD), "PREFIX=" + prefix],
                          capture_output=True, text=True)


def files_in(folder):
    return sorted(os.path.relpath(os.path.join(d, f), folder) for d, _, names in os.walk(folder) for f in names)


class Installed(testmain.Case):
    prefix = "delayline-install-"

    def test_install(self):
        build, source, tools, work = BUILD, SOURCE, TOOLS, self.work
        # A prefix with spaces in it, through `make install` as the README gives it.
        prefix = os.path.join(work, "a prefix with spaces")
        r = make("install", prefix)
        self.check("make install PREFIX=... (cmake --install --strip)", r.returncode == 0, r.stdout + r.stderr)
        doc = os.path.join(prefix, "share", "doc", "delayline")
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        self.check("copyright in Debian's form, pointing to the licence", copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n") and
            "\nLicense: Apache-2.0\n" in copyright and '"/usr/share/common-licenses/Apache-2.0"' in copyright,
            copyright)
        version = re.search(r"^project\(delayline VERSION (\S+)$", open(os.path.join(source, "CMakeLists.txt")).read(),
                            re.M).group(1)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            changelog = f.read()
        self.check("changelog opens with this version", changelog.startswith(
            f"delayline ({version}) unstable; urgency=medium\n\n  * "), changelog[:200])
        have_man = shutil.which("man") is not None
        if not have_man:
            print("skipped: rendering the manual pages (man is not installed; apt-get install man-db)")
        for tool in tools:
            installed = os.path.join(prefix, "bin", tool)
            page = os.path.join(prefix, "share", "man", "man1", tool + ".1.gz")
            self.check(f"{tool} installed", os.access(installed, os.X_OK) and os.path.isfile(page), installed)
            if os.path.isfile(installed):
                with open(installed, "rb") as f:
                    elf = f.read()
                self.check(f"{tool} stripped", b".symtab" not in elf and b".debug_info" not in elf)
            if tool == "delayline":
                r = subprocess.run([installed], capture_output=True, text=True)
                self.check("delayline runs from the prefix", r.returncode == 255 and
                      r.stderr.startswith(f"Usage: {installed} profile input output trace nFramesPerPacket"), r.stderr)
            else:
                r = subprocess.run([installed, "--version"], capture_output=True, text=True)
                self.check(f"{tool} --version", r.returncode == 0 and re.fullmatch(re.escape(tool) + r" \d+\.\d+\.\d+\n",
                                                                              r.stdout), r.stdout + r.stderr)
            if not os.path.isfile(page):
                continue
            if have_man:
                r = subprocess.run(["man", "--warnings", "-l", page], capture_output=True, text=True,
                                   env=dict(os.environ, MANWIDTH="80", MAN_KEEP_FORMATTING="0"))
                self.check(f"{tool}.1 renders without warnings", r.returncode == 0 and r.stderr == "", r.stderr)
            with gzip.open(page, "rt") as f:
                roff = f.read()
            for name in ("SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"):
                self.check(f"{tool}.1 has {name}", section(roff, name).strip() != "")
            want, have = offered(tool, help_text(installed)), documented(tool, roff)
            self.check(f"{tool}.1 lists what --help lists", want and want == have,
                  f"--help: {sorted(want)}\npage: {sorted(have)}")

    def test_uninstall(self):
        """make uninstall removes every file make install put there and nothing else."""
        prefix = os.path.join(self.work, "prefix")
        os.makedirs(os.path.join(prefix, "bin"))
        with open(os.path.join(prefix, "bin", "someone-elses-tool"), "w") as f:
            f.write("#!/bin/sh\n")
        r = make("install", prefix)
        self.check("make install", r.returncode == 0, r.stdout + r.stderr)
        with open(os.path.join(BUILD, "install_manifest.txt")) as f:
            manifest = sorted(os.path.relpath(line, prefix) for line in f.read().splitlines() if line)
        self.check("the manifest lists what was installed", files_in(prefix) == sorted(
            manifest + [os.path.join("bin", "someone-elses-tool")]), f"{files_in(prefix)}\n{manifest}")
        r = make("uninstall", prefix)
        self.check("make uninstall", r.returncode == 0, r.stdout + r.stderr)
        self.check("only the file that was there before is left", files_in(prefix) == [
            os.path.join("bin", "someone-elses-tool")], files_in(prefix))
        self.check("the documents' folder went with its files",
                   not os.path.exists(os.path.join(prefix, "share", "doc", "delayline")))
        # The manifest names another prefix now: nothing of it is removed from a third.
        make("install", prefix)
        other = os.path.join(self.work, "other")
        r = make("uninstall", other)
        self.check("uninstall from a prefix the last install did not use: refused, nothing removed",
                   r.returncode != 0 and "nothing removed" in r.stderr and
                   len(files_in(prefix)) == len(manifest) + 1, r.stdout + r.stderr)

    def test_see_also(self):
        """delayline(1) names every tool's page under SEE ALSO."""
        with open(os.path.join(SOURCE, "docs", "man", "delayline.1")) as f:
            see_also = section(f.read(), "SEE ALSO")
        pages = sorted(name[:-2] for name in os.listdir(os.path.join(SOURCE, "docs", "man"))
                       if name.endswith(".1") and name != "delayline.1")
        named = sorted(n.replace("\\-", "-") for n in re.findall(r"^\.BR (\S+) \(1\)", see_also, re.M))
        self.check("SEE ALSO lists every companion", named == pages, f"{named}\n{pages}")



if __name__ == "__main__":
    sys.exit(testmain.run())
