#include "addresses.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>

namespace {

bool isDecimalDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isHexDigit(char c)
{
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Splits at every `separator`; empty pieces are kept, so "a::b" split at ':' gives a, "", b.
template <typename Visit>
bool forEachPiece(std::string_view text, char separator, Visit visit)
{
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(separator, start);
        if (!visit(text.substr(start, end == std::string_view::npos ? end : end - start)))
            return false;
        if (end == std::string_view::npos)
            return true;
        start = end + 1;
    }
}

// Colon-separated groups of 1 to 4 hex digits, possibly none at all (one side of "::"). The
// last group may be a dotted IPv4 address when `allowIPv4Tail`; it then counts as two groups.
std::optional<int> countGroups(std::string_view text, bool allowIPv4Tail)
{
    if (text.empty())
        return 0;
    int groups = 0;
    bool sawIPv4Tail = false;
    const bool ok = forEachPiece(text, ':', [&](std::string_view group) {
        if (sawIPv4Tail)
            return false; // the IPv4 tail must come last
        if (allowIPv4Tail && group.find('.') != std::string_view::npos) {
            if (!IsIP(group))
                return false;
            sawIPv4Tail = true;
            groups += 2;
            return true;
        }
        if (group.empty() || group.size() > 4 || !std::all_of(group.begin(), group.end(), isHexDigit))
            return false;
        ++groups;
        return true;
    });
    if (!ok)
        return std::nullopt;
    return groups;
}

} // namespace

int SinFamily(const TVarSin &sin)
{
    return sin.AddressV4.sin_family;
}

socklen_t SinLength(const TVarSin &sin)
{
    switch (SinFamily(sin)) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        return 0;
    }
}

bool IsIP(std::string_view text)
{
    int parts = 0;
    const bool ok = forEachPiece(text, '.', [&](std::string_view part) {
        // Three digits are enough for 0..255 and keep the value from overflowing.
        if (part.empty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), isDecimalDigit))
            return false;
        int value = 0;
        for (char c : part)
            value = value * 10 + (c - '0');
        ++parts;
        return value <= 255 && parts <= 4;
    });
    return ok && parts == 4;
}

bool IsIP6(std::string_view text)
{
    const size_t percent = text.find('%');
    if (percent != std::string_view::npos) {
        const std::string_view zone = text.substr(percent + 1);
        const bool zoneOk = !zone.empty() && std::all_of(zone.begin(), zone.end(), [](char c) {
            return c > ' ' && c < 0x7f && c != '%';
        });
        if (!zoneOk)
            return false;
        text = text.substr(0, percent);
    }

    const size_t run = text.find("::");
    if (run == std::string_view::npos) {
        const std::optional<int> groups = countGroups(text, true);
        return groups && *groups == 8;
    }
    const std::string_view head = text.substr(0, run);
    const std::string_view tail = text.substr(run + 2);
    if (tail.find("::") != std::string_view::npos)
        return false;
    const std::optional<int> headGroups = countGroups(head, false);
    const std::optional<int> tailGroups = countGroups(tail, true);
    // "::" stands for at least one zero group.
    return headGroups && tailGroups && *headGroups + *tailGroups <= 7;
}

namespace {

int resolveOnce(const std::string &host, const std::string &port, int family, int sockType,
                int protocol, TVarSin &sin)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = sockType;
    hints.ai_protocol = protocol;
    addrinfo *found = nullptr;
    const int error = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (error != 0)
        return error;
    if (found == nullptr || found->ai_addr == nullptr) {
        freeaddrinfo(found);
        return EAI_NONAME;
    }
    std::memcpy(&sin, found->ai_addr,
                std::min<size_t>(found->ai_addrlen, sizeof(TVarSin)));
    freeaddrinfo(found);
    return 0;
}

} // namespace

int ResolveToVarSin(const std::string &host, const std::string &port, int family, int sockType,
                    int protocol, bool preferIP4, TVarSin &sin)
{
    sin = TVarSin{};
    // A text with an embedded NUL would be resolved as its prefix: refuse it outright.
    if (host.find('\0') != std::string::npos || port.find('\0') != std::string::npos)
        return EAI_NONAME;
    if (family == AF_INET || family == AF_INET6)
        return resolveOnce(host, port, family, sockType, protocol, sin);
    if (family != AF_UNSPEC)
        return EAI_FAMILY;

    const int first = preferIP4 ? AF_INET : AF_INET6;
    const int second = preferIP4 ? AF_INET6 : AF_INET;
    if (resolveOnce(host, port, first, sockType, protocol, sin) == 0)
        return 0;
    sin = TVarSin{};
    const int error = resolveOnce(host, port, second, sockType, protocol, sin);
    if (error != 0)
        sin = TVarSin{};
    return error;
}

std::string GetSinIP(const TVarSin &sin)
{
    const socklen_t length = SinLength(sin);
    if (length == 0)
        return {};
    char host[NI_MAXHOST];
    const int error = getnameinfo(reinterpret_cast<const sockaddr *>(&sin), length, host,
                                  sizeof host, nullptr, 0, NI_NUMERICHOST | NI_NUMERICSERV);
    if (error != 0)
        return {};
    return host;
}

std::optional<uint32_t> InetAddr(const std::string &text)
{
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    // glibc's inet_addr is the classic reading (short forms, octal and hex parts, nothing
    // trailing) and keeps no static state, so it is safe from any thread.
    const in_addr_t address = inet_addr(text.c_str());
    if (address == INADDR_NONE)
        return std::nullopt;
    return address;
}

std::string ReverseLookupIPv4(uint32_t address)
{
    sockaddr_in sin{};
    sin.sin_family = AF_INET;
    sin.sin_addr.s_addr = address;
    char host[NI_MAXHOST];
    // Every failure, EAI_AGAIN from a server that refuses private PTR queries included, means
    // "no name" to the caller.
    if (getnameinfo(reinterpret_cast<const sockaddr *>(&sin), sizeof sin, host, sizeof host,
                    nullptr, 0, NI_NAMEREQD) != 0)
        return {};
    return host;
}
