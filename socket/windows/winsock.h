#pragma once
// WinSock 2, loaded at run time from ws2_32.dll. Only the socket layer uses this table; every
// WinSock 2 call goes through it, so the executable does not import ws2_32.dll at load time.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <string>

struct WinsockApi {
    decltype(&::WSAStartup) startup = nullptr;
    decltype(&::WSACleanup) cleanup = nullptr;
    decltype(&::WSAGetLastError) lastError = nullptr;
    decltype(&::socket) socket = nullptr;
    decltype(&::closesocket) closeSocket = nullptr;
    decltype(&::bind) bind = nullptr;
    decltype(&::getsockname) getSockName = nullptr;
    decltype(&::setsockopt) setSockOpt = nullptr;
    decltype(&::sendto) sendTo = nullptr;
    decltype(&::recvfrom) recvFrom = nullptr;
    decltype(&::ioctlsocket) ioctlSocket = nullptr;
    decltype(&::select) select = nullptr;
    decltype(&::WSAIoctl) ioctl = nullptr;
    decltype(&::inet_addr) inetAddr = nullptr;
    decltype(&::gethostbyname) getHostByName = nullptr;
    // The protocol-independent resolver: from ws2_32.dll, else from wship6.dll; absent on
    // systems that have neither, which then resolve IPv4 only.
    decltype(&::getaddrinfo) getAddrInfo = nullptr;
    decltype(&::freeaddrinfo) freeAddrInfo = nullptr;
    decltype(&::getnameinfo) getNameInfo = nullptr;
};

// Loads the library named `library` and looks up every entry; starts WinSock 2.2. False when the
// library or one of its required entries is missing or the start-up fails.
bool loadWinsock(const char *library, WinsockApi &api);

// The process's table, loaded once at start-up (before main); every caller after that sees it
// complete.
const WinsockApi &winsock();

// What the process says when ws2_32.dll cannot be loaded, before it ends.
inline constexpr const char *kWinsockLoadError = "Error loading Socket interface (ws2_32.dll)!";
