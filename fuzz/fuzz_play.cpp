// delayline-play's HOST:PORT and the session description it writes, on
// arbitrary bytes: a streams count (2 bytes), a payload type and a clock rate
// (a byte each), then the HOST:PORT text.
//
// A HOST:PORT taken has a port from 1 to 65535, and its host is either a
// literal that the resolver reads as exactly that address (dotted decimal
// that prints back the same, or an IPv6 address in brackets, with or without
// a zone) or a name the resolver reads as no number at all. For a literal, the description of the
// streams is CRLF lines only, and read back as SDP it gives every stream's
// port, payload type and clock rate, in order.
#include <arpa/inet.h>
#include <netdb.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/play.h"
#include "formats/sdp.h"
#include "base/hostport.h"

using namespace delayline;

namespace {

// Whether getaddrinfo reads `host` as a numeric address of `family`, without
// any lookup.
bool numericFor(const std::string& host, int family)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_flags = AI_NUMERICHOST;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    int error = getaddrinfo(host.c_str(), nullptr, &hints, &found);
    if (found != nullptr)
        freeaddrinfo(found);
    return error == 0;
}

void checkDescription(const HostPort& hostPort, uint32_t streams, uint8_t payloadType, uint32_t clockRate)
{
    Destination destination;
    if (!resolveDestination(hostPort, destination))
        return; // an IPv6 zone the system does not know, said as the tool says it
    PlaySettings settings;
    settings.streams = streams;
    settings.rtp.payloadType = payloadType;
    settings.rtp.clockRate = clockRate;
    const std::string text = playSessionDescription(destination, settings);
    for (size_t k = 0; k < text.size(); ++k)
        if ((text[k] == '\n') != (k > 0 && text[k - 1] == '\r') || (text[k] == '\r' && text[k + 1] != '\n'))
            std::abort();
    if (text.size() < 2 || text.substr(text.size() - 2) != "\r\n")
        std::abort();
    std::vector<SdpClock> clocks;
    readSdpText({reinterpret_cast<const unsigned char*>(text.data()), text.size()}, clocks);
    if (clocks.size() != streams)
        std::abort();
    for (uint32_t s = 0; s < streams; ++s)
        if (clocks[s].port != hostPort.port + 2 * s || clocks[s].payloadType != payloadType ||
            clocks[s].clockRate != clockRate)
            std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 4)
        return 0;
    const uint32_t streams = 1 + (data[0] | data[1] << 8) % MAX_STREAMS;
    const uint8_t payloadType = data[2] % 128;
    const uint32_t clockRate = 1000 * (1 + data[3] % 192);
    const std::string_view text(reinterpret_cast<const char*>(data + 4), size - 4);
    HostPort hostPort;
    if (!splitHostPort("fuzz", text, hostPort))
        return 0;
    if (hostPort.port == 0 || hostPort.host.empty())
        std::abort();
    const std::string& host = hostPort.host;
    if (!hostPort.literal) {
        // A name is never one of the resolver's numeric forms (1.2.3, 0x7f.1, 2130706433).
        if (numericFor(host, AF_UNSPEC))
            std::abort();
        return 0;
    }
    if (host.find(':') == std::string::npos) {
        in_addr address{};
        char back[INET_ADDRSTRLEN] = "";
        if (inet_pton(AF_INET, host.c_str(), &address) != 1 || inet_ntop(AF_INET, &address, back, sizeof back) == nullptr ||
            host != back)
            std::abort();
    } else {
        in6_addr address{};
        if (inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), &address) != 1)
            std::abort();
    }
    // As the tool does: all the streams' ports within 65535.
    if (hostPort.port + 2 * (streams - 1) <= 65535)
        checkDescription(hostPort, streams, payloadType, clockRate);
    return 0;
}
