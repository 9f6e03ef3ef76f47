#include "addresses.h"

#include "socket_internal.h"
#include "windows/winsock.h"
#include "wire.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

int resolveOnce(const WinsockApi &api, const std::string &host, const std::string &port,
                int family, int sockType, int protocol, TVarSin &sin)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = sockType;
    hints.ai_protocol = protocol;
    addrinfo *found = nullptr;
    const int error = api.getAddrInfo(host.c_str(), port.c_str(), &hints, &found);
    if (error != 0)
        return error;
    if (found == nullptr || found->ai_addr == nullptr) {
        api.freeAddrInfo(found);
        return WSAHOST_NOT_FOUND;
    }
    std::memcpy(&sin, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof(TVarSin)));
    api.freeAddrInfo(found);
    return 0;
}

// The classic resolver shares one host entry per thread inside WinSock, but older stacks kept
// one per process: serialised behind the socket layer's own lock.
std::mutex g_classicResolverMutex;

int resolveIPv4Classic(const WinsockApi &api, const std::string &host, const std::string &port,
                       TVarSin &sin)
{
    sockaddr_in &v4 = sin.AddressV4;
    v4.sin_family = AF_INET;
    // Network byte order without htons, which is a WinSock entry of its own.
    storeBe16(&v4.sin_port, static_cast<uint16_t>(std::atoi(port.c_str())));
    const unsigned long literal = api.inetAddr(host.c_str());
    if (literal != INADDR_NONE || host == "255.255.255.255") {
        v4.sin_addr.s_addr = literal;
        return 0;
    }
    const std::lock_guard lock(g_classicResolverMutex);
    const hostent *entry = api.getHostByName(host.c_str());
    if (entry == nullptr || entry->h_addrtype != AF_INET || entry->h_addr_list[0] == nullptr) {
        sin = TVarSin{};
        const int error = api.lastError();
        return error != 0 ? error : WSAHOST_NOT_FOUND;
    }
    std::memcpy(&v4.sin_addr, entry->h_addr_list[0], 4);
    return 0;
}

} // namespace

int resolveToVarSin(const std::string &host, const std::string &port, int family, int sockType,
                    int protocol, bool preferIP4, TVarSin &sin)
{
    sin = TVarSin{};
    // A text with an embedded NUL would be resolved as its prefix: refuse it outright.
    if (host.find('\0') != std::string::npos || port.find('\0') != std::string::npos)
        return WSAHOST_NOT_FOUND;
    const WinsockApi &api = winsock();
    if (!api.getAddrInfo) {
        if (family == AF_INET6)
            return WSAEAFNOSUPPORT;
        return resolveIPv4Classic(api, host, port, sin);
    }
    return resolveInFamilyOrder(family, preferIP4, sin, WSAEAFNOSUPPORT,
                                [&](int one, TVarSin &into) {
                                    return resolveOnce(api, host, port, one, sockType, protocol,
                                                       into);
                                });
}

std::string GetSinIP(const TVarSin &sin)
{
    const socklen_t length = sinLength(sin);
    if (length == 0)
        return {};
    const WinsockApi &api = winsock();
    if (!api.getNameInfo) {
        if (sinFamily(sin) != AF_INET)
            return {};
        return dottedText(&sin.AddressV4.sin_addr);
    }
    char host[NI_MAXHOST];
    const int error = api.getNameInfo(reinterpret_cast<const sockaddr *>(&sin), length, host,
                                      sizeof host, nullptr, 0, NI_NUMERICHOST | NI_NUMERICSERV);
    if (error != 0)
        return {};
    return host;
}

std::optional<uint32_t> InetAddr(const std::string &text)
{
    if (text.find('\0') != std::string::npos)
        return std::nullopt;
    // WinSock 1.1's own inet_addr (wsock32.dll), which keeps no state between calls.
    const unsigned long address = ::inet_addr(text.c_str());
    if (address == INADDR_NONE)
        return std::nullopt;
    return static_cast<uint32_t>(address);
}

std::string reverseLookupIPv4(uint32_t address)
{
    // Each lookup starts and ends its own use of WinSock 1.1: the library counts start-ups, so
    // one probe's clean-up never ends another's use. The start-up's result is not looked at.
    WSADATA data;
    ::WSAStartup(MAKEWORD(1, 1), &data);
    std::string name;
    const hostent *entry = ::gethostbyaddr(reinterpret_cast<const char *>(&address), 4, AF_INET);
    // The entry belongs to WinSock and to this thread: copied before the clean-up.
    if (entry != nullptr && entry->h_name != nullptr)
        name = entry->h_name;
    ::WSACleanup();
    return name;
}
