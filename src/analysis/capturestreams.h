// The RTP streams of a capture. An RTP packet is a UDP payload of at least
// 12 bytes with version 2 and a payload type that is not RTCP's; a stream is
// a destination address and port and a synchronisation source. An SDP body
// in a UDP payload that is text (whose first byte is not one from 0x80 to
// 0xBF, as RTP's and RTCP's are) tells the clock rate of the payload types it
// lists for a port.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "formats/sdp.h"
#include "net/decode.h"
#include "base/largelist.h"

namespace delayline {

// A list of a capture's that may grow large: from HUGE_PAGES_FROM bytes on
// it is given at least a large list's block (base/largelist.h), which lies in
// huge pages where the system has them, so that first touches cost less.
template <typename T>
using CaptureList = std::vector<T, LargeListAllocator<T>>;

constexpr size_t HUGE_PAGES_FROM = 256 * 1024;

// Room for `count` items, and from HUGE_PAGES_FROM bytes on for at least
// LARGE_LIST_BYTES.
template <typename T>
void reserveCaptureList(CaptureList<T>& list, size_t count)
{
    if (count >= HUGE_PAGES_FROM / sizeof(T))
        count = std::max(count, LARGE_LIST_BYTES / sizeof(T));
    list.reserve(count);
}

// One RTP stream of a capture.
struct RtpStream {
    IpAddress source, destination;
    uint16_t sourcePort = 0, destinationPort = 0;
    uint32_t ssrc = 0;
    uint8_t payloadType = 0; // of its first packet
    uint64_t packets = 0;
};

// One RTP packet of a stream.
struct CapturedRtp {
    int64_t timeNs = 0; // capture time, ns since 1970
    uint32_t ts = 0;
    uint16_t seq = 0;
};

// A stream's identity: destination address, destination port, SSRC.
using StreamKey = std::tuple<bool, std::array<unsigned char, 16>, uint16_t, uint32_t>;

struct CaptureContents {
    std::vector<RtpStream> streams;
    std::vector<CaptureList<CapturedRtp>> packets; // of each of `streams`, in capture order
    std::vector<SdpClock> clocks;
    std::map<StreamKey, uint32_t> streamIndex; // where each stream stands in `streams`
    // The stream of the last RTP packet: most packets belong to the one before them.
    uint32_t lastStream = UINT32_MAX;
};

// Looks at one captured packet: an RTP packet joins its stream, an SDP body
// gives its clocks. A packet whose capture time is damaged, that holds no
// UDP datagram, or whose headers do not fit is left out.
void takeCapturedPacket(const CapturedPacket& packet, CaptureContents& contents);

// The same for one UDP datagram (its addresses, ports and payload) that
// arrived at `timeNs`, ns since 1970: left out when that time is negative or
// past 2^33 s, as a damaged capture time is.
void takeUdpDatagram(const UdpDatagram& datagram, int64_t timeNs, CaptureContents& contents);

} // namespace delayline
