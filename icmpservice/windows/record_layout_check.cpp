// The system's own declarations of the service's records, checked against the same numbers as
// ours (icmp_service.h); nothing here is called.

#include "icmpservice/windows/record_layout.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstddef>

static_assert(offsetof(::IP_OPTION_INFORMATION, OptionsData) == icmp_layout::kOptionsDataOffset);
static_assert(sizeof(::IP_OPTION_INFORMATION) == icmp_layout::kOptionInformationSize);
static_assert(offsetof(::ICMP_ECHO_REPLY, Status) == icmp_layout::kEchoReplyStatusOffset);
static_assert(offsetof(::ICMP_ECHO_REPLY, RoundTripTime)
              == icmp_layout::kEchoReplyRoundTripOffset);
static_assert(offsetof(::ICMP_ECHO_REPLY, Data) == icmp_layout::kEchoReplyDataOffset);
static_assert(offsetof(::ICMP_ECHO_REPLY, Options) == icmp_layout::kEchoReplyOptionsOffset);
static_assert(sizeof(::ICMP_ECHO_REPLY) == icmp_layout::kEchoReplySize);
