#include "base/hostport.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <memory>

namespace delayline {

namespace {

bool refuse(const char* tool, const std::string& what)
{
    std::fprintf(stderr, "%s: %s\n", tool, what.c_str());
    return false;
}

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// True when every dot-separated part of `host` is decimal digits or 0x and
// hexadecimal digits: a host the resolver would read as a number.
bool looksNumeric(std::string_view host)
{
    for (size_t start = 0;;) {
        size_t dot = host.find('.', start);
        std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        bool hex = part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X');
        for (char c : hex ? part.substr(2) : part)
            if (!(hex ? isHexDigit(c) : isDecimalDigit(c)))
                return false;
        if (dot == std::string_view::npos)
            return true;
        start = dot + 1;
    }
}

// Four decimal parts from 0 to 255, without leading zeros.
bool isDottedQuad(std::string_view host)
{
    int parts = 0;
    for (size_t start = 0;; ++parts) {
        size_t dot = host.find('.', start);
        std::string_view part = host.substr(start, dot == std::string_view::npos ? dot : dot - start);
        unsigned value = 0;
        auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0') || error != std::errc() ||
            end != part.data() + part.size() || value > 255)
            return false;
        if (dot == std::string_view::npos)
            return parts == 3;
        start = dot + 1;
    }
}

// An IPv6 address, with or without a %zone.
bool isIpv6Literal(const std::string& host)
{
    in6_addr address{};
    return inet_pton(AF_INET6, host.substr(0, host.find('%')).c_str(), &address) == 1;
}

} // namespace

bool splitHostPort(const char* tool, std::string_view text, HostPort& hostPort)
{
    std::string_view host;
    std::string_view port;
    bool bracketed = !text.empty() && text.front() == '[';
    if (bracketed) {
        size_t close = text.find(']');
        if (close == std::string_view::npos)
            return refuse(tool, "'" + std::string(text) + "' opens a bracket it does not close: write [ADDRESS]:PORT");
        host = text.substr(1, close - 1);
        if (close + 1 >= text.size() || text[close + 1] != ':')
            return refuse(tool, "'" + std::string(text) + "' has no port: write [ADDRESS]:PORT");
        port = text.substr(close + 2);
    } else {
        size_t colon = text.rfind(':');
        if (colon == std::string_view::npos)
            return refuse(tool, "'" + std::string(text) + "' has no port: write HOST:PORT");
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string_view::npos)
            return refuse(tool, "'" + std::string(text) + "' looks like an IPv6 address: write [ADDRESS]:PORT");
    }
    if (host.empty())
        return refuse(tool, "'" + std::string(text) + "' has no host: write HOST:PORT");
    // The resolver would read a host only up to its first NUL.
    if (host.find('\0') != std::string_view::npos)
        return refuse(tool, "HOST:PORT has a NUL byte in its host");
    if (bracketed && !isIpv6Literal(std::string(host)))
        return refuse(tool, "not an IPv6 address: " + std::string(host));
    bool numeric = !bracketed && looksNumeric(host);
    if (numeric && !isDottedQuad(host))
        return refuse(tool, "not an IPv4 address: " + std::string(host));
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc() || end != port.data() + port.size() || value < 1 || value > 65535)
        return refuse(tool, "the port of '" + std::string(text) + "' must be a whole number from 1 to 65535");
    hostPort.host = std::string(host);
    hostPort.port = static_cast<uint16_t>(value);
    hostPort.literal = bracketed || numeric;
    return true;
}

bool resolveDestination(const HostPort& hostPort, Destination& destination)
{
    addrinfo hints{};
    // A literal is taken as the one family it is written in, never as a name.
    bool v6 = hostPort.host.find(':') != std::string::npos;
    hints.ai_family = !hostPort.literal ? AF_UNSPEC : v6 ? AF_INET6 : AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    hints.ai_protocol = IPPROTO_UDP;
    hints.ai_flags = AI_NUMERICSERV | (hostPort.literal ? AI_NUMERICHOST : 0);
    addrinfo* list = nullptr;
    std::string service = std::to_string(hostPort.port);
    int error = getaddrinfo(hostPort.host.c_str(), service.c_str(), &hints, &list);
    std::unique_ptr<addrinfo, void (*)(addrinfo*)> found(list, [](addrinfo* a) {
        if (a != nullptr)
            freeaddrinfo(a);
    });
    if (error != 0 || found == nullptr) {
        std::fprintf(stderr, "%s: cannot resolve: %s\n", hostPort.host.c_str(),
                     error != 0 ? gai_strerror(error) : "no address");
        return false;
    }
    // The first address of a family we can send to.
    const addrinfo* use = nullptr;
    for (const addrinfo* a = found.get(); a != nullptr && use == nullptr; a = a->ai_next)
        if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && a->ai_addrlen <= sizeof(sockaddr_storage))
            use = a;
    if (use == nullptr) {
        std::fprintf(stderr, "%s: cannot resolve: no IPv4 or IPv6 address\n", hostPort.host.c_str());
        return false;
    }
    destination = Destination{};
    std::memcpy(&destination.address, use->ai_addr, use->ai_addrlen);
    destination.length = use->ai_addrlen;
    destination.family = use->ai_family;
    destination.port = hostPort.port;
    char text[INET6_ADDRSTRLEN] = "";
    const void* raw = destination.family == AF_INET
                          ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(&destination.address)->sin_addr)
                          : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(&destination.address)->sin6_addr);
    inet_ntop(destination.family, raw, text, sizeof text);
    destination.numeric = text;
    return true;
}

Destination withPort(const Destination& destination, uint16_t port)
{
    Destination d = destination;
    d.port = port;
    setPort(d.address, port);
    return d;
}

void setPort(sockaddr_storage& address, uint16_t port)
{
    if (address.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in*>(&address)->sin_port = htons(port);
    else
        reinterpret_cast<sockaddr_in6*>(&address)->sin6_port = htons(port);
}

std::string formatDestination(const Destination& destination)
{
    std::string port = std::to_string(destination.port);
    return destination.family == AF_INET6 ? "[" + destination.numeric + "]:" + port : destination.numeric + ":" + port;
}

std::string numericAddress(bool v6, const unsigned char* bytes)
{
    char text[INET6_ADDRSTRLEN] = "";
    inet_ntop(v6 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
    return text;
}

} // namespace delayline
