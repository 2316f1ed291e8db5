/*
 * Converts between RTP and capture files in both directions. exportCapture reads a trace packet by
 * packet, wraps each payload in RTP, UDP and IPv4 and writes it through libpcap, optionally after
 * a SIP INVITE whose SDP names the clock rate; the output takes its final name only once all of it
 * is written. Reading goes the other way: both entry points end in one loop that strips link, IP
 * and UDP headers, collects the clocks found in SDP and sorts RTP packets into streams. The
 * decoders give views into libpcap's buffer, so takePacket copies what it keeps before the next
 * packet is read.
 */
#include "formats/capture.h"

#include <arpa/inet.h>
#include <pcap/pcap.h>

#include <algorithm>
#include <map>
#include <string_view>
#include <tuple>

#include <cstdio>
#include <cstring>

#include "net/byteorder.h"
#include "formats/fileio.h"

namespace {

constexpr int CAPTURE_SNAPLEN = 65535;
// The total length field of IPv4 has 16 bits.
constexpr size_t MAX_IPV4_PACKET = 65535;

// Takes the address as a number with its first part in the top byte: 0x0A000001 gives 10.0.0.1.
std::string dottedQuad(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

} // namespace

// The sum of big-endian 16-bit words used by the IPv4 and UDP checksums, not yet complemented.
// Passing an earlier result as `sum` continues it over another block, which is right only if the
// blocks before had an even size.
uint32_t onesComplementSum(const unsigned char* data, size_t size, uint32_t sum)
{
    size_t k = 0;
    for (; k + 1 < size; k += 2)
        sum += getBe16(data + k);
    // An odd last byte counts as the high half of a word padded with zero.
    if (k < size)
        sum += static_cast<uint32_t>(data[k]) << 8;
    // Carries are added back in at the bottom: 0x2ABCD becomes 0xABCF. One pass may carry again,
    // as 0x1FFFF becomes 0x10000 and then 1. Even 65535 bytes of 0xFF stay below 32 bits before
    // folding.
    while (sum > 0xFFFF)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

// Builds the whole packet in one buffer, from the outside in. The lengths are cast to 16 bits
// without a check, so the caller must keep the IPv4 packet within MAX_IPV4_PACKET.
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
    // Version 4 and a header of five 32-bit words, 20 bytes without options.
    ip[0] = 0x45;
    ip[1] = 0;
    putBe16(ip + 2, static_cast<uint16_t>(IPV4_HEADER_BYTES + udpLength));
    putBe16(ip + 4, identification);
    // The don't-fragment flag, with a fragment offset of zero.
    putBe16(ip + 6, 0x4000);
    ip[8] = 64;
    ip[9] = 17;
    // The checksum field must be zero while the header is summed; the result goes in afterwards.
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
    // The UDP checksum also covers a pseudo header of addresses, protocol and length, which is
    // summed but never written to the packet. Its 12 bytes are an even size, so the sum can
    // continue over the datagram.
    unsigned char pseudo[12];
    putBe32(pseudo, source);
    putBe32(pseudo + 4, destination);
    pseudo[8] = 0;
    pseudo[9] = 17;
    putBe16(pseudo + 10, static_cast<uint16_t>(udpLength));
    uint16_t checksum = static_cast<uint16_t>(~onesComplementSum(udp, udpLength, onesComplementSum(pseudo, 12)));
    // In UDP over IPv4 a zero field means that no checksum was sent, so a computed zero is written
    // as 0xFFFF, its equal in ones' complement.
    putBe16(udp + 6, checksum == 0 ? 0xFFFF : checksum);
    return packet;
}

std::vector<unsigned char> buildRtpPacket(const RtpG192Packet& packet, const ExportSettings& settings, bool marker)
{
    std::vector<unsigned char> rtp(RTP_HEADER_BYTES + packet.payload.size());
    // RTP version 2, without padding, extension or contributing sources.
    rtp[0] = 0x80;
    // The marker shares its byte with the payload type, which must stay below 128 or it would set
    // the marker itself.
    rtp[1] = static_cast<unsigned char>((marker ? 0x80 : 0) | settings.payloadType);
    putBe16(rtp.data() + 2, packet.rtpSeqNo);
    // Milliseconds times clock ticks per millisecond: 20 at 16000 Hz gives 320. The product is
    // taken in 64 bits and cut to 32, so it wraps as RTP timestamps do.
    putBe32(rtp.data() + 4, static_cast<uint32_t>(static_cast<uint64_t>(packet.rtpTs) * (settings.clockRate / 1000)));
    putBe32(rtp.data() + 8, settings.ssrc);
    std::memcpy(rtp.data() + RTP_HEADER_BYTES, packet.payload.data(), packet.payload.size());
    return rtp;
}

// The receiver invites the sender, so the SDP describes where the receiver expects the stream: the
// address and port that exportCapture sends the RTP packets to. The rtpmap line follows its media
// line, the order readSdpClocks relies on.
std::string sipInvite(const ExportSettings& settings)
{
    const std::string receiver = dottedQuad(RECEIVER_ADDRESS);
    const std::string sender = dottedQuad(SENDER_ADDRESS);
    const std::string pt = std::to_string(settings.payloadType);
    // The body is built first because Content-Length needs its size.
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

    // Cleans up after an export that stopped early; the file is then closed without being
    // committed.
    ~CaptureWriter()
    {
        if (dumper != nullptr) {
            pcap_dump_close(dumper); // closes file.file
            // The dumper has closed this FILE, so the pointer is cleared before the member `file`
            // is destroyed and could touch it again.
            file.file = nullptr;
        }
        if (pcap != nullptr)
            pcap_close(pcap);
    }
};

bool openCaptureWriter(const char* path, bool ethernet, CaptureWriter& writer)
{
    if (!openReplacingFile(path, writer.file))
        return false;
    writer.ethernet = ethernet;
    // A handle without a device, which serves to carry the link type and snapshot length. With
    // DLT_RAW a packet begins at its IP header.
    writer.pcap = pcap_open_dead(ethernet ? DLT_EN10MB : DLT_RAW, CAPTURE_SNAPLEN);
    if (writer.pcap != nullptr)
        writer.dumper = pcap_dump_fopen(writer.pcap, writer.file.file);
    // The dumper is also null when the handle could not be made, so one test covers both failures.
    if (writer.dumper == nullptr) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path,
                     writer.pcap != nullptr ? pcap_geterr(writer.pcap) : "libpcap failed");
        return false;
    }
    return true;
}

// Writes one datagram, with the same port at both ends, `timeMs` after `start`, which is in
// seconds. A time of 12345 ms gives start + 12 s and 345000 µs. The identification goes up by one
// per packet and wraps after 65535.
void writeUdp(CaptureWriter& writer, uint64_t timeMs, uint32_t start, uint32_t source, uint32_t destination,
              uint16_t port, const std::vector<unsigned char>& payload)
{
    std::vector<unsigned char> packet =
        buildUdpPacket(source, destination, port, port, writer.identification++, payload, writer.ethernet);
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(start + timeMs / 1000);
    header.ts.tv_usec = static_cast<suseconds_t>(timeMs % 1000 * 1000);
    header.caplen = header.len = static_cast<uint32_t>(packet.size());
    // pcap_dump reports no error; a failed write shows up in closeCaptureWriter.
    pcap_dump(reinterpret_cast<u_char*>(writer.dumper), &header, packet.data());
}

// Ends a successful export and must find an open dumper. The file is committed only after the
// flush succeeded and no earlier write had set the stream's error flag.
bool closeCaptureWriter(CaptureWriter& writer, const char* path)
{
    errno = 0;
    bool flushed = pcap_dump_flush(writer.dumper) == 0 && !std::ferror(writer.file.file);
    // The cause is saved before the close can change errno. An earlier write may have failed
    // without leaving an errno here, so EIO stands in.
    int cause = errno != 0 ? errno : EIO;
    pcap_dump_close(writer.dumper); // closes writer.file.file
    // With the pointers cleared, the destructor has just the pcap handle left to close.
    writer.dumper = nullptr;
    writer.file.file = nullptr;
    if (!flushed) {
        std::fprintf(stderr, "%s: cannot write: %s\n", path, std::strerror(cause));
        return false;
    }
    return commitReplacingFile(writer.file);
}

} // namespace

bool exportCapture(const char* rtpPath, const char* capturePath, const ExportSettings& settings)
{
    RtpG192PacketReader reader;
    std::string fault;
    // The trace is opened before the output, so an unreadable trace creates no file.
    if (!openRtpG192Reader(rtpPath, reader.records, fault)) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    CaptureWriter writer;
    if (!openCaptureWriter(capturePath, settings.ethernet, writer))
        return false;
    if (settings.sdp) {
        std::string invite = sipInvite(settings);
        // The INVITE goes in at time 0, ahead of the RTP packets, so that a reader knows the
        // payload type before the stream starts.
        writeUdp(writer, 0, settings.start, RECEIVER_ADDRESS, SENDER_ADDRESS, SIP_PORT,
                 std::vector<unsigned char>(invite.begin(), invite.end()));
    }
    RtpG192Packet packet;
    ReadStatus status;
    bool first = true;
    uint64_t index = 0;
    while ((status = readRtpG192Packet(reader, packet, fault)) == ReadStatus::Record) {
        // Checked before building, because the 16-bit length fields would silently wrap. With
        // headers of 20, 8 and 12 bytes, 65495 bytes of payload still fit.
        if (IPV4_HEADER_BYTES + UDP_HEADER_BYTES + RTP_HEADER_BYTES + packet.payload.size() > MAX_IPV4_PACKET) {
            std::fprintf(stderr, "%s: packet %llu (sequence number %u) of %u frames is too large for UDP\n", rtpPath,
                         static_cast<unsigned long long>(index), packet.rtpSeqNo, packet.nFrames);
            return false;
        }
        // The marker is set on the first RTP packet alone.
        writeUdp(writer, packet.rcvTime, settings.start, SENDER_ADDRESS, RECEIVER_ADDRESS, RTP_PORT,
                 buildRtpPacket(packet, settings, first));
        first = false;
        ++index;
    }
    // The loop ends on whatever is not a record, so a fault has to be told from the end of the
    // trace. Returning here leaves the capture uncommitted.
    if (status == ReadStatus::Fault) {
        std::fprintf(stderr, "%s\n", fault.c_str());
        return false;
    }
    return closeCaptureWriter(writer, capturePath);
}

std::string formatAddress(const IpAddress& address)
{
    // The longest IPv6 text fits, and an address that cannot be converted gives an empty string.
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(address.v6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
    return text;
}

namespace {

constexpr uint16_t ETHERTYPE_IPV4 = 0x0800;
constexpr uint16_t ETHERTYPE_IPV6 = 0x86DD;
constexpr uint8_t IP_PROTOCOL_UDP = 17;

// A view of bytes that never reads past its end.
struct Bytes {
    const unsigned char* data;
    size_t size;
    bool has(size_t n) const { return size >= n; }
    // Does not check `n`: past the end the size would wrap to a huge value, so callers ask has(n)
    // first.
    Bytes skip(size_t n) const { return Bytes{data + n, size - n}; }
};

// Fills in ports and payload; the payload points into the packet and lives no longer than it. The
// checksum is not verified.
bool decodeUdpHeader(Bytes udp, UdpDatagram& datagram)
{
    if (!udp.has(UDP_HEADER_BYTES))
        return false;
    size_t length = getBe16(udp.data + 4);
    if (length < UDP_HEADER_BYTES)
        return false;
    datagram.sourcePort = getBe16(udp.data);
    datagram.destinationPort = getBe16(udp.data + 2);
    datagram.payload = udp.data + UDP_HEADER_BYTES;
    // A packet cut short by the capture keeps what is there: a length of 180 with 100 bytes
    // captured gives a payload of 92. Both values are at least 8 here, so the subtraction cannot
    // wrap.
    datagram.payloadSize = std::min(length, udp.size) - UDP_HEADER_BYTES;
    return true;
}

bool decodeIpv4(Bytes ip, UdpDatagram& datagram)
{
    if (!ip.has(IPV4_HEADER_BYTES) || ip.data[0] >> 4 != 4)
        return false;
    // The low four bits count 32-bit words: 5 means 20 bytes, more means options.
    size_t headerBytes = 4 * static_cast<size_t>(ip.data[0] & 0x0F);
    size_t total = getBe16(ip.data + 2);
    uint16_t fragment = getBe16(ip.data + 6);
    // The mask 0x3FFF covers the more-fragments flag and the offset, so every fragment is refused,
    // the first included, while don't-fragment passes. A total below the header size is refused
    // too, which keeps the subtraction below from wrapping.
    if (headerBytes < IPV4_HEADER_BYTES || !ip.has(headerBytes) || total < headerBytes ||
        (fragment & 0x3FFF) != 0 || ip.data[9] != IP_PROTOCOL_UDP)
        return false;
    // Starting from empty addresses leaves zeros after the four IPv4 bytes; streams are told apart
    // by all sixteen.
    datagram.source = IpAddress{};
    datagram.destination = IpAddress{};
    std::memcpy(datagram.source.bytes.data(), ip.data + 12, 4);
    std::memcpy(datagram.destination.bytes.data(), ip.data + 16, 4);
    Bytes udp = ip.skip(headerBytes);
    // Short Ethernet frames carry padding after the IP packet; the total length cuts it off.
    udp.size = std::min(udp.size, total - headerBytes);
    return decodeUdpHeader(udp, datagram);
}

bool decodeIpv6(Bytes ip, UdpDatagram& datagram)
{
    constexpr size_t IPV6_HEADER_BYTES = 40;
    if (!ip.has(IPV6_HEADER_BYTES) || ip.data[0] >> 4 != 6)
        return false;
    datagram.source = IpAddress{true, {}};
    datagram.destination = IpAddress{true, {}};
    std::memcpy(datagram.source.bytes.data(), ip.data + 8, 16);
    std::memcpy(datagram.destination.bytes.data(), ip.data + 24, 16);
    uint8_t next = ip.data[6];
    Bytes rest = ip.skip(IPV6_HEADER_BYTES);
    rest.size = std::min(rest.size, static_cast<size_t>(getBe16(ip.data + 4)));
    // Follows the chain of extension headers until UDP or an unknown header. The limit of 16
    // bounds the work on one packet.
    for (int headers = 0; headers < 16; ++headers) {
        size_t length;
        switch (next) {
        case IP_PROTOCOL_UDP:
            return decodeUdpHeader(rest, datagram);
        case 0:  // hop-by-hop options
        case 43: // routing
        case 60: // destination options
            if (!rest.has(2))
                return false;
            // The length field counts units of 8 bytes beyond the first, so 0 means 8 bytes.
            length = 8 * (static_cast<size_t>(rest.data[1]) + 1);
            break;
        case 44: // fragment: only a packet that is its own only fragment
            // The mask keeps the 13-bit offset and the more-fragments flag and ignores the two
            // reserved bits between them.
            if (!rest.has(8) || (getBe16(rest.data + 2) & 0xFFF9) != 0)
                return false;
            length = 8;
            break;
        case 51: // authentication
            if (!rest.has(2))
                return false;
            // The authentication header counts in units of 4 bytes less two, so 4 means 24 bytes.
            length = 4 * (static_cast<size_t>(rest.data[1]) + 2);
            break;
        default:
            return false;
        }
        if (!rest.has(length))
            return false;
        // The type of the following header stands in the first byte of this one and must be read
        // before the view moves on.
        next = rest.data[0];
        rest = rest.skip(length);
    }
    return false;
}

bool decodeIp(Bytes ip, UdpDatagram& datagram)
{
    if (!ip.has(1))
        return false;
    // Any version other than 4 goes to decodeIpv6, which refuses all but 6.
    return ip.data[0] >> 4 == 4 ? decodeIpv4(ip, datagram) : decodeIpv6(ip, datagram);
}

bool decodeByEthertype(uint16_t type, Bytes ip, UdpDatagram& datagram)
{
    if (type == ETHERTYPE_IPV4)
        return decodeIpv4(ip, datagram);
    if (type == ETHERTYPE_IPV6)
        return decodeIpv6(ip, datagram);
    return false;
}

// AF_INET6 differs between systems, for instance 10 on Linux, 28 on FreeBSD and 30 on macOS, and
// the capture holds the number of the system that made it. AF_INET is 2 on all of them.
bool isIpv6Family(uint32_t family)
{
    return family == 10 || family == 24 || family == 28 || family == 30;
}

} // namespace

// Finds the IP packet behind the link header and decodes it. False means that the packet is not
// whole UDP over IP, or that the link type is not handled.
bool decodeUdp(int linkType, const unsigned char* data, size_t size, UdpDatagram& datagram)
{
    Bytes packet{data, size};
    switch (linkType) {
    case DLT_EN10MB: {
        if (!packet.has(ETHERNET_HEADER_BYTES))
            return false;
        size_t at = 12;
        uint16_t type = getBe16(packet.data + at);
        // A VLAN tag puts 4 bytes before the real type, and tags may be stacked. With one tag the
        // type is at 16 and the IP packet at 18.
        while (type == 0x8100 || type == 0x88A8 || type == 0x9100) {
            at += 4;
            if (!packet.has(at + 2))
                return false;
            type = getBe16(packet.data + at);
        }
        return decodeByEthertype(type, packet.skip(at + 2), datagram);
    }
    case DLT_LINUX_SLL:
        // The Linux cooked header has its protocol in the last two of 16 bytes; the second version
        // has it in the first two of 20.
        return packet.has(16) && decodeByEthertype(getBe16(packet.data + 14), packet.skip(16), datagram);
    case DLT_LINUX_SLL2:
        return packet.has(20) && decodeByEthertype(getBe16(packet.data), packet.skip(20), datagram);
    case DLT_RAW:
    case DLT_IPV4:
    case DLT_IPV6:
        return decodeIp(packet, datagram);
    case DLT_NULL:
    case DLT_LOOP: {
        if (!packet.has(4))
            return false;
        // DLT_NULL stores the family in the byte order of the capturing machine, so both readings
        // are tried; DLT_LOOP is always big-endian.
        uint32_t big = getBe32(packet.data), little = getLe32(packet.data);
        bool v4 = big == 2 || (linkType == DLT_NULL && little == 2);
        bool v6 = isIpv6Family(big) || (linkType == DLT_NULL && isIpv6Family(little));
        if (v4)
            return decodeIpv4(packet.skip(4), datagram);
        if (v6)
            return decodeIpv6(packet.skip(4), datagram);
        return false;
    }
    default:
        return false;
    }
}

// Appends a clock for each usable rtpmap line. The payload may begin with SIP headers, as lines of
// other kinds are passed over.
void readSdpClocks(const unsigned char* payload, size_t size, std::vector<SdpClock>& clocks)
{
    // Every UDP payload of the capture passes here: only an SDP body is copied.
    std::string_view text(reinterpret_cast<const char*>(payload), size);
    if (text.find("a=rtpmap:") == std::string_view::npos)
        return;
    // Each media line names its port and payload types; the rtpmap lines
    // after it give their clocks.
    long port = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string_view::npos)
            end = text.size();
        // sscanf needs a terminated string, which a view into the packet is not.
        std::string line(text.substr(at, end - at));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = end + 1;
        char media[16];
        long p = 0;
        unsigned pt = 0, rate = 0;
        if (std::sscanf(line.c_str(), "m=%15s %ld", media, &p) == 2)
            port = p >= 0 && p <= 65535 ? p : -1;
        else if (port >= 0 && std::sscanf(line.c_str(), "a=rtpmap:%u %*[^/]/%u", &pt, &rate) == 2 && pt <= 127 &&
                 rate > 0)
            clocks.push_back(SdpClock{static_cast<uint16_t>(port), static_cast<uint8_t>(pt), rate});
    }
}

namespace {

// Capture times beyond this (the year 2242) are taken for damage: the packet
// is skipped, so that times in ns and their differences fit 64 bits.
constexpr int64_t MAX_CAPTURE_SECONDS = int64_t{1} << 33;

// A stream's identity: destination address, destination port, SSRC.
using StreamKey = std::tuple<bool, std::array<unsigned char, 16>, uint16_t, uint32_t>;

// Looks at one captured packet: an RTP packet joins its stream, an SDP body
// gives its clocks.
void takePacket(int linkType, const pcap_pkthdr& header, const unsigned char* data,
                std::map<StreamKey, uint32_t>& streamIndex, CaptureContents& contents)
{
    UdpDatagram datagram;
    // The time is checked first, and decoding gets the captured length, not the length on the
    // wire, which may be larger.
    if (header.ts.tv_sec < 0 || header.ts.tv_sec >= MAX_CAPTURE_SECONDS ||
        !decodeUdp(linkType, data, header.caplen, datagram))
        return;
    // This comes before the RTP test, since text would not pass it.
    readSdpClocks(datagram.payload, datagram.payloadSize, contents.clocks);
    const unsigned char* rtp = datagram.payload;
    if (datagram.payloadSize < RTP_HEADER_BYTES || rtp[0] >> 6 != 2)
        return;
    uint8_t payloadType = rtp[1] & 0x7F;
    // RTCP may share the port. Its packet types 200 to 204 read as 72 to 76 once the marker bit is
    // masked off.
    if (payloadType >= 72 && payloadType <= 76)
        return;
    uint32_t ssrc = getBe32(rtp + 8);
    StreamKey key{datagram.destination.v6, datagram.destination.bytes, datagram.destinationPort, ssrc};
    // The next free index is stored only if the key is new; otherwise the stream's existing index
    // comes back. It must equal the position in contents.streams, hence the push right after.
    auto [found, added] = streamIndex.emplace(key, static_cast<uint32_t>(contents.streams.size()));
    uint32_t stream = found->second;
    // Source and payload type are those of the first packet; they are not part of the key, so a
    // later change does not split the stream.
    if (added)
        contents.streams.push_back(RtpStream{datagram.source, datagram.destination, datagram.sourcePort,
                                             datagram.destinationPort, ssrc, payloadType, 0});
    contents.streams[stream].packets += 1;
    // The file was opened with nanosecond precision, so tv_usec holds nanoseconds. Seconds below
    // 2^33 keep the product under the limit of 63 bits.
    int64_t timeNs = static_cast<int64_t>(header.ts.tv_sec) * 1000000000 + header.ts.tv_usec;
    contents.packets.push_back(CapturedRtp{stream, timeNs, getBe16(rtp + 2), getBe32(rtp + 4)});
}

// Takes over the handle and closes it on both ways out. After a read error the packets taken so
// far stay in `contents`.
bool readOpenCapture(pcap_t* pcap, const char* name, CaptureContents& contents)
{
    int linkType = pcap_datalink(pcap);
    pcap_pkthdr* header = nullptr;
    const u_char* data = nullptr;
    int status;
    std::map<StreamKey, uint32_t> streamIndex;
    while ((status = pcap_next_ex(pcap, &header, &data)) == 1)
        takePacket(linkType, *header, data, streamIndex, contents);
    // PCAP_ERROR_BREAK is how libpcap reports the end of a file; any other value here is an error.
    // Its message lives in the handle and is printed before the close.
    if (status != PCAP_ERROR_BREAK) {
        std::fprintf(stderr, "%s: %s\n", name, pcap_geterr(pcap));
        pcap_close(pcap);
        return false;
    }
    pcap_close(pcap);
    return true;
}

} // namespace

namespace {

// Reads the capture in `file`, which it closes.
bool readCaptureFile(std::FILE* file, const char* name, CaptureContents& contents)
{
    char error[PCAP_ERRBUF_SIZE] = "";
    // libpcap scales microsecond captures up, so later code sees one unit. On success the handle
    // owns `file` and pcap_close closes it; on failure it is still ours to close.
    pcap_t* pcap = pcap_fopen_offline_with_tstamp_precision(file, PCAP_TSTAMP_PRECISION_NANO, error);
    if (pcap == nullptr) {
        std::fclose(file);
        std::fprintf(stderr, "%s: not a capture libpcap can read: %s\n", name, error);
        return false;
    }
    return readOpenCapture(pcap, name, contents);
}

} // namespace

bool readCapture(const char* path, CaptureContents& contents)
{
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot open: %s\n", path, std::strerror(errno));
        return false;
    }
    return readCaptureFile(file, path, contents);
}

bool readCaptureBytes(const unsigned char* data, size_t size, const char* name, CaptureContents& contents)
{
    // An empty buffer is turned away before fmemopen, which may refuse a size of zero. The cast is
    // harmless, as the stream is opened for reading only.
    std::FILE* file = size > 0 ? fmemopen(const_cast<unsigned char*>(data), size, "rb") : nullptr;
    if (file == nullptr) {
        std::fprintf(stderr, "%s: not a capture libpcap can read: %s\n", name, size > 0 ? std::strerror(errno) : "empty");
        return false;
    }
    return readCaptureFile(file, name, contents);
}
