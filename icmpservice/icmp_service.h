#pragma once
// The operating system's ICMP echo service. On Windows it is iphlpapi.dll's IcmpCreateFile,
// IcmpSendEcho2, Icmp6CreateFile, Icmp6SendEcho2 and IcmpCloseHandle, loaded at run time from
// the system folder, the synchronous send repeating its request on the schedule of
// socket/echo_schedule.h through the asynchronous one (windows/service_library.h). On
// Linux it is the kernel's unprivileged ICMP ("ping") sockets: one handle is one ping socket of
// one family, one echo exchange (socket/echo_exchange.h) runs on it and answers directly
// (IcmpEcho). The records and entry points of Windows keep the published layout of iphlpapi's
// records (checked in windows/icmp_service.cpp and against the system's own declarations in
// windows/record_layout_check.cpp).
//
// The records are declared here rather than taken from <ipexport.h>: the echo client declares
// its request options without an initialiser and relies on the fields being zero, and
// mingw-w64 has no ICMPV6_ECHO_REPLY and an unpacked IPV6_ADDRESS_EX.

#include "socket/addresses.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#if defined(_WIN32)
// iphlpapi's own types and calling convention (stdcall on 32-bit Windows).
#include <winsock2.h>
#include <ws2tcpip.h>
using IcmpHandle = HANDLE;
inline const IcmpHandle kInvalidIcmpHandle = INVALID_HANDLE_VALUE;
using IcmpULong = unsigned long; // ULONG, DWORD
using IcmpBool = BOOL;
#define ICMP_SERVICE_API WINAPI
#else
#include <netinet/in.h>
using IcmpHandle = intptr_t;
inline constexpr IcmpHandle kInvalidIcmpHandle = -1;
using IcmpULong = uint32_t;
using IcmpBool = bool;
#define ICMP_SERVICE_API
#endif

using IPAddr = IcmpULong; // IPv4 address in network byte order

struct IP_OPTION_INFORMATION {
    uint8_t Ttl = 0;
    uint8_t Tos = 0;
    uint8_t Flags = 0;
    uint8_t OptionsSize = 0;
    uint8_t *OptionsData = nullptr;
};

struct ICMP_ECHO_REPLY {
    IPAddr Address;              // the node that answered
    IcmpULong Status;            // one of the IcmpStatus values
    IcmpULong RoundTripTime;     // milliseconds
    uint16_t DataSize;
    uint16_t Reserved;
    void *Data;
    IP_OPTION_INFORMATION Options;
};

#pragma pack(push, 1)
// A sockaddr_in6 without its leading 16-bit family field.
struct IPV6_ADDRESS_EX {
    uint16_t sin6_port;
    IcmpULong sin6_flowinfo;
    uint16_t sin6_addr[8];
    IcmpULong sin6_scope_id;
};
#pragma pack(pop)
static_assert(sizeof(IPV6_ADDRESS_EX) == 26);

struct ICMPV6_ECHO_REPLY {
    IPV6_ADDRESS_EX Address;
    IcmpULong Status;
    uint32_t RoundTripTime;
};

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

// The status a received ICMP error of (type, code) gets; family AF_INET or AF_INET6.
uint32_t icmpStatusOf(int family, uint8_t type, uint8_t code);

// The largest request the service sends: its size travels as a 16-bit count.
inline constexpr size_t kIcmpLargestRequest = 0xFFFF;

using IcmpCreateFileFn = IcmpHandle(ICMP_SERVICE_API *)();
using IcmpCloseHandleFn = IcmpBool(ICMP_SERVICE_API *)(IcmpHandle handle);
// Synchronous when called with no event, no completion routine and no context (pass nullptr).
// Returns the number of replies written into replyBuffer (0 for none or any failure; then
// icmpServiceLastError tells why).
using IcmpSendEcho2Fn = IcmpULong(ICMP_SERVICE_API *)(
    IcmpHandle handle, void *event, void *apcRoutine, void *apcContext, IPAddr destination,
    const void *requestData, uint16_t requestSize, IP_OPTION_INFORMATION *requestOptions,
    void *replyBuffer, IcmpULong replySize, IcmpULong timeout);
using Icmp6SendEcho2Fn = IcmpULong(ICMP_SERVICE_API *)(
    IcmpHandle handle, void *event, void *apcRoutine, void *apcContext, sockaddr_in6 *source,
    sockaddr_in6 *destination, const void *requestData, uint16_t requestSize,
    IP_OPTION_INFORMATION *requestOptions, void *replyBuffer, IcmpULong replySize,
    IcmpULong timeout);

// One echo as the echo client asks for it, and what came of it: the shape in which Linux's ping
// sockets answer (IcmpEcho below); Windows's service answers in its records instead.
struct IcmpEchoCall {
    TVarSin target{};          // the destination, of the handle's family
    uint8_t ttl = 0;           // 0: the system's default
    std::string_view data;     // the echo data
    uint32_t timeoutMs = 0;
};
struct IcmpEchoResult {
    bool answered = false;     // false: icmpServiceLastError tells why
    TVarSin from{};            // the node that answered
    uint32_t status = 0;       // one of the IcmpStatus values
    uint32_t roundTripMs = 0;
    std::string data;          // the data an echo reply brought back
};
using IcmpEchoFn = IcmpEchoResult(ICMP_SERVICE_API *)(IcmpHandle handle, const IcmpEchoCall &call);

// The service's entry points; each is null when the service lacks it (on Windows, when
// iphlpapi.dll lacks it or cannot be loaded). On Linux the create entry of a family is null
// when the kernel refuses this process ping sockets of that family (net.ipv4.ping_group_range),
// so that family takes the raw socket path.
struct IcmpServiceEntries {
    IcmpCreateFileFn IcmpCreateFile = nullptr;
    IcmpCloseHandleFn IcmpCloseHandle = nullptr;
    IcmpSendEcho2Fn IcmpSendEcho2 = nullptr;
    IcmpCreateFileFn Icmp6CreateFile = nullptr;
    Icmp6SendEcho2Fn Icmp6SendEcho2 = nullptr;
    // Linux: one echo of either family, answered directly; the record-shaped send entries stay
    // null there.
    IcmpEchoFn IcmpEcho = nullptr;
};

// Binds the service once at start-up: on Windows loads iphlpapi.dll and looks its entries up by
// name, in the order IcmpCreateFile, IcmpCloseHandle, IcmpSendEcho2, Icmp6CreateFile,
// Icmp6SendEcho2; on Linux opens and closes one ping socket per family. What it loads is never
// unloaded: when the window closes mid-sweep, probes may still be inside a service call.
IcmpServiceEntries loadIcmpService();

// The system's error of the calling thread's last failed service call, read right after it
// (errno on Linux, GetLastError on Windows); 0 when it left none.
int icmpServiceLastError();
// That error when a call waited out its time-out and nothing came (ETIMEDOUT; IP_REQ_TIMED_OUT).
extern const int kIcmpServiceTimedOut;

// What the user is told when this process can send IPv4 echoes neither through the service nor
// on a raw socket: the ways to allow it on this system.
std::string noRightToPingMessage();
