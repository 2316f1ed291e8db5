// Where datagrams go: a destination written HOST:PORT on a command line.
//
//   192.0.2.7:5004        an IPv4 address: four decimal parts from 0 to 255,
//                         then the port
//   [2001:db8::7]:5004    an IPv6 address in brackets, then the port
//   media.example:5004    a name, looked up with getaddrinfo (its first
//                         address, IPv4 or IPv6)
//
// PORT is decimal, 1 to 65535. A host of digits, dots and 0x-hexadecimal
// parts alone is an IPv4 address or nothing: the resolver's older forms
// (1.2.3, 0177.0.0.1, 0x7f.1, 2130706433) are refused, not sent to.
#pragma once

#include <sys/socket.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace delayline {

// HOST:PORT taken apart, before any lookup.
struct HostPort {
    std::string host; // without the brackets of an IPv6 literal
    uint16_t port = 0;
    bool literal = false; // an IPv4 or IPv6 address, never looked up as a name
};

// A destination address ready for sendmsg.
struct Destination {
    sockaddr_storage address{};
    socklen_t length = 0;
    int family = 0;      // AF_INET or AF_INET6
    std::string numeric; // the address as text, "127.0.0.1" or "::1"
    uint16_t port = 0;
};

// Takes HOST:PORT apart; on a fault (no ":PORT", an empty host, a port that
// is not a whole number from 1 to 65535, an unclosed bracket, brackets round
// no IPv6 address, a numeric host that is no dotted-decimal IPv4 address)
// prints "TOOL: what is wrong" and returns false.
[[nodiscard]] bool splitHostPort(const char* tool, std::string_view text, HostPort& hostPort);

// Looks up `hostPort.host` (a literal is taken as it stands) and fills
// `destination` with its first address. On failure prints "HOST: cannot
// resolve: why" and returns false.
[[nodiscard]] bool resolveDestination(const HostPort& hostPort, Destination& destination);

// `destination` with its port replaced.
[[nodiscard]] Destination withPort(const Destination& destination, uint16_t port);

// Sets the port of an IPv4 or IPv6 socket address.
void setPort(sockaddr_storage& address, uint16_t port);

// The numeric text of an IPv6 (`v6`) or IPv4 address held in network order
// at `bytes` (16 or 4 of them): "2001:db8::7", "192.0.2.7".
[[nodiscard]] std::string numericAddress(bool v6, const unsigned char* bytes);

// "ADDRESS:PORT", or "[ADDRESS]:PORT" for IPv6.
[[nodiscard]] std::string formatDestination(const Destination& destination);

} // namespace delayline
