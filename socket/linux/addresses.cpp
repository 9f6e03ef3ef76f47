#include "addresses.h"
#include "socket_internal.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <algorithm>
#include <cstring>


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

int resolveToVarSin(const std::string &host, const std::string &port, int family, int sockType,
                    int protocol, bool preferIP4, TVarSin &sin)
{
    sin = TVarSin{};
    // A text with an embedded NUL would be resolved as its prefix: refuse it outright.
    if (host.find('\0') != std::string::npos || port.find('\0') != std::string::npos)
        return EAI_NONAME;
    return resolveInFamilyOrder(family, preferIP4, sin, EAI_FAMILY, [&](int one, TVarSin &into) {
        return resolveOnce(host, port, one, sockType, protocol, into);
    });
}

std::string GetSinIP(const TVarSin &sin)
{
    const socklen_t length = sinLength(sin);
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

std::string reverseLookupIPv4(uint32_t address)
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
