// The command line of delayline and the fixed sequence of its run.
#pragma once

#include <cstdint>
#include <string>

namespace delayline {

struct RunSettings {
    std::string profile;         // delay and error profile
    std::string input;           // G.192 input bitstream
    std::string output;          // RTP/G.192 output file
    std::string trace;           // trace file
    int32_t nFramesPerPacket = 0; // 1 or 2
    int32_t offset = 0;          // first profile entry to use; any value
};

// Converts a decimal argument like atoi, but saturating: leading white space,
// an optional sign, the digits that follow; no digits gives 0; a value outside
// the signed 32-bit range becomes the nearest limit.
int32_t argumentToInt(const char* text);

void printUsage(const char* programName);

// Fills `settings` from the arguments, or prints the usage text or the
// frames-per-packet message and returns false.
bool parseCommandLine(int argc, const char* const* argv, RunSettings& settings);

// Runs the stages in their order; returns the exit status, 0 or -1.
int runSimulation(const RunSettings& settings);

} // namespace delayline
