#include "socket/addresses.h"

#include "socket/socket_internal.h"
#include "socket/windows/winsock.h"
#include "wire/wire.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

namespace {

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

int nativeGetAddrInfo(const char *host, const char *port, const addrinfo *hints,
                      addrinfo **found)
{
    return winsock().getAddrInfo(host, port, hints, found);
}

void nativeFreeAddrInfo(addrinfo *found)
{
    winsock().freeAddrInfo(found);
}

const int kResolveNoNameError = WSAHOST_NOT_FOUND;
const int kResolveFamilyError = WSAEAFNOSUPPORT;

std::optional<int> resolveWithoutGetAddrInfo(const std::string &host, const std::string &port,
                                             int family, TVarSin &sin)
{
    const WinsockApi &api = winsock();
    if (api.getAddrInfo)
        return std::nullopt;
    if (family == AF_INET6)
        return WSAEAFNOSUPPORT;
    return resolveIPv4Classic(api, host, port, sin);
}

int nativeNumericHost(const TVarSin &sin, socklen_t length, char *host, size_t hostSize)
{
    const WinsockApi &api = winsock();
    if (!api.getNameInfo) {
        if (sinFamily(sin) != AF_INET)
            return WSAEAFNOSUPPORT;
        const std::string text = dottedText(&sin.AddressV4.sin_addr);
        if (text.size() >= hostSize)
            return WSAEFAULT;
        std::memcpy(host, text.c_str(), text.size() + 1);
        return 0;
    }
    return api.getNameInfo(reinterpret_cast<const sockaddr *>(&sin), length, host,
                           static_cast<DWORD>(hostSize), nullptr, 0,
                           NI_NUMERICHOST | NI_NUMERICSERV);
}

std::string reverseLookupIPv4(uint32_t address)
{
    // Each lookup starts and ends its own use of WinSock 1.1: the library counts start-ups, so
    // one probe's clean-up never ends another's use. The start-up's result is not looked at.
    const WinsockApi &api = winsock();
    WSADATA data;
    api.startup(MAKEWORD(1, 1), &data);
    std::string name;
    const hostent *entry = api.getHostByAddr(reinterpret_cast<const char *>(&address), 4, AF_INET);
    // The entry belongs to WinSock and to this thread: copied before the clean-up.
    if (entry != nullptr && entry->h_name != nullptr)
        name = entry->h_name;
    api.cleanup();
    return name;
}
