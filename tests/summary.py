#!/usr/bin/env python3
"""The closing lines of `make test`, over every build it ran: each skipped
test with its reason, each part of a test that was skipped, each tool a
build left out (from its skipped.txt), each failed test, and then
"N passed, N failed, N skipped".
Exits with 1 when a test failed or a build has no results.

The results are the JUnit files ctest wrote (ctest --output-junit junit.xml);
a skip's reason is what the test printed: a line "skipped: REASON" (the
Python and shell tests), or the line after GoogleTest's "Skipped".
Usage: summary.py BUILD_DIR..."""
import os
import sys
import xml.etree.ElementTree as ElementTree

# How ctest marks the tests that skipped themselves; any other test it did not run failed.
SKIPS = ("SKIP_RETURN_CODE=", "SKIP_REGULAR_EXPRESSION_MATCHED", "Disabled")


def reasons(output):
    """The reasons a test's output gives for what it skipped."""
    lines = output.splitlines()
    found = [line[len("skipped: "):] for line in lines if line.startswith("skipped: ")]
    found += [lines[i + 1] for i, line in enumerate(lines[:-1]) if line.endswith(": Skipped") and lines[i + 1]]
    return found


def main():
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    skipped, parts, left_out, failed = [], [], [], []
    for build in sys.argv[1:]:
        junit = os.path.join(build, "junit.xml")
        try:
            cases = ElementTree.parse(junit).getroot().iter("testcase")
        except (OSError, ElementTree.ParseError) as e:
            failed.append(f"{build}: no test results ({e})")
            counts["failed"] += 1
            continue
        for case in cases:
            name = f"{case.get('name')} ({build})"
            output = case.findtext("system-out") or ""
            skip = case.find("skipped")
            if case.get("status") == "run":
                counts["passed"] += 1
                parts += [f"{name}: {reason}" for reason in reasons(output)]
            elif skip is not None and skip.get("message", "").startswith(SKIPS):
                counts["skipped"] += 1
                why = reasons(output) or [skip.get("message")]
                skipped.append(f"{name}: {'; '.join(why)}")
            else:
                counts["failed"] += 1
                failed.append(name)
        # What the build itself left out, one "PART: REASON" a line.
        path = os.path.join(build, "skipped.txt")
        if os.path.isfile(path):
            left_out += [f"{line} ({build})" for line in open(path).read().splitlines() if line]

    for title, lines in (("Skipped tests", skipped), ("Skipped parts of tests", parts),
                         ("Not built, with their tests", left_out), ("Failed", failed)):
        if lines:
            print(f"{title}:")
            for line in lines:
                print(f"  {line}")
    print(f"{counts['passed']} passed, {counts['failed']} failed, {counts['skipped']} skipped")
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
