/*
 * Collects the clock rates that SDP text announces, and builds SDP descriptions and a SIP INVITE
 * that carries one. Reading goes line by line and remembers the port of the latest media line,
 * which the rtpmap lines after it are filed under. Writing is plain string assembly: the INVITE
 * fills in a session, has it described, and puts its own header lines in front.
 */
#include "formats/sdp.h"

#include <cstdio>
#include <string_view>

namespace delayline {

namespace {

// The most significant byte comes first, so the address is a number in host order.
std::string dottedQuad(uint32_t address)
{
    return std::to_string(address >> 24) + "." + std::to_string((address >> 16) & 0xFF) + "." +
           std::to_string((address >> 8) & 0xFF) + "." + std::to_string(address & 0xFF);
}

// The clock rate of an rtpmap's "RATE" or "RATE/CHANNELS": a whole number
// from 1 to MAX_SDP_CLOCK_RATE, channels a whole number; false for anything else.
bool clockRateOf(std::string_view text, uint32_t& rate)
{
    auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    // Without a slash the whole text is the number. "48000/2" passes; "48000/" does not, since its
    // channels are empty.
    const size_t slash = text.find('/');
    const std::string_view number = text.substr(0, slash);
    if (!digits(number) || (slash != std::string_view::npos && !digits(text.substr(slash + 1))))
        return false;
    uint64_t value = 0;
    for (char c : number) {
        value = value * 10 + static_cast<uint64_t>(c - '0');
        // Checked after every digit, so the value cannot overflow however long the number is.
        if (value > MAX_SDP_CLOCK_RATE)
            return false;
    }
    rate = static_cast<uint32_t>(value);
    return value >= 1;
}

} // namespace

void readSdpText(std::span<const unsigned char> payload, std::vector<SdpClock>& clocks)
{
    std::string_view text(reinterpret_cast<const char*>(payload.data()), payload.size());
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
        // Copied because sscanf needs a terminating NUL, which a view into the payload does not
        // have.
        std::string line(text.substr(at, end - at));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        at = end + 1;
        char media[16];
        long p = 0;
        unsigned pt = 0;
        // %n is not counted in sscanf's result, so a rateAt above 0 is what shows that the name
        // and its slash matched. For "a=rtpmap:96 G192/16000" it is 17, where "16000" starts.
        int rateAt = 0;
        uint32_t rate = 0;
        // A port out of range becomes -1, so the rtpmap lines under it are passed over instead of
        // being filed under the previous port.
        if (std::sscanf(line.c_str(), "m=%15s %ld", media, &p) == 2)
            port = p >= 0 && p <= 65535 ? p : -1;
        else if (port >= 0 && std::sscanf(line.c_str(), "a=rtpmap:%u %*[^/]/%n", &pt, &rateAt) == 1 && rateAt > 0 &&
                 pt <= 127 && clockRateOf(std::string_view(line).substr(static_cast<size_t>(rateAt)), rate))
            clocks.push_back(SdpClock{static_cast<uint16_t>(port), static_cast<uint8_t>(pt), rate});
    }
}

std::string sessionDescription(const SdpSession& session)
{
    const std::string in = std::string("IN ") + (session.ipv6 ? "IP6 " : "IP4 ") + session.address + "\r\n";
    const std::string pt = std::to_string(session.payloadType);
    std::string sdp = "v=0\r\n"
                      "o=- 0 0 " + in +
                      "s=" + session.name + "\r\n"
                      "c=" + in +
                      "t=0 0\r\n";
    // Three streams from port 5004 get 5004, 5006 and 5008. The sum is 32 bits wide and does not
    // wrap at 65535, so the caller has to keep the last port in range.
    for (uint32_t s = 0; s < session.streams; ++s)
        sdp += "m=audio " + std::to_string(session.firstPort + 2 * s) + " RTP/AVP " + pt + "\r\n"
               "a=rtpmap:" + pt + " G192/" + std::to_string(session.clockRate) + "\r\n";
    if (session.direction)
        sdp += std::string("a=") + session.direction + "\r\n";
    return sdp;
}

std::string sipInvite(const SipInvitation& invitation)
{
    const std::string receiver = dottedQuad(invitation.receiver);
    const std::string sender = dottedQuad(invitation.sender);
    const std::string sipPort = std::to_string(invitation.sipPort);
    SdpSession session;
    session.name = "delayline";
    session.address = receiver;
    session.firstPort = invitation.rtpPort;
    session.payloadType = invitation.payloadType;
    session.clockRate = invitation.clockRate;
    session.direction = "recvonly";
    // Built before the header lines because Content-Length states its size in bytes; the blank
    // line between them is not counted. The session keeps its defaults of one stream and IPv4.
    const std::string sdp = sessionDescription(session);
    return "INVITE sip:sender@" + sender + " SIP/2.0\r\n"
           "Via: SIP/2.0/UDP " + receiver + ":" + sipPort + ";branch=z9hG4bK-delayline\r\n"
           "Max-Forwards: 70\r\n"
           "From: <sip:receiver@" + receiver + ">;tag=delayline\r\n"
           "To: <sip:sender@" + sender + ">\r\n"
           "Call-ID: delayline@" + receiver + "\r\n"
           "CSeq: 1 INVITE\r\n"
           "Contact: <sip:receiver@" + receiver + ":" + sipPort + ">\r\n"
           "Content-Type: application/sdp\r\n"
           "Content-Length: " + std::to_string(sdp.size()) + "\r\n"
           "\r\n" + sdp;
}

} // namespace delayline
