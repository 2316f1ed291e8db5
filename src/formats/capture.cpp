#include "formats/capture.h"

#include <pcap/pcap.h>

#include <cstdio>
#include <cstring>

#include "formats/byteorder.h"
#include "formats/fileio.h"

namespace {

constexpr int CAPTURE_SNAPLEN = 65535;
constexpr size_t MAX_IPV4_PACKET = 65535;

std::string dottedQuad(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

} // namespace

uint32_t onesComplementSum(const unsigned char* data, size_t size, uint32_t sum)
{
    size_t k = 0;
    for (; k + 1 < size; k += 2)
        sum += getBe16(data + k);
    if (k < size)
        sum += static_cast<uint32_t>(data[k]) << 8;
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

std::vector<unsigned char> buildUdpPacket(uint32_t source, uint32_t destination, uint16_t sourcePort,
                                          uint16_t destinationPort, uint16_t identification,
                                          const std::vector<unsigned char>& payload, bool ethernet)
{
    size_t link = ethernet ? ETHERNET_HEADER_BYTES : 0;
    size_t udpLength = UDP_HEADER_BYTES + payload.size();
    std::vector<unsigned char> packet(link + IPV4_HEADER_BYTES + udpLength);
    unsigned char* p = packet.data();
    if (ethernet) {
        // Locally administered addresses that end in the host's last address byte.
        const unsigned char macs[12] = {0x02, 0, 0, 0, 0, static_cast<unsigned char>(destination),
                                        0x02, 0, 0, 0, 0, static_cast<unsigned char>(source)};
        std::memcpy(p, macs, sizeof macs);
        putBe16(p + 12, 0x0800);
        p += ETHERNET_HEADER_BYTES;
    }
    unsigned char* ip = p;
    ip[0] = 0x45;
    ip[1] = 0;
    putBe16(ip + 2, static_cast<uint16_t>(IPV4_HEADER_BYTES + udpLength));
    putBe16(ip + 4, identification);
    putBe16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    putBe16(ip + 10, 0);
    putBe32(ip + 12, source);
    putBe32(ip + 16, destination);
    putBe16(ip + 10, static_cast<uint16_t>(~onesComplementSum(ip, IPV4_HEADER_BYTES)));

    unsigned char* udp = ip + IPV4_HEADER_BYTES;
    putBe16(udp, sourcePort);
    putBe16(udp + 2, destinationPort);
    putBe16(udp + 4, static_cast<uint16_t>(udpLength));
    putBe16(udp + 6, 0);
    if (!payload.empty())
        std::memcpy(udp + UDP_HEADER_BYTES, payload.data(), payload.size());
    unsigned char pseudo[12];
    putBe32(pseudo, source);
    putBe32(pseudo + 4, destination);
    pseudo[8] = 0;
    pseudo[9] = 17;
    putBe16(pseudo + 10, static_cast<uint16_t>(udpLength));
    uint16_t checksum = static_cast<uint16_t>(~onesComplementSum(udp, udpLength, onesComplementSum(pseudo, 12)));
    putBe16(udp + 6, checksum == 0 ? 0xFFFF : checksum);
    return packet;
}

std::vector<unsigned char> buildRtpPacket(const RtpG192Packet& packet, const ExportSettings& settings, bool marker)
{
    std::vector<unsigned char> rtp(RTP_HEADER_BYTES + packet.payload.size());
    rtp[0] = 0x80;
    rtp[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | settings.payloadType);
    putBe16(rtp.data() + 2, packet.rtpSeqNo);
    putBe32(rtp.data() + 4, static_cast<uint32_t>(static_cast<uint64_t>(packet.rtpTs) * (settings.clockRate / 1000)));
    putBe32(rtp.data() + 8, settings.ssrc);
    std::memcpy(rtp.data() + RTP_HEADER_BYTES, packet.payload.data(), packet.payload.size());
    return rtp;
}

std::string sipInvite(const ExportSettings& settings)
{
    const std::string receiver = dottedQuad(RECEIVER_ADDRESS);
    const std::string sender = dottedQuad(SENDER_ADDRESS);
    const std::string pt = std::to_string(settings.payloadType);
    const std::string sdp = "v=0\r\n"
                            "o=- 0 0 IN IP4 " + receiver + "\r\n"
                            "s=delayline\r\n"
                            "c=IN IP4 " + receiver + "\r\n"
                            "t=0 0\r\n"
                            "m=audio " + std::to_string(RTP_PORT) + " RTP/AVP " + pt + "\r\n"
                            "a=rtpmap:" + pt + " G192/" + std::to_string(settings.clockRate) + "\r\n"
                            "a=recvonly\r\n";
    return "INVITE sip:sender@" + sender + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + receiver + ":" + std::to_string(SIP_PORT) + ";branch=z9hG4bK-delayline\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:receiver@" + receiver + ">;tag=delayline\r\n"
           "To: <sip:sender@" + sender + ">\r\n"
           "Call-ID: delayline@" + receiver + "\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:receiver@" + receiver + ":" + std::to_string(SIP_PORT) + ">\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n"
           "\r\n" + sdp;
}

namespace {

// The capture being written, under its temporary name until it is complete.
struct CaptureWriter {
    ReplacingFile file;
    pcap_t* pcap = nullptr;
    pcap_dumper_t* dumper = nullptr;
    bool ethernet = false;
    uint16_t identification = 1;

    ~CaptureWriter()
    {
        if (dumper != nullptr) {
            pcap_dump_close(dumper); // closes file.file
            file.file = nullptr;
        }
        if (pcap != nullptr)
            pcap_close(pcap);
    }
};

bool openCaptureWriter(const char* path, bool ethernet, CaptureWriter& writer)
{
    std::string error;
    if (!openReplacingFile(path, writer.file, error)) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path, error.c_str());
        return false;
    }
    writer.ethernet = ethernet;
    writer.pcap = pcap_open_dead(ethernet ? DLT_EN10MB : DLT_RAW, CAPTURE_SNAPLEN);
    if (writer.pcap != nullptr)
        writer.dumper = pcap_dump_fopen(writer.pcap, writer.file.file);
    if (writer.dumper == nullptr) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path,
                     writer.pcap != nullptr ? pcap_geterr(writer.pcap) : "libpcap failed");
        return false;
    }
    return true;
}

void writeUdp(CaptureWriter& writer, uint64_t timeMs, uint32_t start, uint32_t source, uint32_t destination,
              uint16_t port, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> packet =
        buildUdpPacket(source, destination, port, port, writer.identification++, payload, writer.ethernet);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(start + timeMs / 1000);
    header.ts.tv_usec = static_cast<suseconds_t>(timeMs % 1000 * 1000);
    header.caplen = header.len = static_cast<uint32_t>(packet.size());
    pcap_dump(reinterpret_cast<u_char*>(writer.dumper), &header, packet.data());
}

bool closeCaptureWriter(CaptureWriter& writer, const char* path)
{
    bool ok = pcap_dump_flush(writer.dumper) == 0 && !std::ferror(writer.file.file);
    int cause = errno;
    pcap_dump_close(writer.dumper);
    writer.dumper = nullptr;
    writer.file.file = nullptr;
    std::string error = std::strerror(cause != 0 ? cause : EIO);
    if (!ok || !commitReplacingFile(writer.file, error)) {
        std::fprintf(stderr, "%s: cannot write: %s\n", path, error.c_str());
        return false;
    }
    return true;
}

} // namespace

bool exportCapture(const char* rtpPath, const char* capturePath, const ExportSettings& settings)
{
    RtpG192PacketReader reader;
    std::string fault;
    if (!openRtpG192Reader(rtpPath, reader.records, fault)) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    CaptureWriter writer;
    if (!openCaptureWriter(capturePath, settings.ethernet, writer))
        return false;
    if (settings.sdp) {
        std::string invite = sipInvite(settings);
        writeUdp(writer, 0, settings.start, RECEIVER_ADDRESS, SENDER_ADDRESS, SIP_PORT,
                 std::vector<unsigned char>(invite.begin(), invite.end()));
    }
    RtpG192Packet packet;
    ReadStatus status;
    bool first = true;
    uint64_t index = 0;
    while ((status = readRtpG192Packet(reader, packet, fault)) == ReadStatus::Record) {
        if (IPV4_HEADER_BYTES + UDP_HEADER_BYTES + RTP_HEADER_BYTES + packet.payload.size() > MAX_IPV4_PACKET) {
            std::fprintf(stderr, "%s: packet %llu (sequence number %u) of %u frames is too large for UDP\n", rtpPath,
                         static_cast<unsigned long long>(index), packet.rtpSeqNo, packet.nFrames);
            return false;
        }
        writeUdp(writer, packet.rcvTime, settings.start, SENDER_ADDRESS, RECEIVER_ADDRESS, RTP_PORT,
                 buildRtpPacket(packet, settings, first));
        first = false;
        ++index;
    }
    if (status == ReadStatus::Fault) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    return closeCaptureWriter(writer, capturePath);
}
