#pragma once
// Address texts and socket-address records: the literal tests, resolution, numeric text, and
// the classic IPv4 conversions that the reverse lookup keeps. Linux: getaddrinfo and friends;
// Windows: WinSock 2 loaded at run time, WinSock 1.1 for the classic conversions.

#if defined(_WIN32)
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// One record for either family: 28 bytes, the size of a sockaddr_in6.
union TVarSin {
    sockaddr_in AddressV4;
    sockaddr_in6 AddressV6;
};
static_assert(sizeof(TVarSin) == 28);

// Address family of a record (AF_INET, AF_INET6, or 0 for a cleared record).
int sinFamily(const TVarSin &sin);
socklen_t sinLength(const TVarSin &sin);
// The address of a record in network order: 4 bytes (IPv4), 16 (IPv6), or none.
std::string sinAddressBytes(const TVarSin &sin);

// Four decimal parts 0..255 separated by ".", as decimalIPv4 reads them (leading zeros too).
bool IsIP(std::string_view text);
// The one reading of an IPv4 address text, used everywhere: numbers and dots with decimal parts
// only (so "010" is ten, and "0x0a" no number), four parts as IsIP reads them, or the classic
// short forms (10.1.7 is 10.1.0.7, 10.7 is 10.0.0.7). The address in network byte order; nullopt
// for any other text.
std::optional<uint32_t> decimalIPv4(std::string_view text);
// A text that the classic reading (inet_aton, inet_addr) takes for an IPv4 address by octal or
// hex parts, and decimalIPv4 does not (0x0a.1.2.3, 0377.1.2.3): no address, and never handed to
// the platform, which would read it its own way.
bool classicOnlyIPv4(std::string_view text);
// "::" or colon-separated hex groups (at most eight, at most one "::"), optional "%zone".
bool IsIP6(std::string_view text);

// Clears `sin`, then resolves `host`/`port` with getaddrinfo. An IPv4 address text is read by
// decimalIPv4 first, and a classicOnlyIPv4 text resolves to nothing (kResolveNoNameError). family: AF_INET, AF_INET6 or
// AF_UNSPEC (then IPv4 first and IPv6 second, the other way round when preferIP4 is false).
// Without the protocol-independent resolver (old Windows) only IPv4 is resolved (inet_addr,
// gethostbyname). Returns 0 or the resolver's error (an EAI_* value, a WinSock error on
// Windows); after a failure `sin` stays all zero.
int resolveToVarSin(const std::string &host, const std::string &port, int family, int sockType,
                    int protocol, bool preferIP4, TVarSin &sin);

// Numeric text of the address (getnameinfo with NI_NUMERICHOST); empty when it fails.
std::string GetSinIP(const TVarSin &sin);

// The address that the reverse lookup is made for: decimalIPv4, except that 255.255.255.255
// (INADDR_NONE, which inet_addr cannot tell from a failure) gives nullopt as every other text
// that is no address. Network byte order.
std::optional<uint32_t> InetAddr(const std::string &text);

// Reverse (PTR) lookup of an IPv4 address in network byte order: the name as the resolver
// gives it, or empty on every failure (no name, refused, unreachable resolver). Thread-safe
// (on Windows WSAStartup 1.1, gethostbyaddr and WSACleanup within the call; the host entry is
// per thread).
std::string reverseLookupIPv4(uint32_t address);
