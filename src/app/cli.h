// What the companion tools share on their command lines: help on standard
// output, and a failed write to it reported rather than ignored.
#pragma once

// Flushes standard output; on failure prints "TOOL: cannot write standard
// output" and returns false.
bool finishStandardOutput(const char* tool);

// Writes `text` to standard output for --help; false after the message when
// it could not be written.
bool printHelp(const char* tool, const char* text);
