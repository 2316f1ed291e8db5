// The capture reader on arbitrary bytes: once as one captured packet of every
// link type it decodes (the UDP payload it finds must lie inside the bytes),
// and once as a whole capture file, whose stream then makes a profile.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analysis/captureprofile.h"
#include "app/capturereader.h"
#include "formats/sdp.h"
#include "net/decode.h"

using namespace delayline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const LinkType linkTypes[] = {LinkType::Ethernet, LinkType::LinuxSll, LinkType::LinuxSll2, LinkType::RawIp,
                                  LinkType::RawIpv4,  LinkType::RawIpv6,  LinkType::Null,      LinkType::Loop};
    for (LinkType linkType : linkTypes) {
        UdpDatagram datagram;
        if (decodeUdp(linkType, std::span<const unsigned char>(data, size), datagram)) {
            if (datagram.payload.data() < data || datagram.payload.data() + datagram.payload.size() > data + size)
                std::abort();
            std::vector<SdpClock> clocks;
            readSdpClocks(datagram.payload, clocks);
        }
    }
    CaptureContents contents;
    if (readCaptureBytes({data, size}, "fuzz", contents)) {
        CaptureProfile result;
        if (profileFromCapture(contents, CaptureProfileSettings{}, "fuzz", result)) {
            // One entry per packet received, lost number and silent slot.
            if (result.profile.empty() || result.packets == 0 ||
                result.profile.size() != result.packets + result.lost + result.silentSlots)
                std::abort();
            formatCaptureSummary(result);
        }
    }
    return 0;
}
