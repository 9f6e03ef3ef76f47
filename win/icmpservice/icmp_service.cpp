#include "icmpservice/icmp_service.h"

#include <windows.h>

namespace {

template <typename Entry> Entry lookUp(HMODULE module, const char *name)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace

IcmpServiceEntries LoadIcmpServiceFrom(const char *library)
{
    IcmpServiceEntries entries;
    // A missing library or entry is no error: that family takes the raw socket path.
    HMODULE module = LoadLibraryA(library);
    if (module == nullptr)
        return entries;
    entries.IcmpCreateFile = lookUp<IcmpCreateFileFn>(module, "IcmpCreateFile");
    entries.IcmpCloseHandle = lookUp<IcmpCloseHandleFn>(module, "IcmpCloseHandle");
    entries.IcmpSendEcho2 = lookUp<IcmpSendEcho2Fn>(module, "IcmpSendEcho2");
    entries.Icmp6CreateFile = lookUp<IcmpCreateFileFn>(module, "Icmp6CreateFile");
    entries.Icmp6SendEcho2 = lookUp<Icmp6SendEcho2Fn>(module, "Icmp6SendEcho2");
    return entries;
}

IcmpServiceEntries LoadIcmpService()
{
    return LoadIcmpServiceFrom("iphlpapi.dll");
}

void UnloadIcmpService()
{
    // The library stays until the process is gone: when the window closes mid-sweep, probes
    // are still inside IcmpSendEcho2, and the entries stay bound in the echo client.
}

std::string NoRightToPingMessage()
{
    return "This process cannot send ICMP echo requests: the system's ICMP echo service "
           "(IcmpCreateFile and IcmpSendEcho2 of iphlpapi.dll) is missing, and opening a raw "
           "ICMP socket needs administrator rights. Run the program as an administrator.";
}
