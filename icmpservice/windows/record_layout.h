#pragma once
// Sizes and offsets of the ICMP service's published records for this architecture. Our own
// declarations (icmpservice/icmp_service.h, checked in icmp_service.cpp) and the system's (record_layout_check.cpp) are both checked
// against these numbers, as the two cannot meet in one source file.

#include <cstddef>

namespace icmp_layout {

inline constexpr size_t kPointer = sizeof(void *);

// IP_OPTION_INFORMATION: Ttl, Tos, Flags, OptionsSize, then the options pointer.
inline constexpr size_t kOptionsDataOffset = kPointer;
inline constexpr size_t kOptionInformationSize = 2 * kPointer;

// ICMP_ECHO_REPLY: Address, Status, RoundTripTime, DataSize, Reserved, Data, Options.
inline constexpr size_t kEchoReplyStatusOffset = 4;
inline constexpr size_t kEchoReplyRoundTripOffset = 8;
inline constexpr size_t kEchoReplyDataOffset = 16;
inline constexpr size_t kEchoReplyOptionsOffset = 16 + kPointer;
inline constexpr size_t kEchoReplySize = kEchoReplyOptionsOffset + kOptionInformationSize;

// IPV6_ADDRESS_EX is packed: a sockaddr_in6 without its family field. ICMPV6_ECHO_REPLY puts
// Status on the next 4-byte boundary after it.
inline constexpr size_t kIPv6AddressExSize = 26;
inline constexpr size_t kEcho6ReplyStatusOffset = 28;
inline constexpr size_t kEcho6ReplyRoundTripOffset = 32;
inline constexpr size_t kEcho6ReplySize = 36;

} // namespace icmp_layout
