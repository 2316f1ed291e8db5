// G.192 bitstream: frames one after the other, no file header. Every field is
// a 16-bit little-endian word.
//
//   offset 0   header word, always G192_SYNC_WORD 0x6B21 (bytes 21 6B)
//   offset 2   length: the number of data words that follow, 0 to 10000
//   offset 4   the data words, 2 bytes each (signed)
//
// A frame of length 0 carries no data but still takes its place in time. A
// stray byte after the last whole frame is ignored.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "base/fileio.h"
#include "sim/records.h"

namespace delayline {

// Reads the bitstream at `path` into the empty `storage` and the empty
// `frameList`, whose frames then point into `storage`: keep it while they
// are used.
[[nodiscard]] bool readG192File(const char* path, FileBytes& storage, FrameList& frameList);

// The frames of a file loadFile() has read into `storage`. A fault found in a
// mapped file that no longer is as it was mapped is reported as the file's
// read message (see inputUnchanged), as is such a change found after the walk.
[[nodiscard]] bool walkG192File(const FileBytes& storage, FrameList& frameList);

// Parses a bitstream in memory. The frames point into `bytes`, which must
// outlive them.
[[nodiscard]] bool parseG192(std::span<const unsigned char> bytes, FrameVector& frames);

} // namespace delayline
