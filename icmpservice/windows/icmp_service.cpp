#include "icmpservice/icmp_service.h"

#include "icmpservice/windows/record_layout.h"
#include "icmpservice/windows/service_library.h"

#include <windows.h>

#include <cstddef>

// Our records have the published layout.
static_assert(offsetof(IP_OPTION_INFORMATION, OptionsData) == icmp_layout::kOptionsDataOffset);
static_assert(sizeof(IP_OPTION_INFORMATION) == icmp_layout::kOptionInformationSize);
static_assert(offsetof(ICMP_ECHO_REPLY, Status) == icmp_layout::kEchoReplyStatusOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, RoundTripTime) == icmp_layout::kEchoReplyRoundTripOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, Data) == icmp_layout::kEchoReplyDataOffset);
static_assert(offsetof(ICMP_ECHO_REPLY, Options) == icmp_layout::kEchoReplyOptionsOffset);
static_assert(sizeof(ICMP_ECHO_REPLY) == icmp_layout::kEchoReplySize);
static_assert(sizeof(IPV6_ADDRESS_EX) == icmp_layout::kIPv6AddressExSize);
static_assert(sizeof(IPV6_ADDRESS_EX) == sizeof(sockaddr_in6) - sizeof(ADDRESS_FAMILY));
static_assert(offsetof(ICMPV6_ECHO_REPLY, Status) == icmp_layout::kEcho6ReplyStatusOffset);
static_assert(offsetof(ICMPV6_ECHO_REPLY, RoundTripTime)
              == icmp_layout::kEcho6ReplyRoundTripOffset);
static_assert(sizeof(ICMPV6_ECHO_REPLY) == icmp_layout::kEcho6ReplySize);

namespace {

template <typename Entry> Entry lookUp(HMODULE module, const char *name)
{
    return reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(module, name)));
}

} // namespace

IcmpServiceEntries loadIcmpServiceFrom(const char *library)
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

IcmpServiceEntries loadIcmpService()
{
    return loadIcmpServiceFrom("iphlpapi.dll");
}

const int kIcmpServiceTimedOut = static_cast<int>(IcmpStatus::TimedOut);

int icmpServiceLastError()
{
    return static_cast<int>(GetLastError());
}

std::string noRightToPingMessage()
{
    return "This process cannot send ICMP echo requests: the system's ICMP echo service "
           "(IcmpCreateFile and IcmpSendEcho2 of iphlpapi.dll) is missing, and opening a raw "
           "ICMP socket needs administrator rights. Run the program as an administrator.";
}
