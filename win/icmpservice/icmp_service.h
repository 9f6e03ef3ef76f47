#pragma once
// The operating system's ICMP echo service: iphlpapi.dll's IcmpCreateFile, IcmpSendEcho2,
// Icmp6CreateFile, Icmp6SendEcho2 and IcmpCloseHandle, loaded at run time.
//
// The records are declared here rather than taken from <ipexport.h>: the echo client declares
// its request options without an initialiser and relies on the fields being zero, and
// mingw-w64 has no ICMPV6_ECHO_REPLY and an unpacked IPV6_ADDRESS_EX. Each record has the
// published layout, checked below and against the system's declarations in
// record_layout_check.cpp.

#include "icmpservice/record_layout.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>
#include <string>

using IcmpHandle = HANDLE;
inline const IcmpHandle kInvalidIcmpHandle = INVALID_HANDLE_VALUE;
using IPAddr = unsigned long; // IPv4 address in network byte order (ULONG)

struct IP_OPTION_INFORMATION {
    uint8_t Ttl = 0;
    uint8_t Tos = 0;
    uint8_t Flags = 0;
    uint8_t OptionsSize = 0;
    uint8_t *OptionsData = nullptr;
};
static_assert(offsetof(IP_OPTION_INFORMATION, OptionsData) == icmp_layout::kOptionsDataOffset);
static_assert(sizeof(IP_OPTION_INFORMATION) == icmp_layout::kOptionInformationSize);

struct ICMP_ECHO_REPLY {
    IPAddr Address;         // the node that answered
    unsigned long Status;   // one of the IcmpStatus values
    unsigned long RoundTripTime; // milliseconds
    uint16_t DataSize;
    uint16_t Reserved;
    void *Data;
    IP_OPTION_INFORMATION Options;
};
static_assert(offsetof(ICMP_ECHO_REPLY, Status) == icmp_layout::kEchoReplyStatusOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, RoundTripTime) == icmp_layout::kEchoReplyRoundTripOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, Data) == icmp_layout::kEchoReplyDataOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, Options) == icmp_layout::kEchoReplyOptionsOffset);
static_assert(sizeof(ICMP_ECHO_REPLY) == icmp_layout::kEchoReplySize);

#pragma pack(push, 1)
// A sockaddr_in6 without its leading 16-bit family field.
struct IPV6_ADDRESS_EX {
    uint16_t sin6_port;
    unsigned long sin6_flowinfo;
    uint16_t sin6_addr[8];
    unsigned long sin6_scope_id;
};
#pragma pack(pop)
static_assert(sizeof(IPV6_ADDRESS_EX) == icmp_layout::kIPv6AddressExSize);
static_assert(sizeof(IPV6_ADDRESS_EX) == sizeof(sockaddr_in6) - sizeof(ADDRESS_FAMILY));

struct ICMPV6_ECHO_REPLY {
    IPV6_ADDRESS_EX Address;
    unsigned long Status;
    unsigned int RoundTripTime;
};
static_assert(offsetof(ICMPV6_ECHO_REPLY, Status) == icmp_layout::kEcho6ReplyStatusOffset);
static_assert(offsetof(ICMPV6_ECHO_REPLY, RoundTripTime)
              == icmp_layout::kEcho6ReplyRoundTripOffset);
static_assert(sizeof(ICMPV6_ECHO_REPLY) == icmp_layout::kEcho6ReplySize);

// Status numbers of a reply (IP_STATUS).
namespace IcmpStatus {
inline constexpr uint32_t Success = 0;
inline constexpr uint32_t Base = 11000;
inline constexpr uint32_t DestNetUnreachable = 11002;
inline constexpr uint32_t DestHostUnreachable = 11003;
inline constexpr uint32_t DestProtUnreachable = 11004;
inline constexpr uint32_t DestPortUnreachable = 11005;
inline constexpr uint32_t PacketTooBig = 11009;
inline constexpr uint32_t TimedOut = 11010;
inline constexpr uint32_t TtlExpiredTransit = 11013;
inline constexpr uint32_t TtlExpiredReassem = 11014;
inline constexpr uint32_t ParamProblem = 11015;
inline constexpr uint32_t GeneralFailure = 11050;
inline constexpr uint32_t DestUnreachable = 11040;
} // namespace IcmpStatus

// The entry points as iphlpapi.dll exports them (WINAPI: stdcall on 32-bit Windows).
using IcmpCreateFileFn = HANDLE(WINAPI *)();
using IcmpCloseHandleFn = BOOL(WINAPI *)(HANDLE handle);
// Synchronous when called with no event, no completion routine and no context. Returns the
// number of replies written into replyBuffer (0 for none or any failure, GetLastError tells).
using IcmpSendEcho2Fn = DWORD(WINAPI *)(HANDLE handle, HANDLE event, void *apcRoutine,
                                        void *apcContext, IPAddr destination,
                                        const void *requestData, WORD requestSize,
                                        IP_OPTION_INFORMATION *requestOptions, void *replyBuffer,
                                        DWORD replySize, DWORD timeout);
using Icmp6SendEcho2Fn = DWORD(WINAPI *)(HANDLE handle, HANDLE event, void *apcRoutine,
                                         void *apcContext, sockaddr_in6 *source,
                                         sockaddr_in6 *destination, const void *requestData,
                                         WORD requestSize, IP_OPTION_INFORMATION *requestOptions,
                                         void *replyBuffer, DWORD replySize, DWORD timeout);

// The service's entry points; each is null when iphlpapi.dll lacks it (or cannot be loaded).
struct IcmpServiceEntries {
    IcmpCreateFileFn IcmpCreateFile = nullptr;
    IcmpCloseHandleFn IcmpCloseHandle = nullptr;
    IcmpSendEcho2Fn IcmpSendEcho2 = nullptr;
    IcmpCreateFileFn Icmp6CreateFile = nullptr;
    Icmp6SendEcho2Fn Icmp6SendEcho2 = nullptr;
};

// Loads iphlpapi.dll once at start-up and looks its entries up by name, in the order
// IcmpCreateFile, IcmpCloseHandle, IcmpSendEcho2, Icmp6CreateFile, Icmp6SendEcho2.
IcmpServiceEntries LoadIcmpService();
// The same from a library of another name (tests).
IcmpServiceEntries LoadIcmpServiceFrom(const char *library);
// Keeps the library: a probe may still be inside a service call when the process ends.
void UnloadIcmpService();

// What the user is told when this process can send IPv4 echoes neither through the service nor
// on a raw socket.
std::string NoRightToPingMessage();
