#include "app/runpackets.h"

#include <cstdio>
#include <cstring>

#include "base/fileio.h"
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

// A packet is built in place as [header][room for an empty frame][payload].
constexpr size_t ROOM = RTP_HEADER_BYTES + sizeof EMPTY_FRAME;

// Writes the RTP header of the packet whose `room` bytes stand before its
// payload of `payloadSize` bytes, and the leading empty frame when the slot's
// first frame had no data; sets where the packet starts in the room and its
// size. A packet too large for UDP is refused with its message.
bool placeHead(unsigned char* room, size_t payloadSize, const RtpStreamSettings& settings, int framesPerPacket,
               int64_t firstTs, const RunPacket& packet, size_t index, const char* path, size_t& start, size_t& size)
{
    int64_t sendTime = slotSendTime(firstTs, framesPerPacket);
    start = sendTime == firstTs ? sizeof EMPTY_FRAME : 0;
    size = ROOM - start + payloadSize;
    if (size > MAX_RTP_OVER_UDP) {
        std::fprintf(stderr, "%s: packet %zu (sequence number %u) of %u frames is too large for UDP\n", path, index,
                     packet.rtpSeqNo, packet.nFrames);
        return false;
    }
    if (start == 0)
        std::memcpy(room + RTP_HEADER_BYTES, EMPTY_FRAME, sizeof EMPTY_FRAME);
    RtpHeader header;
    header.marker = index == 0;
    header.payloadType = settings.payloadType;
    header.sequenceNumber = packet.rtpSeqNo;
    header.timestamp = static_cast<uint32_t>(static_cast<uint64_t>(sendTime) * (settings.clockRate / 1000));
    header.ssrc = settings.ssrc;
    encodeRtpHeader(std::span<unsigned char, RTP_HEADER_BYTES>(room + start, RTP_HEADER_BYTES), header);
    return true;
}

// The frames per slot of the file at `path`: 2 as soon as a packet of two
// records shows, which in a run of two frames per packet is the first one
// or soon after; 1 only from a pass that read and checked every record.
bool inferFramesPerPacket(const char* path, int& framesPerPacket)
{
    RtpG192PacketReader reader;
    if (!openRtpG192Reader(path, reader.records))
        return false;
    RtpG192Packet packet;
    ReadStatus status;
    while ((status = readRtpG192Packet(reader, packet)) == ReadStatus::Record && !reader.grouping.sawTwoFrames) {
    }
    framesPerPacket = framesPerPacketOf(reader.grouping, 0);
    return status != ReadStatus::Fault;
}

} // namespace

bool loadRunPackets(const char* path, const RtpStreamSettings& settings, RunPackets& run)
{
    RtpG192PacketReader reader;
    if (!openRtpG192Reader(path, reader.records))
        return false;
    std::vector<int64_t> firstTs; // of each packet, unwrapped
    RtpG192Packet packet;
    ReadStatus status;
    while ((status = readRtpG192Packet(reader, packet)) == ReadStatus::Record) {
        RunPacket p{packet.rcvTime, packet.rtpSeqNo, packet.nFrames, run.bytes.size(), packet.payload.size()};
        run.bytes.resize(p.offset + ROOM + p.size);
        std::memcpy(run.bytes.data() + p.offset + ROOM, packet.payload.data(), packet.payload.size());
        firstTs.push_back(firstTs.empty() ? packet.rtpTs : unwrap32(firstTs.back(), packet.rtpTs));
        run.packets.push_back(p);
        if (packet.rcvTime > run.lastRcvTime)
            run.lastRcvTime = packet.rcvTime;
    }
    if (status == ReadStatus::Fault)
        return false;
    // The frames per slot known, each packet's head goes into its room.
    run.framesPerPacket = framesPerPacketOf(reader.grouping, settings.framesPerPacket);
    for (size_t k = 0; k < run.packets.size(); ++k) {
        RunPacket& p = run.packets[k];
        size_t start = 0;
        if (!placeHead(run.bytes.data() + p.offset, p.size, settings, run.framesPerPacket, firstTs[k], p, k, path,
                       start, p.size))
            return false;
        p.offset += start;
    }
    return true;
}

bool forEachRunPacket(const char* path, const RtpStreamSettings& settings, const RunPacketSink& sink)
{
    int framesPerPacket = settings.framesPerPacket;
    if (framesPerPacket == 0 && !isRegularFile(path)) {
        // A pipe is read once: held whole until its frames per slot are known.
        RunPackets run;
        if (!loadRunPackets(path, settings, run))
            return false;
        for (const RunPacket& packet : run.packets)
            sink(packet.rcvTime, packetBytes(run, packet));
        return true;
    }
    if (framesPerPacket == 0 && !inferFramesPerPacket(path, framesPerPacket))
        return false;
    RtpG192PacketReader reader;
    if (!openRtpG192Reader(path, reader.records))
        return false;
    std::vector<unsigned char> bytes;
    RtpG192Packet packet;
    ReadStatus status;
    int64_t firstTs = 0;
    for (size_t k = 0; (status = readRtpG192Packet(reader, packet)) == ReadStatus::Record; ++k) {
        firstTs = k == 0 ? packet.rtpTs : unwrap32(firstTs, packet.rtpTs);
        bytes.resize(ROOM + packet.payload.size());
        std::memcpy(bytes.data() + ROOM, packet.payload.data(), packet.payload.size());
        RunPacket p{packet.rcvTime, packet.rtpSeqNo, packet.nFrames, 0, 0};
        size_t start = 0, size = 0;
        if (!placeHead(bytes.data(), packet.payload.size(), settings, framesPerPacket, firstTs, p, k, path, start,
                       size))
            return false;
        sink(packet.rcvTime, std::span<const unsigned char>(bytes).subspan(start, size));
    }
    return status == ReadStatus::End;
}

} // namespace delayline
