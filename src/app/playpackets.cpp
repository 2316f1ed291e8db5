/*
 * Reads an RTP/G.192 file packet by packet and appends each packet's RTP bytes to one shared
 * buffer, with an offset and size to find them again. The loop ends at the end of the file or at a
 * fault, and only the latter fails.
 */
#include "app/playpackets.h"


#include "formats/rtpg192.h"

namespace delayline {

bool loadRunPackets(const char* path, const RtpStreamSettings& settings, RunPackets& run)
{
    RtpG192PacketReader reader;
    if (!openRtpG192Reader(path, reader.records))
        return false;
    RtpG192Packet packet;
    ReadStatus status;
    while ((status = readRtpG192Packet(reader, packet)) == ReadStatus::Record) {
        if (!fitsInUdp(path, run.packets.size(), packet))
            return false;
        std::vector<unsigned char> rtp = buildRtpPacket(packet, settings, run.packets.empty());
        // The offset is the buffer's size before the insertion below, so it must be taken first.
        RunPacket p{packet.rcvTime, run.bytes.size(), rtp.size()};
        run.bytes.insert(run.bytes.end(), rtp.begin(), rtp.end());
        run.packets.push_back(p);
        if (packet.rcvTime > run.lastRcvTime)
            run.lastRcvTime = packet.rcvTime;
    }
    return status != ReadStatus::Fault;
}

} // namespace delayline
