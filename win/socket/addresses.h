#pragma once
// Address texts and socket-address records over WinSock: the literal tests, resolution, numeric
// text, and the classic IPv4 conversions of WinSock 1.1 that the reverse lookup keeps.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One record for either family: 28 bytes, the size of a sockaddr_in6 (family 2 or 23).
union TVarSin {
    sockaddr_in AddressV4;
    sockaddr_in6 AddressV6;
};
static_assert(sizeof(TVarSin) == 28);

// Address family of a record (AF_INET, AF_INET6, or 0 for a cleared record).
int SinFamily(const TVarSin &sin);
socklen_t SinLength(const TVarSin &sin);

// Four decimal parts 0..255 separated by ".".
bool IsIP(std::string_view text);
// "::" or colon-separated hex groups (at most eight, at most one "::"), optional "%zone".
bool IsIP6(std::string_view text);

// Clears `sin`, then resolves `host`/`port` with getaddrinfo. family: AF_INET, AF_INET6 or
// AF_UNSPEC (then IPv4 first and IPv6 second, the other way round when preferIP4 is false).
// Without the protocol-independent resolver only IPv4 is resolved (inet_addr, gethostbyname).
// Returns 0 or the resolver's WinSock error; after a failure `sin` stays all zero.
int ResolveToVarSin(const std::string &host, const std::string &port, int family, int sockType,
                    int protocol, bool preferIP4, TVarSin &sin);

// Numeric text of the address (getnameinfo with NI_NUMERICHOST); empty when it fails.
std::string GetSinIP(const TVarSin &sin);

// WinSock 1.1's inet_addr reading of a text (also its short dotted forms); nullopt where it
// gives INADDR_NONE, 255.255.255.255 included. The value is in network byte order.
std::optional<uint32_t> InetAddr(const std::string &text);

// Reverse (PTR) lookup of an IPv4 address in network byte order over WinSock 1.1
// (WSAStartup 1.1, gethostbyaddr, WSACleanup within the call): the name as the resolver gives
// it, or empty on every failure. Safe from many threads: the host entry is per thread.
std::string ReverseLookupIPv4(uint32_t address);
