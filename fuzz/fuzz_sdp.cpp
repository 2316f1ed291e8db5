// The SDP reader of captures on arbitrary text: every clock it takes has a
// payload type up to 127 and a rate from 1 to 10000000, and a whole media
// and rtpmap pair after the text is still read, whatever came before.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "formats/sdp.h"

using namespace delayline;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<SdpClock> clocks;
    readSdpText({data, size}, clocks);
    for (const SdpClock& clock : clocks)
        if (clock.payloadType > 127 || clock.clockRate < 1 || clock.clockRate > MAX_SDP_CLOCK_RATE)
            std::abort();
    std::string text(reinterpret_cast<const char*>(data), size);
    text += "\nm=audio 7 RTP/AVP 1\r\na=rtpmap:1 X/8000/1\n";
    clocks.clear();
    readSdpText({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, clocks);
    if (clocks.empty() || clocks.back().port != 7 || clocks.back().payloadType != 1 || clocks.back().clockRate != 8000)
        std::abort();
    return 0;
}
