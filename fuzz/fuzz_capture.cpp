// The capture reader on arbitrary bytes: once as one captured packet of every
// link type it decodes (the UDP payload it finds must lie inside the bytes),
// and once as a whole capture file, whose stream then makes a profile.
#include <pcap/pcap.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/captureprofile.h"
#include "formats/capture.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const int linkTypes[] = {DLT_EN10MB, DLT_LINUX_SLL, DLT_LINUX_SLL2, DLT_RAW, DLT_IPV4, DLT_IPV6, DLT_NULL, DLT_LOOP};
    for (int linkType : linkTypes) {
        UdpDatagram datagram;
        if (decodeUdp(linkType, data, size, datagram)) {
            if (datagram.payload < data || datagram.payload + datagram.payloadSize > data + size)
                std::abort();
            std::vector<SdpClock> clocks;
            readSdpClocks(datagram.payload, datagram.payloadSize, clocks);
        }
    }
    CaptureContents contents;
    if (readCaptureBytes(data, size, "fuzz", contents)) {
        CaptureProfile result;
        std::string fault;
        if (profileFromCapture(contents, CaptureProfileSettings{}, result, fault)) {
            if (result.profile.empty() || result.packets == 0)
                std::abort();
            formatCaptureSummary(result);
        }
    }
    return 0;
}
