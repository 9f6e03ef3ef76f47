#pragma once
// The echo service from a library of another name than iphlpapi.dll (tests).

#include "icmpservice/icmp_service.h"

IcmpServiceEntries loadIcmpServiceFrom(const char *library);
