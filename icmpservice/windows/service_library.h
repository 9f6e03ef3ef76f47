#pragma once
// The echo service's parts, for tests: loading it from a library of another name than
// iphlpapi.dll, and its repeats over a scripted system service.

#include "icmpservice/icmp_service.h"

#include <windows.h>

IcmpServiceEntries loadIcmpServiceFrom(const wchar_t *library);

// IcmpParseReplies, Icmp6ParseReplies: the number of replies that a request sent with an event
// left in its reply buffer once the event is set; 0 with GetLastError's reason when none.
using IcmpParseRepliesFn = IcmpULong(WINAPI *)(void *replyBuffer, IcmpULong replySize);

// The system's entries as its library has them.
struct SystemIcmpService {
    IcmpServiceEntries entries;
    IcmpParseRepliesFn IcmpParseReplies = nullptr;
    IcmpParseRepliesFn Icmp6ParseReplies = nullptr;
};

// The entries the echo client gets: create and close as the system's; the synchronous send of
// each family repeats the request on the schedule of socket/echo_schedule.h through the
// system's asynchronous send (an event per request, all on the caller's handle), the first
// reply of any request counting. A family whose parsing entry the system lacks keeps the
// system's send, unrepeated. Binds the process's one system service: call before any echo.
IcmpServiceEntries repeatingService(const SystemIcmpService &system);
