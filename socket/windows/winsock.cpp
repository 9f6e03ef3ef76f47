#include "socket/windows/winsock.h"

#include "socket/socket_startup.h"
#include "socket/system_random.h"
#include "socket/unique_socket.h"
#include "socket/windows/system_library.h"

#include <windows.h>

#include <mutex>

namespace {

template <typename Entry> bool lookUp(HMODULE module, const char *name, Entry &entry)
{
    entry = systemEntry<Entry>(module, name);
    return entry != nullptr;
}

std::mutex g_loadMutex;

} // namespace

bool loadWinsock(const wchar_t *library, WinsockApi &api)
{
    // Loading and starting are serialised: WSAStartup counts its callers.
    const std::lock_guard lock(g_loadMutex);
    api = WinsockApi{};
    HMODULE module = loadSystemLibrary(library);
    if (module == nullptr)
        return false;
    const bool complete = lookUp(module, "WSAStartup", api.startup)
        && lookUp(module, "WSACleanup", api.cleanup)
        && lookUp(module, "WSAGetLastError", api.lastError)
        && lookUp(module, "socket", api.socket)
        && lookUp(module, "closesocket", api.closeSocket)
        && lookUp(module, "bind", api.bind)
        && lookUp(module, "getsockname", api.getSockName)
        && lookUp(module, "setsockopt", api.setSockOpt)
        && lookUp(module, "sendto", api.sendTo)
        && lookUp(module, "recvfrom", api.recvFrom)
        && lookUp(module, "ioctlsocket", api.ioctlSocket)
        && lookUp(module, "select", api.select)
        && lookUp(module, "WSAIoctl", api.ioctl)
        && lookUp(module, "inet_addr", api.inetAddr)
        && lookUp(module, "gethostbyname", api.getHostByName)
        && lookUp(module, "gethostbyaddr", api.getHostByAddr);
    if (!complete) {
        FreeLibrary(module);
        api = WinsockApi{};
        return false;
    }
    if (!lookUp(module, "getaddrinfo", api.getAddrInfo)) {
        // Older systems keep the protocol-independent resolver in the IPv6 helper library.
        if (HMODULE helper = loadSystemLibrary(L"wship6.dll")) {
            lookUp(helper, "getaddrinfo", api.getAddrInfo);
            lookUp(helper, "freeaddrinfo", api.freeAddrInfo);
            lookUp(helper, "getnameinfo", api.getNameInfo);
        }
    } else {
        lookUp(module, "freeaddrinfo", api.freeAddrInfo);
        lookUp(module, "getnameinfo", api.getNameInfo);
    }
    if (!api.getAddrInfo || !api.freeAddrInfo || !api.getNameInfo) {
        api.getAddrInfo = nullptr;
        api.freeAddrInfo = nullptr;
        api.getNameInfo = nullptr;
    }
    WSADATA data;
    if (api.startup(MAKEWORD(2, 2), &data) != 0) {
        FreeLibrary(module);
        api = WinsockApi{};
        return false;
    }
    // The library stays loaded and started for the life of the process: probes may still be
    // inside a call when the process ends.
    return true;
}

const WinsockApi &winsock()
{
    // Loaded once, by the first caller (socketLayerStartup, called first thing in main); empty
    // when the load failed, so that a later caller finds no entry rather than a crash.
    static const WinsockApi api = [] {
        WinsockApi loaded;
        loadWinsock(L"ws2_32.dll", loaded);
        return loaded;
    }();
    return api;
}

std::string winsockStartupProblem(const WinsockApi &api)
{
    return api.startup != nullptr ? std::string() : std::string(kWinsockLoadError);
}

std::string socketLayerStartup()
{
    // The random source's library too, while this is the only thread: under Wine, bcrypt mapped
    // by the first of 254 starting probe threads has faulted in the loader and the heap. Only
    // the mapping matters here; a source that fails is told where a draw is used.
    unsigned char warm = 0;
    (void)systemRandomBytes(&warm, sizeof warm);
    return winsockStartupProblem(winsock());
}

void closeNativeSocket(NativeSocket socket)
{
    winsock().closeSocket(socket);
}
