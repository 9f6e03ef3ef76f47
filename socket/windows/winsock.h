#pragma once
// WinSock 2, loaded at run time from ws2_32.dll in the system folder (system_library.h). Only
// the socket layer uses this table; every WinSock call goes through it, the reverse lookup's
// too, so the executable imports no WinSock library at load time.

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
    decltype(&::gethostbyaddr) getHostByAddr = nullptr;
    // The protocol-independent resolver: from ws2_32.dll, else from wship6.dll; absent on
    // systems that have neither, which then resolve IPv4 only.
    decltype(&::getaddrinfo) getAddrInfo = nullptr;
    decltype(&::freeaddrinfo) freeAddrInfo = nullptr;
    decltype(&::getnameinfo) getNameInfo = nullptr;
};

// Loads the system folder's library named `library` and looks up every entry; starts WinSock 2.2. False when the
// library or one of its required entries is missing or the start-up fails.
bool loadWinsock(const wchar_t *library, WinsockApi &api);

// The process's table, loaded from ws2_32.dll by the first call (socketLayerStartup, first thing
// in main). All entries are null when that load failed; main has stopped by then.
const WinsockApi &winsock();

// socketLayerStartup's answer when ws2_32.dll cannot be loaded or started.
inline constexpr const char *kWinsockLoadError = "Error loading Socket interface (ws2_32.dll)!";

// What a table that loadWinsock filled says at start-up: empty when loaded, else
// kWinsockLoadError (loadWinsock leaves the whole table empty on any failure).
std::string winsockStartupProblem(const WinsockApi &api);
