// Packet capture files, read and written by libpcap; this is the only file
// that sees libpcap's interface.
//
// Written: classic pcap, microsecond timestamps, link type RAW (each packet
// starts with its IPv4 header) or Ethernet, snapshot length 65535; the file
// appears only once complete (see ReplacingFile).
// Read: pcap or pcapng (microsecond or nanosecond times), packet by packet,
// in file order, with its link type (net/decode.h) and capture time.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/fileio.h"
#include "net/decode.h"

struct pcap;
struct pcap_dumper;

namespace delayline {

struct PcapCloser {
    void operator()(pcap* handle) const;
};
struct PcapDumperCloser {
    void operator()(pcap_dumper* dumper) const; // closes the file it writes to
};
using PcapHandle = std::unique_ptr<pcap, PcapCloser>;
using PcapDumper = std::unique_ptr<pcap_dumper, PcapDumperCloser>;

// A capture being written, under its temporary name until it is complete.
struct PcapWriter {
    ReplacingFile file; // its FILE belongs to the dumper once that is open
    PcapHandle pcap;
    PcapDumper dumper;
    int error = 0; // errno of the first write that failed, kept until it is reported
};

// Creates the capture at `path` for packets of `linkType` (Ethernet or
// RawIp); on failure prints "PATH: cannot create: why" and returns false.
[[nodiscard]] bool openPcapWriter(const char* path, LinkType linkType, PcapWriter& writer);

// Appends one packet captured at `seconds` and `microseconds`.
void writePcapPacket(PcapWriter& writer, int64_t seconds, uint32_t microseconds, std::span<const unsigned char> bytes);

// Completes the capture; on failure prints "PATH: cannot write: why",
// leaves no capture and returns false.
[[nodiscard]] bool closePcapWriter(PcapWriter& writer);

// Receives each packet of a capture being read: any callable, taken by
// reference (it must outlive the call it is passed to), called through one
// pointer (a capture's every packet passes here).
class CapturedPacketSink {
public:
    template <typename Take>
    CapturedPacketSink(const Take& take)
        : context_(&take), call_([](const void* context, const CapturedPacket& packet) {
              (*static_cast<const Take*>(context))(packet);
          })
    {
    }
    void operator()(const CapturedPacket& packet) const { call_(context_, packet); }

private:
    const void* context_;
    void (*call_)(const void* context, const CapturedPacket& packet);
};

// Hands every packet of the capture at `path` to `sink`. On failure (not a
// capture, a capture cut short, one that libpcap refuses) prints one line
// naming the file and what is wrong and returns false.
[[nodiscard]] bool readPcapFile(const char* path, const CapturedPacketSink& sink);

// The same for a capture held in memory; `name` names it in the message.
[[nodiscard]] bool readPcapBytes(std::span<const unsigned char> bytes, const char* name, const CapturedPacketSink& sink);

} // namespace delayline
