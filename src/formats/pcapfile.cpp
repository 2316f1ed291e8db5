#include "formats/pcapfile.h"

#include <pcap/pcap.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

namespace delayline {

void PcapCloser::operator()(pcap* handle) const
{
    pcap_close(handle);
}

void PcapDumperCloser::operator()(pcap_dumper* dumper) const
{
    pcap_dump_close(dumper);
}

namespace {

constexpr int CAPTURE_SNAPLEN = 65535;

LinkType linkTypeOf(int dlt)
{
    switch (dlt) {
    case DLT_EN10MB:
        return LinkType::Ethernet;
    case DLT_LINUX_SLL:
        return LinkType::LinuxSll;
    case DLT_LINUX_SLL2:
        return LinkType::LinuxSll2;
    case DLT_RAW:
        return LinkType::RawIp;
    case DLT_IPV4:
        return LinkType::RawIpv4;
    case DLT_IPV6:
        return LinkType::RawIpv6;
    case DLT_NULL:
        return LinkType::Null;
    case DLT_LOOP:
        return LinkType::Loop;
    default:
        return LinkType::Other;
    }
}

} // namespace

bool openPcapWriter(const char* path, LinkType linkType, PcapWriter& writer)
{
    if (!openReplacingFile(path, writer.file))
        return false;
    writer.pcap.reset(pcap_open_dead(linkType == LinkType::Ethernet ? DLT_EN10MB : DLT_RAW, CAPTURE_SNAPLEN));
    if (writer.pcap != nullptr)
        writer.dumper.reset(pcap_dump_fopen(writer.pcap.get(), writer.file.file.get()));
    if (writer.dumper == nullptr) {
        std::fprintf(stderr, "%s: cannot create: %s\n", path,
                     writer.pcap != nullptr ? pcap_geterr(writer.pcap.get()) : "libpcap failed");
        return false;
    }
    (void)writer.file.file.release(); // the dumper closes it
    return true;
}

void writePcapPacket(PcapWriter& writer, int64_t seconds, uint32_t microseconds, std::span<const unsigned char> bytes)
{
    pcap_pkthdr header{};
    header.ts.tv_sec = static_cast<time_t>(seconds);
    header.ts.tv_usec = static_cast<suseconds_t>(microseconds);
    header.caplen = header.len = static_cast<uint32_t>(bytes.size());
    errno = 0;
    pcap_dump(reinterpret_cast<u_char*>(writer.dumper.get()), &header, bytes.data());
    // The FILE's error flag stays set, but errno is soon overwritten: keep the first cause.
    if (writer.error == 0 && std::ferror(pcap_dump_file(writer.dumper.get())))
        writer.error = errno != 0 ? errno : EIO;
}

bool closePcapWriter(PcapWriter& writer)
{
    errno = 0;
    bool flushed = pcap_dump_flush(writer.dumper.get()) == 0 && !std::ferror(pcap_dump_file(writer.dumper.get()));
    int cause = writer.error != 0 ? writer.error : errno != 0 ? errno : EIO;
    writer.dumper.reset(); // closes the file
    if (!flushed) {
        std::fprintf(stderr, "%s: cannot write: %s\n", writer.file.path.c_str(), std::strerror(cause));
        return false;
    }
    return commitReplacingFile(writer.file);
}

namespace {

// A classic pcap's seconds are an unsigned 32-bit field, which libpcap hands
// back sign-extended: a capture time from 2038 to 2106 comes out negative.
// Taken back as unsigned here; pcapng's 64-bit times never come out
// negative short of damage, which the stream reader drops.
int64_t captureSeconds(int64_t seconds)
{
    constexpr int64_t WRAP = int64_t{1} << 32;
    return seconds < 0 && seconds >= -WRAP / 2 ? seconds + WRAP : seconds;
}

// What the packet callback of a capture being read needs, and the exception
// a sink threw (it must not unwind through libpcap's frames).
struct Reading {
    pcap* handle = nullptr;
    CapturedPacket packet;
    const CapturedPacketSink* sink = nullptr;
    std::exception_ptr thrown;
};

void takePacket(u_char* user, const pcap_pkthdr* header, const u_char* data)
{
    Reading& reading = *reinterpret_cast<Reading*>(user);
    reading.packet.seconds = captureSeconds(header->ts.tv_sec);
    reading.packet.nanoseconds = header->ts.tv_usec;
    reading.packet.bytes = std::span<const unsigned char>(data, header->caplen);
    try {
        (*reading.sink)(reading.packet);
    } catch (...) {
        reading.thrown = std::current_exception();
        pcap_breakloop(reading.handle);
    }
}

// Reads the capture in `file`. libpcap's loop hands over the packets with
// less work each than a call for each one (pcap_next_ex).
bool readCaptureFile(FilePtr file, const char* name, const CapturedPacketSink& sink)
{
    char error[PCAP_ERRBUF_SIZE] = "";
    PcapHandle pcap(pcap_fopen_offline_with_tstamp_precision(file.get(), PCAP_TSTAMP_PRECISION_NANO, error));
    if (pcap == nullptr) {
        std::fprintf(stderr, "%s: not a capture libpcap can read: %s\n", name, error);
        return false;
    }
    (void)file.release(); // libpcap closes it with the handle
    Reading reading;
    reading.handle = pcap.get();
    reading.packet.linkType = linkTypeOf(pcap_datalink(pcap.get()));
    reading.sink = &sink;
    const int status = pcap_loop(pcap.get(), -1, takePacket, reinterpret_cast<u_char*>(&reading));
    if (reading.thrown)
        std::rethrow_exception(reading.thrown);
    if (status != 0) {
        std::fprintf(stderr, "%s: %s\n", name, pcap_geterr(pcap.get()));
        return false;
    }
    return true;
}

// libpcap reads through the FILE's buffer: a real one of our own, which
// outlives the FILE. A quarter of IO_BUFFER_BYTES: each packet is copied
// out of it soon after read() filled it, and the first touch of a larger
// buffer's pages costs more than the read()s it saves.
constexpr size_t CAPTURE_READ_BUFFER_BYTES = 256 * 1024;

} // namespace

bool readPcapFile(const char* path, const CapturedPacketSink& sink)
{
    AlignedBytes buffer = allocateAligned(CAPTURE_READ_BUFFER_BYTES);
    FilePtr file(std::fopen(path, "rb"));
    if (file == nullptr) {
        std::fprintf(stderr, "%s: cannot open: %s\n", path, std::strerror(errno));
        return false;
    }
    std::setvbuf(file.get(), reinterpret_cast<char*>(buffer.get()), _IOFBF, CAPTURE_READ_BUFFER_BYTES);
    return readCaptureFile(std::move(file), path, sink);
}

bool readPcapBytes(std::span<const unsigned char> bytes, const char* name, const CapturedPacketSink& sink)
{
    FilePtr file(!bytes.empty() ? fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb") : nullptr);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: not a capture libpcap can read: %s\n", name,
                     !bytes.empty() ? std::strerror(errno) : "empty");
        return false;
    }
    return readCaptureFile(std::move(file), name, sink);
}

} // namespace delayline
