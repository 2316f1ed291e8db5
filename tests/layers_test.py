#!/usr/bin/env python3
# The layers of src/ hold. Every #include "FOLDER/..." in src/ names its own
# folder or one that src/layers puts below it; the folders above base hold
# no system header, system call, compiler builtin or inline assembly (the
# rule at the top of src/layers): they ask base. Each fault is named with
# its file and line. Usage: layers_test.py [SRC]
import os
import re
import sys
import unittest

SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "src")

# The one folder that may call the system.
BASE = "base"

# Headers that bring the system's interfaces rather than the C and C++ libraries.
SYSTEM_HEADER = re.compile(
    r"\s*#\s*include\s*<(unistd\.h|fcntl\.h|signal\.h|csignal|sys/[^>]*|netinet/[^>]*|arpa/[^>]*|netdb\.h"
    r"|poll\.h|pthread\.h)>")

# System calls and the like, called by name, with or without :: or std::
# in front (a member of the same name, x.read( or p->close(, is not one).
SYSTEM_CALLS = (
    "mmap munmap madvise posix_memalign sigaction signal raise kill prctl isatty "
    "open openat close read write pread pwrite lseek stat fstat lstat ftruncate fallocate fsync unlink rename "
    "socket bind connect setsockopt send recv sendto sendmsg sendmmsg recvfrom recvmsg recvmmsg "
    "getaddrinfo inet_ntop inet_pton clock_gettime clock_nanosleep nanosleep usleep").split()
SYSTEM_CALL = re.compile(r"(?<![\w.>:])(?:std::|::)?(" + "|".join(SYSTEM_CALLS) + r")\s*\(")
# A name the file itself declares (a function, a variable holding a lambda)
# is its own, not the system's: `auto close = [&](...)`, `bool read(...)`.
OWN_NAME = re.compile(r"\b(?:auto|void|bool|int|size_t|u?int\d+_t|[A-Z]\w*)\s+[&*]?(" + "|".join(SYSTEM_CALLS) +
                      r")\s*[=(]")
# Compiler builtins and inline assembly.
BUILTIN = re.compile(r"\b(__builtin_\w+|__asm__|asm)\b")


def layers(src):
    """Each folder of src/layers and the folders it may include, itself among them."""
    allowed = {}
    with open(os.path.join(src, "layers")) as f:
        for line in f:
            m = re.match(r"^([a-z]+):(.*)$", line)
            if m:
                allowed[m.group(1)] = set(m.group(2).split()) | {m.group(1)}
    return allowed


def sources(src):
    """(folder, name, path) of every C++ file of src/, folder by folder."""
    for folder in sorted(os.listdir(src)):
        path = os.path.join(src, folder)
        if os.path.isdir(path):
            for name in sorted(os.listdir(path)):
                if name.endswith((".h", ".cpp")):
                    yield folder, name, os.path.join(path, name)


def code_lines(text):
    """The lines of a C++ source with its comments and the insides of its
    string and character literals blanked, line numbers kept."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append("\n" * text.count("\n", i, j))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out).split("\n")


class Layers(unittest.TestCase):
    src = SRC

    def setUp(self):
        self.allowed = layers(self.src)

    def test_every_folder_is_a_layer(self):
        for folder in sorted(os.listdir(self.src)):
            if os.path.isdir(os.path.join(self.src, folder)):
                with self.subTest(folder=folder):
                    self.assertIn(folder, self.allowed, f"src/{folder}/: a folder that src/layers does not list")

    def test_base_is_the_bottom(self):
        self.assertEqual(self.allowed.get(BASE), {BASE}, "src/layers: base must come first and include nothing")
        for folder, below in self.allowed.items():
            with self.subTest(folder=folder):
                self.assertIn(BASE, below, f"src/layers: {folder} does not list base below it")

    def test_includes_go_down(self):
        faults = []
        for folder, name, path in sources(self.src):
            allowed = self.allowed.get(folder, {folder})
            with open(path) as f:
                for number, text in enumerate(f, 1):
                    m = re.match(r'\s*#\s*include\s*"([^"/]+)/', text)
                    if m and m.group(1) not in allowed:
                        below = " ".join(sorted(allowed - {folder})) or "nothing"
                        faults.append(f"src/{folder}/{name}:{number}: includes {text.strip()[9:].strip()}, "
                                      f"but {folder} may include only itself and: {below}")
        self.assertEqual(faults, [], "\n" + "\n".join(faults))

    def test_only_base_calls_the_system(self):
        faults = []
        for folder, name, path in sources(self.src):
            if folder == BASE:
                continue
            with open(path) as f:
                text = f.read()
            where = f"src/{folder}/{name}"
            own = {m.group(1) for m in OWN_NAME.finditer("\n".join(code_lines(text)))}
            for number, line in enumerate(text.split("\n"), 1):
                m = SYSTEM_HEADER.match(line)
                if m:
                    faults.append(f"{where}:{number}: includes <{m.group(1)}>, a system header: ask base")
            for number, line in enumerate(code_lines(text), 1):
                for m in BUILTIN.finditer(line):
                    faults.append(f"{where}:{number}: uses {m.group(1)}: ask base")
                for m in SYSTEM_CALL.finditer(line):
                    if m.group(1) not in own:
                        faults.append(f"{where}:{number}: calls {m.group(1)}(), a system call: ask base")
        self.assertEqual(faults, [], "\n" + "\n".join(faults))


class CodeLines(unittest.TestCase):
    """The blanking that keeps comments and messages from counting as calls."""

    def test_comments_and_literals_are_blanked(self):
        text = 'a(); // read(x)\n/* mmap(\n */ b("close(fd)", \'"\');\nwrite(1);\n'
        self.assertEqual(code_lines(text), ["a(); ", "", ' b("", \'\');', "write(1);", ""])

    def test_calls_by_name_only(self):
        found = [m.group(1) for m in SYSTEM_CALL.finditer(
            "::close(fd); std::signal(1); out.write(b); p->read(); readTraceLine(r); x::open(); stat (p);")]
        self.assertEqual(found, ["close", "signal", "stat"])

    def test_a_name_of_the_files_own_is_not_a_call(self):
        text = "auto close = [&](size_t k) {};\nbool read(Reader& r);\nint n = open(p);\n"
        self.assertEqual({m.group(1) for m in OWN_NAME.finditer(text)}, {"close", "read"})


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        Layers.src = sys.argv.pop(1)
    unittest.main(verbosity=2)
