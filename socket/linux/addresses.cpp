/*
 * Puts the system resolver behind small functions: lookups and numeric formatting return its EAI_
 * codes unchanged, not errno values, while the reverse lookup turns failure into an empty string.
 */
#include "socket/addresses.h"
#include "socket/socket_internal.h"

#include <arpa/inet.h>
#include <netdb.h>

// On 0 the list in `found` is the caller's, to be released with nativeFreeAddrInfo.
int nativeGetAddrInfo(const char *host, const char *port, const addrinfo *hints,
                      addrinfo **found)
{
    return ::getaddrinfo(host, port, hints, found);
}

void nativeFreeAddrInfo(addrinfo *found)
{
    ::freeaddrinfo(found);
}

const int kResolveNoNameError = EAI_NONAME;
const int kResolveFamilyError = EAI_FAMILY;

std::optional<int> resolveWithoutGetAddrInfo(const std::string &, const std::string &, int,
                                             TVarSin &)
{
    return std::nullopt; // glibc always has getaddrinfo
}

int nativeNumericHost(const TVarSin &sin, socklen_t length, char *host, size_t hostSize)
{
    // The numeric flags format the address without asking a name server.
    return getnameinfo(reinterpret_cast<const sockaddr *>(&sin), length, host,
                       socklen_t(hostSize), nullptr, 0, NI_NUMERICHOST | NI_NUMERICSERV);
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
