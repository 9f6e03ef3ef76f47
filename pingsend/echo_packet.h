#pragma once
// Bytes of the raw-socket echo: the request we build and the rule that picks our answer out of
// every ICMP message the host receives.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "wire/wire.h"

// The raw-socket request: the echo header (wire/wire.h), identifier and sequence low byte
// first, then a 4-byte send tick (low byte first) as the first bytes of the echo data, then the
// request's secret: 8 random bytes, drawn anew for each request, then the "7" fill. The peer
// echoes all of it, so the order need only agree with our reader.
//
//   0       8      12              20
//   | header | tick | secret (8)    | "7" ...
//
// Room for the header and the 4-byte send tick in front of the echo data.
inline constexpr size_t kEchoRequestHead = EchoHeader::kSize + 4;
// The secret: where the raw-socket request carries it, and its size (a shorter request carries
// as much of it as it holds). The ping-socket request carries it as its first 8 data bytes.
inline constexpr size_t kEchoSecretOffset = kEchoRequestHead;
inline constexpr size_t kEchoSecretSize = 8;

// Writes header (checksum 0) and tick into the first 12 bytes of `packet`, which must be at least
// that long; the rest, the payload, is left as it is.
void stampEchoRequest(std::string &packet, uint8_t echoType, uint16_t identifier,
                      uint16_t sequence, uint32_t tick);

// Where the ICMP message starts in a packet read from a raw socket, or nullopt when the packet
// cannot hold the type and identifier bytes. IPv4 packets carry their IP header (header length
// from 20 to 60 bytes, within the packet); IPv6 packets start with the message.
std::optional<size_t> icmpMessageOffset(std::string_view packet, bool ip6);

enum class PacketVerdict {
    Skip,   // not ours: read on
    Accept, // the answer to our request
    Late,   // read after the time-out: the exchange has failed
};

// What an answer has to match: the request as it was sent and the address it was sent to.
struct SentEcho {
    bool ip6 = false;
    // The whole request as sent, at least kEchoRequestHead bytes: type, identifier, sequence,
    // tick, secret and fill.
    std::string_view request;
    // The target's address in network order: 4 bytes (IPv4) or 16 (IPv6).
    std::string_view target;
};

// What the receive loop does with one packet. A pure function of its arguments, so that it can
// run wherever the packets are read. `source` is the packet's sender (the address that recvfrom
// reported, in network order: 4 or 16 bytes). `elapsed` is the time from the send to the read,
// in ms; equal to `timeout` is still in time, and a negative `timeout` accepts nothing.
//
// An IPv4 message must have a valid checksum before anything else is read of it (the kernel
// checks ICMPv6 for raw sockets itself). Accepted are only
//   - an echo reply from the target that carries the request's identifier and sequence number,
//     and its data (echoDataAnswer, wire/wire.h);
//   - an error report (IPv4 destination unreachable, time exceeded, parameter problem; ICMPv6
//     destination unreachable, packet too big, time exceeded, parameter problem) from any
//     sender, that quotes the request: an ICMP datagram to the target whose header has the
//     request's type, identifier and sequence number.
// Everything else is skipped, redirects (IPv4 5, ICMPv6 137) and source quench (IPv4 4)
// included: they quote the request too, but they are advice about the route, not an answer,
// and the echo reply may still follow.
PacketVerdict classifyPacket(std::string_view packet, std::string_view source,
                             const SentEcho &sent, uint32_t elapsed, int32_t timeout);
