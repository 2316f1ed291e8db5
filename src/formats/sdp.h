// SIP and SDP: the INVITE that opens an exported capture, so that capture
// tools decode its stream as RTP and know its clock, and the clock rates
// that SDP in a capture announces.
//
//   INVITE sip:sender@SENDER SIP/2.0           (CRLF after every line)
//   Via, Max-Forwards, From, To, Call-ID, CSeq, Contact
//   Content-Type: application/sdp
//   Content-Length: N
//
//   v=0
//   o=- 0 0 IN IP4 RECEIVER
//   s=delayline
//   c=IN IP4 RECEIVER
//   t=0 0
//   m=audio PORT RTP/AVP PT
//   a=rtpmap:PT G192/HZ
//   a=recvonly
//
// delayline-play's description has the same lines, with s=delayline-play, IN
// IP6 for an IPv6 destination, one m= and rtpmap pair per stream (ports PORT,
// PORT + 2, ...) and no direction line.
//
// Read back, from a UDP payload that is text (not one that starts with a
// byte from 0x80 to 0xBF, as RTP and RTCP packets do): every "m=MEDIA PORT
// ..." line sets the port that the "a=rtpmap:PT NAME/HZ" lines after it give
// clock rates for. HZ is a whole number from 1 to 10000000, followed by
// nothing or by "/CHANNELS"; a line with any other is passed over.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace delayline {

// The largest clock rate taken from SDP, as from --clock-rate.
constexpr uint32_t MAX_SDP_CLOCK_RATE = 10000000;

// A payload type's clock rate announced by SDP for a destination port.
struct SdpClock {
    uint16_t port = 0;
    uint8_t payloadType = 0;
    uint32_t clockRate = 0;
};

// Takes the SDP clock rates out of a UDP payload, if it is text that holds SDP.
void readSdpText(std::span<const unsigned char> payload, std::vector<SdpClock>& clocks);

// The same, for any UDP payload of a capture: the payloads of RTP and RTCP
// packets, which start with a byte from 0x80 to 0xBF (version 2), are not
// searched, since text never starts so (in UTF-8 that byte continues a
// character). Inline, so that most packets of a capture make no call here.
inline void readSdpClocks(std::span<const unsigned char> payload, std::vector<SdpClock>& clocks)
{
    if (payload.empty() || payload[0] < 0x80 || payload[0] > 0xBF)
        readSdpText(payload, clocks);
}

// A session description of G.192 streams, one "m=audio" and "a=rtpmap" pair
// per stream on ports firstPort, firstPort + 2, ...
struct SdpSession {
    std::string name;                // s=
    std::string address;             // numeric, in o= and c=
    bool ipv6 = false;
    uint16_t firstPort = 0;
    uint32_t streams = 1;
    uint8_t payloadType = 0;
    uint32_t clockRate = 0;
    const char* direction = nullptr; // an "a=" line after the streams, or none
};

// The SDP text of `session`, every line ending in CRLF.
[[nodiscard]] std::string sessionDescription(const SdpSession& session);

// The receiver's invitation to the sender of a G.192 stream.
struct SipInvitation {
    uint32_t sender = 0;   // IPv4 address
    uint32_t receiver = 0; // IPv4 address
    uint16_t sipPort = 0;
    uint16_t rtpPort = 0;  // where the receiver takes the stream
    uint8_t payloadType = 0;
    uint32_t clockRate = 0;
};

// The SIP INVITE, with its SDP body, of `invitation`.
[[nodiscard]] std::string sipInvite(const SipInvitation& invitation);

} // namespace delayline
