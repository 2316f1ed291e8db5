#!/usr/bin/env python3
"""The tools as users install them: `make install` (`cmake --install
--strip`) into a temporary prefix whose name has spaces, each installed tool run from there and stripped, each
manual page (gzipped) rendered without warnings and listing exactly the
options of the tool's --help, the copyright and changelog beside.

Usage: packaging_test.py BUILD_DIR SOURCE_DIR TOOL..."""
import gzip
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
        return set(re.findall(r"\w+", first.rsplit("/delayline ", 1)[-1]))  # after the path, spaces and all
    return set(re.findall(r"--[a-z][a-z-]*", text))


def main():
    build, source, tools = sys.argv[1], os.path.abspath(sys.argv[2]), sys.argv[3:]
    work = tempfile.mkdtemp(prefix="delayline-install-")
    try:
        # A prefix with spaces in it, through `make install` as the README gives it.
        prefix = os.path.join(work, "a prefix with spaces")
        r = subprocess.run(["make", "-s", "-C", source, "install", "BUILD=" + os.path.abspath(build),
                            "PREFIX=" + prefix], capture_output=True, text=True)
        check("make install PREFIX=... (cmake --install --strip)", r.returncode == 0, r.stdout + r.stderr)
        doc = os.path.join(prefix, "share", "doc", "delayline")
        with open(os.path.join(doc, "copyright")) as f:
            copyright = f.read()
        check("copyright in Debian's form, pointing to the licence", copyright.startswith(
            "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n") and
            "\nLicense: Apache-2.0\n" in copyright and '"/usr/share/common-licenses/Apache-2.0"' in copyright,
            copyright)
        version = re.search(r"^project\(delayline VERSION (\S+)$", open(os.path.join(source, "CMakeLists.txt")).read(),
                            re.M).group(1)
        with gzip.open(os.path.join(doc, "changelog.gz"), "rt") as f:
            changelog = f.read()
        check("changelog opens with this version", changelog.startswith(
            f"delayline ({version}) unstable; urgency=medium\n\n  * "), changelog[:200])
        have_man = shutil.which("man") is not None
        if not have_man:
            print("skipped: rendering the manual pages (man is not installed; apt-get install man-db)")
        for tool in tools:
            installed = os.path.join(prefix, "bin", tool)
            page = os.path.join(prefix, "share", "man", "man1", tool + ".1.gz")
            check(f"{tool} installed", os.access(installed, os.X_OK) and os.path.isfile(page), installed)
            if os.path.isfile(installed):
                with open(installed, "rb") as f:
                    elf = f.read()
                check(f"{tool} stripped", b".symtab" not in elf and b".debug_info" not in elf)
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
            with gzip.open(page, "rt") as f:
                roff = f.read()
            for name in ("SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "DIAGNOSTICS", "EXAMPLES"):
                check(f"{tool}.1 has {name}", section(roff, name).strip() != "")
            want, have = offered(tool, help_text(installed)), documented(tool, roff)
            check(f"{tool}.1 lists what --help lists", want and want == have,
                  f"--help: {sorted(want)}\npage: {sorted(have)}")

    finally:
        shutil.rmtree(work)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
