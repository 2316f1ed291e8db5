// The RTP streams and SDP announcements of a capture file, read through
// libpcap (formats/pcapfile.h) and grouped (analysis/capturestreams.h).
#pragma once

#include <span>

#include "analysis/capturestreams.h"

namespace delayline {

// Reads every RTP packet and SDP announcement of the capture at `path`. On
// failure (not a capture, a capture cut short, one that libpcap refuses)
// prints one line naming the file and what is wrong and returns false.
[[nodiscard]] bool readCapture(const char* path, CaptureContents& contents);

// The same for a capture held in memory; `name` names it in the message.
[[nodiscard]] bool readCaptureBytes(std::span<const unsigned char> bytes, const char* name, CaptureContents& contents);

} // namespace delayline
