"""The checks of a Python test script: each one counted, a failure printed
with its detail, and the closing line "N passed, N failed"."""

counts = {"passed": 0, "failed": 0}


def check(name, condition, detail=""):
    if condition:
        counts["passed"] += 1
    else:
        counts["failed"] += 1
        print(f"FAILED: {name}\n{detail}")


def finish():
    """Prints the closing line; the exit status of the script."""
    print(f"{counts['passed']} passed, {counts['failed']} failed")
    return 1 if counts["failed"] else 0
