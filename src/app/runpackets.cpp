#include "app/runpackets.h"

#include <cstdio>
#include <cstring>

#include "formats/rtpg192.h"
#include "net/rtp.h"
#include "net/rtptime.h"
#include "net/udp.h"

namespace delayline {

namespace {

// An empty G.192 frame: the sync word and a length of 0, little-endian.
constexpr unsigned char EMPTY_FRAME[] = {0x21, 0x6B, 0x00, 0x00};

// The largest RTP packet that one UDP datagram over IPv4 carries.
constexpr size_t MAX_RTP_OVER_UDP = MAX_IPV4_PACKET - IPV4_HEADER_BYTES - UDP_HEADER_BYTES;

} // namespace

bool loadRunPackets(const char* path, const RtpStreamSettings& settings, RunPackets& run)
{
    RtpG192PacketReader reader;
    if (!openRtpG192Reader(path, reader.records))
        return false;
    // Each packet is laid out as [header][room for an empty frame][payload]
    // until the frames per slot are known.
    constexpr size_t ROOM = RTP_HEADER_BYTES + sizeof EMPTY_FRAME;
    std::vector<int64_t> firstTs; // of each packet, unwrapped
    RtpG192Packet packet;
    ReadStatus status;
    while ((status = readRtpG192Packet(reader, packet)) == ReadStatus::Record) {
        RunPacket p{packet.rcvTime, packet.rtpSeqNo, packet.nFrames, run.bytes.size(), ROOM + packet.payload.size()};
        run.bytes.resize(p.offset + p.size);
        std::memcpy(run.bytes.data() + p.offset + ROOM, packet.payload.data(), packet.payload.size());
        firstTs.push_back(firstTs.empty() ? packet.rtpTs : unwrap32(firstTs.back(), packet.rtpTs));
        run.packets.push_back(p);
        if (packet.rcvTime > run.lastRcvTime)
            run.lastRcvTime = packet.rcvTime;
    }
    if (status == ReadStatus::Fault)
        return false;

    run.framesPerPacket = framesPerPacketOf(reader.grouping, settings.framesPerPacket);
    const uint64_t ticksPerUnit = settings.clockRate / 1000;
    for (size_t k = 0; k < run.packets.size(); ++k) {
        RunPacket& p = run.packets[k];
        int64_t sendTime = slotSendTime(firstTs[k], run.framesPerPacket);
        if (sendTime == firstTs[k]) {
            p.offset += sizeof EMPTY_FRAME;
            p.size -= sizeof EMPTY_FRAME;
        } else {
            std::memcpy(run.bytes.data() + p.offset + RTP_HEADER_BYTES, EMPTY_FRAME, sizeof EMPTY_FRAME);
        }
        if (p.size > MAX_RTP_OVER_UDP) {
            std::fprintf(stderr, "%s: packet %zu (sequence number %u) of %u frames is too large for UDP\n", path, k,
                         p.rtpSeqNo, p.nFrames);
            return false;
        }
        RtpHeader header;
        header.marker = k == 0;
        header.payloadType = settings.payloadType;
        header.sequenceNumber = p.rtpSeqNo;
        header.timestamp = static_cast<uint32_t>(static_cast<uint64_t>(sendTime) * ticksPerUnit);
        header.ssrc = settings.ssrc;
        encodeRtpHeader(std::span<unsigned char, RTP_HEADER_BYTES>(run.bytes.data() + p.offset, RTP_HEADER_BYTES),
                        header);
    }
    return true;
}

} // namespace delayline
