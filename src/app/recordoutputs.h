// The outputs of delayline-record read back from its spool (app/record.h):
// the trace of every datagram heard and the stream as an RTP/G.192 file.
//
//   trace: the header "# arrival_ns;seq;ts;size;ssrc;dup", then a line a
//   datagram in order of arrival:
//     arrival_ns  ns since the first datagram (times --speed)
//     seq, ts     the RTP sequence number and timestamp, "-" when not RTP
//     size        the UDP payload's bytes
//     ssrc        0x and eight hexadecimal digits, "-" when not RTP
//     dup         1 for a later copy of a sequence number of the recorded stream, else 0
#pragma once

#include <cstdio>

#include "analysis/captureprofile.h"

namespace delayline {

struct RecordOutputs {
    const char* tracePath = nullptr;
    const char* rtpPath = nullptr;
};

// Writes the outputs asked for from `spool` for the stream of `result`; the
// RTP/G.192 file holds the packets of the part the profile covers alone.
// When a packet of the stream is not a run of G.192 frames, no RTP/G.192
// file is written, one line says so and `notG192` is set. False, after one
// line, when an output cannot be written.
[[nodiscard]] bool writeRecordOutputs(std::FILE* spool, const CaptureProfile& result, const RecordOutputs& outputs,
                                      bool& notG192);

} // namespace delayline
