#include "app/playpackets.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "formats/rtpg192.h"
#include "net/byteorder.h"

namespace delayline {

namespace {

constexpr size_t RTP_HEAD = 12;
constexpr size_t MAX_RTP_OVER_UDP = 65535 - 20 - 8;

} // namespace

// TEMPORARY ADAPTER, to be replaced by the shared packet builder of src/net/
// once it exists: builds each packet as delayline-capture export does today.
bool loadRunPackets(const char* path, const RtpStreamSettings& settings, RunPackets& run)
{
    RtpG192PacketReader reader;
    std::string fault;
    if (!openRtpG192Reader(path, reader.records, fault)) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    RtpG192Packet packet;
    ReadStatus status;
    while ((status = readRtpG192Packet(reader, packet, fault)) == ReadStatus::Record) {
        if (RTP_HEAD + packet.payload.size() > MAX_RTP_OVER_UDP) {
            std::fprintf(stderr, "%s: packet %llu (sequence number %u) of %u frames is too large for UDP\n", path,
                         static_cast<unsigned long long>(run.packets.size()), packet.rtpSeqNo, packet.nFrames);
            return false;
        }
        RunPacket p{packet.rcvTime, run.bytes.size(), RTP_HEAD + packet.payload.size()};
        run.bytes.resize(p.offset + p.size);
        unsigned char* rtp = run.bytes.data() + p.offset;
        rtp[0] = 0x80;
        rtp[1] = static_cast<unsigned char>((run.packets.empty() ? 0x80 : 0) | settings.payloadType);
        putBe16(rtp + 2, packet.rtpSeqNo);
        putBe32(rtp + 4, static_cast<uint32_t>(static_cast<uint64_t>(packet.rtpTs) * (settings.clockRate / 1000)));
        putBe32(rtp + 8, settings.ssrc);
        std::memcpy(rtp + RTP_HEAD, packet.payload.data(), packet.payload.size());
        run.packets.push_back(p);
        if (packet.rcvTime > run.lastRcvTime)
            run.lastRcvTime = packet.rcvTime;
    }
    if (status == ReadStatus::Fault) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    return true;
}

} // namespace delayline
