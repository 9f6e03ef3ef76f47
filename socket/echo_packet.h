#pragma once
// Bytes of an echo exchange: the request we build and the one rule that picks our answer out of
// the ICMP messages a transport reads (echo_exchange.h runs it; every transport, ping socket or
// raw socket, in the program or in its helper, hands its messages to it).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "wire/wire.h"

// The raw-socket request: the echo header (wire/wire.h), identifier and sequence low byte
// first, then a 4-byte send tick (low byte first) as the first bytes of the echo data, then the
// "7" fill. A ping-socket request's data are the fill alone. The data decide nothing: an answer
// is matched by its identifier and sequence number.
//
//   0       8      12
//   | header | tick | "7" ...
//
// Room for the header and the 4-byte send tick in front of the echo data.
inline constexpr size_t kEchoRequestHead = EchoHeader::kSize + 4;

// The ICMP error messages (RFC 792, RFC 4443) that can end an exchange: they quote the request
// and say why no echo reply will come. One list for the acceptance rule and the kernel filter.
// Redirect and source quench are left out on purpose: they quote the request too, but they are
// advice about the route, not an answer, and the echo reply may still follow.
inline constexpr uint8_t kEchoErrorTypesV4[] = {kUnreachV4, kTimeExceededV4, kParamProblemV4};
inline constexpr uint8_t kEchoErrorTypesV6[] = {kUnreachV6, kPacketTooBigV6, kTimeExceededV6,
                                                kParamProblemV6};
inline constexpr std::span<const uint8_t> echoErrorTypes(bool ip6)
{
    return ip6 ? std::span<const uint8_t>(kEchoErrorTypesV6)
               : std::span<const uint8_t>(kEchoErrorTypesV4);
}

// Writes header (checksum 0) and tick into the first 12 bytes of `packet`, which must be at least
// that long; the rest, the payload, is left as it is.
void stampEchoRequest(std::string &packet, uint8_t echoType, uint16_t identifier,
                      uint16_t sequence, uint32_t tick);

// Where the ICMP message starts in a packet read from a raw socket, or nullopt when the packet
// cannot hold the type and identifier bytes. IPv4 packets carry their IP header (header length
// from 20 to 60 bytes, within the packet); IPv6 packets start with the message.
std::optional<size_t> icmpMessageOffset(std::string_view packet, bool ip6);

// One ICMP message as a transport read it, reduced to what the acceptance rule looks at. The
// views point into the transport's buffer.
struct ReceivedIcmp {
    uint8_t type = 0, code = 0;
    // Who sent it (address bytes in network order; empty when the system did not say).
    std::string_view source;
    // An echo reply: its own echo header and data. An error report: the echo header (and what
    // follows) of the datagram it quotes.
    std::string_view echo;
    // An error report: the destination of the datagram it quotes (address bytes).
    std::string_view quotedDestination;
    // Not 0: our own stack refused the quoted request after it was sent (a ping socket's local
    // error); the exchange fails with this error.
    int localError = 0;
    // The kernel's receive stamp (tick.h's packet clock), where there is one.
    std::optional<int64_t> arrivedNs;
};

// A packet read from a raw socket as the rule sees it; nullopt for what cannot answer any
// request (too short, a wrong IPv4 checksum, a type that is neither echo reply nor in the error
// list, an error that quotes no ICMP datagram). The views point into `packet` and `source`.
std::optional<ReceivedIcmp> readRawIcmp(std::string_view packet, bool ip6,
                                        std::string_view source);

// The acceptance rule: whether `message` answers `request` (the echo request as sent, header
// and data) sent to `target` (address bytes). Accepted are only
//   - an echo reply from the target that carries the request's identifier and sequence number,
//     whatever its data (equal, cut, padded, replaced, empty or zeroed: devices alter them);
//   - an error report of the list above, from any sender, that quotes the request: an ICMP
//     datagram to the target whose header has the request's type, identifier and sequence.
bool answersRequest(const ReceivedIcmp &message, std::string_view request,
                    std::string_view target, bool ip6);

enum class PacketVerdict {
    Skip,   // not ours: read on
    Accept, // the answer to our request
    Late,   // read after the time-out: the exchange has failed
};

// What an answer has to match: the request as it was sent and the address it was sent to.
struct SentEcho {
    bool ip6 = false;
    // The whole request as sent: type, identifier, sequence, then its data.
    std::string_view request;
    // The target's address in network order: 4 bytes (IPv4) or 16 (IPv6).
    std::string_view target;
};

// The rule applied to one packet read from a raw socket (readRawIcmp, then answersRequest),
// with the time-out first: `elapsed` is the time from the send to the read, in ms; equal to
// `timeout` is still in time, and a negative `timeout` accepts nothing. `source` is the packet's
// sender (4 or 16 address bytes).
PacketVerdict classifyPacket(std::string_view packet, std::string_view source,
                             const SentEcho &sent, uint32_t elapsed, int32_t timeout);
