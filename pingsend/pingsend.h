#pragma once
// The ICMP echo client: one echo exchange with one host, through the system's echo service
// when it serves the target's family, else on a raw socket of our own.

#include "socket/echo_packet.h"
#include "socket/echo_schedule.h"
#include "icmpservice/icmp_service.h"
#include "socket/addresses.h"
#include "socket/icmp_block_socket.h"
#include "socket/net_client.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

enum TICMPError : uint8_t {
    IE_NoError,
    IE_Other,
    IE_TTLExceed,
    IE_UnreachOther,
    IE_UnreachRoute,
    IE_UnreachAdmin,
    IE_UnreachAddr,
    IE_UnreachPort,
};

class TPINGSend : public TNetClient {
public:
    TPINGSend();
    ~TPINGSend() override;
    TPINGSend(const TPINGSend &) = delete;
    TPINGSend &operator=(const TPINGSend &) = delete;

    // One echo exchange; true when a reply of any kind came back. An address that does not
    // answer gets the request again on the schedule of echo_schedule.h, on every path (the
    // service's repeats are the service's own).
    // Refused (false, nothing sent): PacketSize below 0 or above kMaxPacketSize, Timeout below 0.
    bool Ping(const std::string &host);
    // The request, the raw path's head and PacketSize bytes, must fit the service's request.
    static constexpr int32_t kMaxPacketSize =
        static_cast<int32_t>(kIcmpLargestRequest - kEchoRequestHead);

    TICMPBlockSocket &Sock() { return m_sock; }
    // The sweep's requests: PacketSize's default, the most the raw-socket helper sends.
    static constexpr int32_t kSweepPacketSize = 32;
    int32_t PacketSize = kSweepPacketSize;
    uint8_t TTL = 128;
    int32_t PingTime() const { return FPingTime; }
    const std::string &ReplyFrom() const { return FReplyFrom; }
    uint8_t ReplyType() const { return FReplyType; }
    uint8_t ReplyCode() const { return FReplyCode; }
    TICMPError ReplyError() const { return FReplyError; }
    const std::string &ReplyErrorDesc() const { return FReplyErrorDesc; }
    // Why the last Ping failed without waiting for an answer: the system's error of the failed
    // service call (not its time-out) or of the raw path's send; 0 for an answer, a time-out
    // or a host text that did not resolve.
    int failureError() const;

    // Exposed for tests; the rest of the system only calls Ping.
    void DescribeError();
    bool ResolveTarget(const std::string &host, int &errorCode);
    bool EchoViaService();
    void MapServiceStatus(uint32_t status);
    bool EchoViaSocket(const std::string &host);
    // The end of EchoViaSocket when the raw socket is the helper's (raw_echo_helper.h), which
    // runs the exchange itself.
    bool EchoThroughHelper(bool ip6);
    // The outcome of the accepted packet in FPacket, which arrived elapsed ms after the send of
    // the request it answers.
    void TakeReply(bool ip6, uint32_t elapsed);
    // Waits at most timeoutMs: the receive loop passes what is left of Timeout.
    bool ReceivePacket(int32_t timeoutMs);
    static uint16_t InternetChecksum(const std::string &data);
    uint16_t ChecksumV6(const std::string &message);
    void MapReplyToError();

    std::string FPacket;
    int32_t FSequence = 0;
    uint8_t FEchoType = 0;
    uint8_t FEchoReplyType = 0;
    TVarSin FTargetSin{};

private:
    TICMPBlockSocket m_sock;
    int32_t FPingTime = 0;
    std::string FReplyFrom;
    uint8_t FReplyType = 0;
    uint8_t FReplyCode = 0;
    TICMPError FReplyError = IE_NoError;
    std::string FReplyErrorDesc;
    // The system's error of the last failed service call, its time-out included.
    int m_serviceError = 0;
    int m_sendError = 0;
    // Added to FSequence for the wire: drawn at random with the first raw-socket request.
    uint16_t m_sequenceBase = 0;
};

// ReplyErrorDesc of an outcome.
std::string errorDescriptionOf(TICMPError error);
// The outcome of an ICMP message of (type, code) read on a socket of the family.
TICMPError replyErrorOf(bool ip6, uint8_t type, uint8_t code);

// One echo with all defaults: the round-trip time in ms of an echo reply, else -1.
int32_t PingTimeOf(const std::string &host);
// The same echo, and its failureError.
struct TPingResult {
    int32_t time = -1;
    int failure = 0;
};
TPingResult pingResultOf(const std::string &host);

// Module state, bound once at start-up (pingSendStartup) and read-only afterwards.
extern bool IcmpServiceReady;
extern bool Icmp6ServiceReady;
// rawEchoesAtOnce: how many IPv4 echoes this process may run on raw sockets in all (one socket
// each). A process that may create raw sockets only through a capability opens them here and
// then gives the capability up; root creates them as it goes. Empty on success, else why the
// process could not give up the rights it does not need (limitCapabilities): the caller must
// not go on with them.
[[nodiscard]] std::string pingSendStartup(size_t rawEchoesAtOnce);
// Tests put a scripted service in the module's place; the flags follow the entries given.
void installIcmpService(const IcmpServiceEntries &entries);
// Empty when this process can ping IPv4 hosts (ping sockets or a raw socket); else a message
// for the user that says how to allow it.
std::string pingRightsProblem();
