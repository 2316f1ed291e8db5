// The datagrams a listening socket hears, taken into a capture's streams:
// each one is put in the raw IP packet that would have carried it (IPv4 or
// IPv6 by its addresses) and taken as a captured packet, so that a stream
// heard live is chosen, counted and profiled exactly as one in a capture.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/capturestreams.h"

namespace delayline {

// Takes `datagram`, which arrived at `timeNs` (ns since 1970), into
// `contents` as takeCapturedPacket takes a captured packet; `scratch` holds
// the packet built for it. Both addresses must be of one family.
void takeDatagram(const UdpDatagram& datagram, int64_t timeNs, CaptureContents& contents,
                  std::vector<unsigned char>& scratch);

} // namespace delayline
