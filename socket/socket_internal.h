#pragma once
// What the socket layer's shared logic (socket_shared.cpp) asks of the platform: each
// platform's files supply these primitives, and nothing else of the shared logic.

#include "socket/addresses.h"
#include "socket/unique_socket.h"

#include <cstdint>
#include <optional>
#include <string>

// --- Resolution (linux/addresses.cpp, windows/addresses.cpp) ---

// The platform's getaddrinfo and freeaddrinfo (libc's; WinSock's from the loaded table).
int nativeGetAddrInfo(const char *host, const char *port, const addrinfo *hints,
                      addrinfo **found);
void nativeFreeAddrInfo(addrinfo *found);

// The platform's resolver errors: no such name (EAI_NONAME; WSAHOST_NOT_FOUND), and a family
// that is none of AF_INET, AF_INET6, AF_UNSPEC (EAI_FAMILY; WSAEAFNOSUPPORT).
extern const int kResolveNoNameError;
extern const int kResolveFamilyError;

// getnameinfo of the platform with NI_NUMERICHOST | NI_NUMERICSERV into `host`: 0 or its error.
// Where WinSock lacks getnameinfo, the dotted text of an IPv4 address, and an error for IPv6.
int nativeNumericHost(const TVarSin &sin, socklen_t length, char *host, size_t hostSize);

// Where the system has no getaddrinfo (old Windows), the platform's own answer: `sin` resolved
// or cleared, and 0 or its error. nullopt where getaddrinfo is there (always on Linux).
std::optional<int> resolveWithoutGetAddrInfo(const std::string &host, const std::string &port,
                                             int family, TVarSin &sin);

// --- The raw ICMP socket (linux/icmp_block_socket.cpp, windows/icmp_block_socket.cpp) ---

// A new raw ICMP socket of the family (AF_INET or AF_INET6), not inherited by child processes;
// invalid with the system's error in `error` when it cannot be opened.
UniqueSocket openIcmpSocket(int family, int &error);
// A family that is neither AF_INET nor AF_INET6 (EAFNOSUPPORT; WSAEAFNOSUPPORT).
extern const int kFamilyUnsupportedError;

// Gives the processor to the other probes once (sched_yield; Sleep(0)).
void yieldToOtherProbes();
// Bytes of the first waiting datagram (FIONREAD), capped at one largest datagram; a failed
// query counts as nothing waiting.
int waitingBytes(NativeSocket socket);
// Waits until the socket is readable or timeoutMs has passed (negative: no limit): 0 readable,
// the platform's time-out error (ETIMEDOUT; WSAETIMEDOUT), or the error of the failed wait (an
// invalid socket fails at once).
int waitReadable(NativeSocket socket, int timeoutMs);
// Reads the datagram that waits (`waiting` bytes by FIONREAD) into `packet`, its sender into
// `source`, the kernel's receive stamp (tick.h's packet clock) into `arrivedNs` where the
// platform has one: 0, or the error of the failed read.
int receiveDatagram(NativeSocket socket, int waiting, std::string &packet, TVarSin &source,
                    std::optional<int64_t> &arrivedNs);
// Readable, yet nothing waits (ECONNRESET; WSAECONNRESET).
extern const int kNothingWaitingError;
// Nothing came within the wait (ETIMEDOUT; WSAETIMEDOUT).
extern const int kTimedOutError;
