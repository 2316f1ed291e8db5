#!/usr/bin/env python3
# The layers of src/ hold: every #include "FOLDER/..." in src/ names its own
# folder or one that src/layers puts below it. Prints each include against
# the order with its file and line, then "N passed, N failed".
import os
import re
import sys

src = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "src")

allowed = {}
with open(os.path.join(src, "layers")) as f:
    for line in f:
        m = re.match(r"^([a-z]+):(.*)$", line)
        if m:
            allowed[m.group(1)] = set(m.group(2).split()) | {m.group(1)}

passed = failed = 0
for folder in sorted(os.listdir(src)):
    path = os.path.join(src, folder)
    if not os.path.isdir(path):
        continue
    if folder not in allowed:
        print(f"src/{folder}/: a folder that src/layers does not list")
        failed += 1
        continue
    for name in sorted(os.listdir(path)):
        if not name.endswith((".h", ".cpp")):
            continue
        with open(os.path.join(path, name)) as f:
            for number, text in enumerate(f, 1):
                m = re.match(r'\s*#\s*include\s*"([^"/]+)/', text)
                if not m:
                    continue
                if m.group(1) in allowed[folder]:
                    passed += 1
                else:
                    failed += 1
                    below = " ".join(sorted(allowed[folder] - {folder})) or "nothing"
                    print(f"src/{folder}/{name}:{number}: includes {text.strip()[9:].strip()}, "
                          f"but {folder} may include only itself and: {below}")
print(f"{passed} passed, {failed} failed")
sys.exit(1 if failed else 0)
