#include "analysis/capturestreams.h"

#include <cstring>

#include "net/rtp.h"

namespace delayline {

namespace {

// Capture times beyond this (the year 2242) are taken for damage: the packet
// is skipped, so that times in ns and their differences fit 64 bits.
constexpr int64_t MAX_CAPTURE_SECONDS = int64_t{1} << 33;
constexpr int64_t MAX_CAPTURE_NS = MAX_CAPTURE_SECONDS * 1000000000;

// Whether the datagram belongs to `stream`: the same destination address and
// port and the same SSRC. The addresses are compared as two 8-byte words, all
// 16 bytes: two IPv6 addresses may differ in the low 64 bits only.
bool isOfStream(const RtpStream& stream, const UdpDatagram& datagram, uint32_t ssrc)
{
    uint64_t have[2], want[2];
    std::memcpy(have, stream.destination.bytes.data(), sizeof have);
    std::memcpy(want, datagram.destination.bytes.data(), sizeof want);
    return stream.ssrc == ssrc && stream.destinationPort == datagram.destinationPort &&
           stream.destination.v6 == datagram.destination.v6 && have[0] == want[0] && have[1] == want[1];
}

// Adds an RTP packet, or the clocks of an SDP body, of a datagram whose time is known to be good.
void addDatagram(const UdpDatagram& datagram, int64_t timeNs, CaptureContents& contents)
{
    readSdpClocks(datagram.payload, contents.clocks);
    RtpHeader rtp;
    if (!decodeRtpHeader(datagram.payload, rtp) || isRtcpPayloadType(rtp.payloadType))
        return;
    uint32_t stream = contents.lastStream;
    if (stream == UINT32_MAX || !isOfStream(contents.streams[stream], datagram, rtp.ssrc)) {
        StreamKey key{datagram.destination.v6, datagram.destination.bytes, datagram.destinationPort, rtp.ssrc};
        auto [found, added] = contents.streamIndex.emplace(key, static_cast<uint32_t>(contents.streams.size()));
        stream = found->second;
        if (added) {
            contents.streams.push_back(RtpStream{datagram.source, datagram.destination, datagram.sourcePort,
                                                 datagram.destinationPort, rtp.ssrc, rtp.payloadType, 0});
            contents.packets.emplace_back();
        }
        contents.lastStream = stream;
    }
    contents.streams[stream].packets += 1;
    CaptureList<CapturedRtp>& list = contents.packets[stream];
    if (list.size() == list.capacity())
        reserveCaptureList(list, std::max<size_t>(16, 2 * list.size()));
    list.push_back(CapturedRtp{timeNs, rtp.timestamp, rtp.sequenceNumber});
}

} // namespace

void takeCapturedPacket(const CapturedPacket& packet, CaptureContents& contents)
{
    UdpDatagram datagram;
    if (packet.seconds < 0 || packet.seconds >= MAX_CAPTURE_SECONDS ||
        !decodeUdp(packet.linkType, packet.bytes, datagram))
        return;
    addDatagram(datagram, packet.seconds * 1000000000 + packet.nanoseconds, contents);
}

void takeUdpDatagram(const UdpDatagram& datagram, int64_t timeNs, CaptureContents& contents)
{
    if (timeNs >= 0 && timeNs < MAX_CAPTURE_NS)
        addDatagram(datagram, timeNs, contents);
}

} // namespace delayline
