#include "pingsend/pingsend.h"

#include "pingsend/echo_identifier.h"
#include "socket/echo_exchange.h"
#include "socket/echo_schedule.h"
#include "socket/process_rights.h"
#include "socket/raw_echo_helper.h"
#include "socket/system_random.h"
#include "socket/tick.h"
#include "wire/wire.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

// Module state: written by pingSendStartup (or a test's installIcmpService) before any echo
// runs, read-only while echoes run, so no lock.
bool IcmpServiceReady = false;
bool Icmp6ServiceReady = false;

namespace {

IcmpServiceEntries g_service;

constexpr int kRecvBufferSize = 61440;
constexpr uint32_t kServiceReplySize = 4096;

TICMPError replyErrorV4(uint8_t type, uint8_t code)
{
    if (type == kEchoReplyV4)
        return IE_NoError;
    if (type == kTimeExceededV4)
        return IE_TTLExceed;
    if (type != kUnreachV4)
        return IE_Other;
    switch (code) {
    case 0: return IE_UnreachRoute;  // network unreachable
    case 1: return IE_UnreachAddr;   // host unreachable
    case 3: return IE_UnreachPort;
    case 13: return IE_UnreachAdmin; // communication administratively prohibited
    default: return IE_UnreachOther;
    }
}

// ICMPv6 numbers its unreachable codes differently from IPv4 (RFC 4443, 3.1).
TICMPError replyErrorV6(uint8_t type, uint8_t code)
{
    if (type == kEchoReplyV6)
        return IE_NoError;
    if (type == kTimeExceededV6)
        return IE_TTLExceed;
    if (type != kUnreachV6)
        return IE_Other;
    switch (code) {
    case 0: return IE_UnreachRoute;
    case 1: return IE_UnreachAdmin;
    case 3: return IE_UnreachAddr;
    case 4: return IE_UnreachPort;
    default: return IE_UnreachOther;
    }
}

// The 16 address bytes of a 28-byte record, in network order: those of its sockaddr_in6.
const void *ipv6AddressOf(const TVarSin &sin)
{
    return &sin.AddressV6.sin6_addr;
}

// One service handle, closed on every way out of the call.
class ServiceHandle {
public:
    explicit ServiceHandle(IcmpHandle handle) : m_handle(handle) {}
    ServiceHandle(const ServiceHandle &) = delete;
    ServiceHandle &operator=(const ServiceHandle &) = delete;
    ~ServiceHandle()
    {
        if (m_handle != kInvalidIcmpHandle)
            g_service.IcmpCloseHandle(m_handle);
    }
    IcmpHandle get() const { return m_handle; }

private:
    IcmpHandle m_handle;
};

// The program's own raw socket as the exchange's transport; FPacket receives what it reads.
class RawSocketTransport : public EchoTransport {
public:
    RawSocketTransport(TPINGSend &pinger, const TVarSin &target)
        : m_pinger(pinger), m_sock(pinger.Sock()), m_target(target)
    {
    }

    int send(std::string_view message) override
    {
        // To the target (its IPv6 checksum summed for it), not to the sender of the last read.
        m_sock.restoreRemoteSin(m_target);
        std::string request(message);
        if (m_sock.IsIP6())
            EchoHeader(request).setChecksumLe(m_pinger.ChecksumV6(request));
        m_sock.SendString(request);
        return m_sock.LastError();
    }

    EchoRead receive(int32_t waitMs, ReceivedIcmp &message, int &error) override
    {
        if (!m_pinger.ReceivePacket(waitMs)) {
            if (m_sock.LastReadFoundNothing())
                return EchoRead::TimedOut;
            error = m_sock.LastError();
            return EchoRead::Failed;
        }
        m_source = sinAddressBytes(m_sock.RemoteSin());
        const std::optional<ReceivedIcmp> read =
            readRawIcmp(m_pinger.FPacket, m_sock.IsIP6(), m_source);
        if (!read)
            return EchoRead::Other;
        message = *read;
        message.arrivedNs = m_sock.lastArrivalNs();
        return EchoRead::Message;
    }

private:
    TPINGSend &m_pinger;
    TICMPBlockSocket &m_sock;
    const TVarSin m_target;
    std::string m_source;
};

// The helper holds every request to the sweep's own: its data size and its time-out.
constexpr RawEchoRules kRawEchoRules{TPINGSend::kSweepPacketSize, kEchoTimeoutMs,
                                     kRecvBufferSize};

void bindService(const IcmpServiceEntries &entries)
{
    g_service = entries;
    IcmpServiceReady = entries.IcmpCreateFile && entries.IcmpCloseHandle
        && (entries.IcmpSendEcho2 || entries.IcmpEcho);
    // The IPv6 path closes its handles with the IPv4 entry.
    Icmp6ServiceReady = entries.Icmp6CreateFile && entries.IcmpCloseHandle
        && (entries.Icmp6SendEcho2 || entries.IcmpEcho);
}

} // namespace

std::string errorDescriptionOf(TICMPError error)
{
    switch (error) {
    case IE_NoError: return {};
    case IE_Other: return "Unknown error";
    case IE_TTLExceed: return "TTL Exceeded";
    case IE_UnreachOther: return "Unknown unreachable";
    case IE_UnreachRoute: return "No route to destination";
    case IE_UnreachAdmin: return "Administratively prohibited";
    case IE_UnreachAddr: return "Address unreachable";
    case IE_UnreachPort: return "Port unreachable";
    }
    // Only a cast can get here; such a value is no outcome we know.
    return "Unknown error";
}

TICMPError replyErrorOf(bool ip6, uint8_t type, uint8_t code)
{
    return ip6 ? replyErrorV6(type, code) : replyErrorV4(type, code);
}

TPINGSend::TPINGSend() = default;

TPINGSend::~TPINGSend() = default;

void TPINGSend::DescribeError()
{
    FReplyErrorDesc = errorDescriptionOf(FReplyError);
}

bool TPINGSend::Ping(const std::string &host)
{
    FPingTime = -1;
    FReplyFrom.clear();
    FReplyType = 0;
    FReplyCode = 0;
    FReplyError = IE_Other;
    DescribeError();
    m_serviceError = 0;
    m_sendError = 0;

    // Without room for header and tick the raw path cannot build a request; beyond 64 KiB no
    // datagram carries it; a negative time-out would turn into an unlimited wait below us.
    if (PacketSize < 0 || PacketSize > kMaxPacketSize || Timeout < 0) {
        FPacket.clear();
        return false;
    }
    FPacket.assign(static_cast<size_t>(PacketSize) + kEchoRequestHead, '7');

    int error = 0;
    const bool ip6 = ResolveTarget(host, error);
    if (error != 0)
        return false;
    // No fallback to the other path: each family goes where its service is, or is not.
    if (ip6 ? Icmp6ServiceReady : IcmpServiceReady)
        return EchoViaService();
    return EchoViaSocket(host);
}

bool TPINGSend::ResolveTarget(const std::string &host, int &errorCode)
{
    int hint = AF_UNSPEC;
    if (IsIP(host))
        hint = AF_INET;
    else if (IsIP6(host))
        hint = AF_INET6;
    errorCode = resolveToVarSin(host, "0", hint, SOCK_DGRAM, IPPROTO_UDP, m_sock.PreferIP4,
                                FTargetSin);
    return sinFamily(FTargetSin) == AF_INET6;
}

bool TPINGSend::EchoViaService()
{
    if (Timeout < 0 || FPacket.size() > kIcmpLargestRequest)
        return false;
    const bool ip6 = sinFamily(FTargetSin) == AF_INET6;
    const IcmpCreateFileFn create = ip6 ? g_service.Icmp6CreateFile : g_service.IcmpCreateFile;
    const bool canSend = g_service.IcmpEcho != nullptr
        || (ip6 ? g_service.Icmp6SendEcho2 != nullptr : g_service.IcmpSendEcho2 != nullptr);
    if (!create || !canSend || !g_service.IcmpCloseHandle)
        return false;
    const ServiceHandle handle(create());
    if (handle.get() == kInvalidIcmpHandle) {
        m_serviceError = icmpServiceLastError();
        return false;
    }

    if (g_service.IcmpEcho) {
        // Linux's ping sockets answer directly.
        IcmpEchoCall call;
        call.target = FTargetSin;
        call.ttl = TTL;
        call.data = FPacket;
        call.timeoutMs = static_cast<uint32_t>(Timeout);
        const IcmpEchoResult result = g_service.IcmpEcho(handle.get(), call);
        if (!result.answered) {
            m_serviceError = icmpServiceLastError();
            return false;
        }
        FPingTime = static_cast<int32_t>(result.roundTripMs);
        FReplyFrom = GetSinIP(result.from);
        MapServiceStatus(result.status);
        return true;
    }
    // Windows's service answers in its records.
    IP_OPTION_INFORMATION options;
    options.Ttl = TTL;
    std::vector<unsigned char> replyBuffer(kServiceReplySize);
    const auto requestSize = static_cast<uint16_t>(FPacket.size());
    const auto timeout = static_cast<uint32_t>(Timeout);

    if (!ip6) {
        const uint32_t count = g_service.IcmpSendEcho2(
            handle.get(), nullptr, nullptr, nullptr, FTargetSin.AddressV4.sin_addr.s_addr,
            FPacket.data(), requestSize, &options, replyBuffer.data(), kServiceReplySize, timeout);
        if (count == 0) {
            // Read now: closing the handle may overwrite it.
            m_serviceError = icmpServiceLastError();
            return false;
        }
        ICMP_ECHO_REPLY reply;
        std::memcpy(&reply, replyBuffer.data(), sizeof reply);
        FPingTime = static_cast<int32_t>(reply.RoundTripTime);
        FReplyFrom = dottedText(&reply.Address); // network order: first byte first
        MapServiceStatus(reply.Status);
        return true;
    }

    sockaddr_in6 source{}; // all zero: the service picks the source
    sockaddr_in6 destination = FTargetSin.AddressV6;
    const uint32_t count = g_service.Icmp6SendEcho2(
        handle.get(), nullptr, nullptr, nullptr, &source, &destination, FPacket.data(),
        requestSize, &options, replyBuffer.data(), kServiceReplySize, timeout);
    if (count == 0) {
        m_serviceError = icmpServiceLastError();
        return false;
    }
    ICMPV6_ECHO_REPLY reply;
    std::memcpy(&reply, replyBuffer.data(), sizeof reply);
    FPingTime = static_cast<int32_t>(reply.RoundTripTime);
    // The reply's address block is a sockaddr_in6 without its family field.
    TVarSin from{};
    from.AddressV6.sin6_family = AF_INET6;
    std::memcpy(reinterpret_cast<char *>(&from.AddressV6) + offsetof(sockaddr_in6, sin6_port),
                &reply.Address, sizeof reply.Address);
    FReplyFrom = GetSinIP(from);
    MapServiceStatus(reply.Status);
    return true;
}

void TPINGSend::MapServiceStatus(uint32_t status)
{
    switch (status) {
    case IcmpStatus::Success:
    case IcmpStatus::Base: FReplyError = IE_NoError; break;
    case IcmpStatus::DestNetUnreachable: FReplyError = IE_UnreachRoute; break;
    case IcmpStatus::DestHostUnreachable: FReplyError = IE_UnreachAddr; break;
    case IcmpStatus::DestProtUnreachable: FReplyError = IE_UnreachAdmin; break;
    case IcmpStatus::DestPortUnreachable: FReplyError = IE_UnreachPort; break;
    case IcmpStatus::TtlExpiredTransit: FReplyError = IE_TTLExceed; break;
    default: FReplyError = IE_Other; break;
    }
    DescribeError();
}

bool TPINGSend::EchoViaSocket(const std::string &host)
{
    // Ping leaves room for header and tick and refuses a negative time-out; a caller that did
    // not gets nothing sent.
    if (FPacket.size() < kEchoRequestHead || Timeout < 0)
        return false;

    m_sock.SetTTL(TTL);
    m_sock.Bind(IPInterface, "0");
    m_sock.SetTarget(host, "0");
    if (m_sock.LastError() != 0)
        return false;
    const bool ip6 = m_sock.IsIP6();
    FEchoType = ip6 ? kEchoRequestV6 : kEchoRequestV4;
    FEchoReplyType = ip6 ? kEchoReplyV6 : kEchoReplyV4;
    if (m_sock.throughHelper())
        return EchoThroughHelper(ip6);

    // Kept apart: every read replaces the socket's remote address with the packet's source.
    const TVarSin targetSin = m_sock.RemoteSin();
    m_sock.SetRecvBuffer(kRecvBufferSize);
    // Held until this exchange ends, so no concurrent exchange can take our replies.
    const EchoIdentifierLease lease = EchoIdentifierLease::acquire();
    if (!lease.valid())
        return false;
    // The socket sees every ICMP message of the host; without the filter a busy sweep overflows
    // the receive buffer and our reply is dropped. Refused, the rule still sorts by hand.
    (void)m_sock.setEchoFilter(FEchoType, FEchoReplyType, lease.value());

    // The first request of this object starts its sequence numbers at a random point, so that
    // no one who sees one request can tell the numbers of another object's.
    if (FSequence == 0) {
        const std::optional<uint16_t> base = systemRandom16();
        if (!base)
            return false;
        m_sequenceBase = *base;
    }
    EchoExchangeSettings settings;
    settings.ip6 = ip6;
    settings.target = sinAddressBytes(targetSin);
    settings.identifier = lease.value();
    settings.firstSequence =
        static_cast<uint16_t>(m_sequenceBase + static_cast<uint32_t>(FSequence) + 1);
    settings.data = FPacket.substr(EchoHeader::kSize);
    settings.tickInData = true;
    settings.timeoutMs = Timeout;
    EchoExchange exchange(std::move(settings));
    RawSocketTransport transport(*this, targetSin);
    const EchoOutcome outcome = runEchoExchange(exchange, transport);
    FSequence = static_cast<int32_t>(static_cast<uint32_t>(FSequence) + outcome.requestsSent);
    if (!outcome.sent)
        m_sendError = outcome.error;
    if (!outcome.answered)
        return false;
    // FPacket holds the accepted packet; the socket's remote address is its sender.
    TakeReply(ip6, outcome.roundTripMs);
    return true;
}

bool TPINGSend::EchoThroughHelper(bool ip6)
{
    // The helper runs the same exchange and hands back only the packet accepted, with its time.
    uint32_t elapsed = 0;
    bool sent = false;
    FPacket = m_sock.exchangeThroughHelper(PacketSize, Timeout, elapsed, sent);
    if (!sent)
        m_sendError = m_sock.LastError();
    if (m_sock.LastError() != 0)
        return false;
    TakeReply(ip6, elapsed);
    return true;
}

void TPINGSend::TakeReply(bool ip6, uint32_t elapsed)
{
    // FPacket holds the accepted packet; the socket's remote address is its sender.
    FPingTime = static_cast<int32_t>(elapsed);
    FReplyFrom = m_sock.GetRemoteSinIP();
    const EchoHeaderView reply(FPacket.data() + icmpMessageOffset(FPacket, ip6).value_or(0));
    FReplyType = reply.type();
    FReplyCode = reply.code();
    MapReplyToError();
}

bool TPINGSend::ReceivePacket(int32_t timeoutMs)
{
    FPacket = m_sock.RecvPacket(timeoutMs);
    return m_sock.LastError() == 0;
}

uint16_t TPINGSend::InternetChecksum(const std::string &data)
{
    return internetChecksumOf(data);
}

uint16_t TPINGSend::ChecksumV6(const std::string &message)
{
    const std::optional<TVarSin> source = m_sock.sourceAddressTowardsRemote();
    return InternetChecksum(ipv6PseudoHeader(ipv6AddressOf(source ? *source : m_sock.LocalSin()),
                                             ipv6AddressOf(m_sock.RemoteSin()),
                                             static_cast<uint32_t>(message.size()))
                            + message);
}

void TPINGSend::MapReplyToError()
{
    FReplyError = replyErrorOf(m_sock.IsIP6(), FReplyType, FReplyCode);
    DescribeError();
}

int TPINGSend::failureError() const
{
    if (m_serviceError != 0 && m_serviceError != kIcmpServiceTimedOut)
        return m_serviceError;
    return m_sendError;
}

int32_t PingTimeOf(const std::string &host)
{
    return pingResultOf(host).time;
}

TPingResult pingResultOf(const std::string &host)
{
    TPINGSend pinger;
    TPingResult result;
    if (pinger.Ping(host) && pinger.ReplyError() == IE_NoError)
        result.time = pinger.PingTime();
    result.failure = pinger.failureError();
    return result;
}

std::string pingSendStartup(size_t rawEchoesAtOnce)
{
    IcmpServiceReady = false;
    Icmp6ServiceReady = false;
    bindService(loadIcmpService());
    // Still before any thread: IPv4 echoes that the service does not serve take the raw socket
    // path, whose sockets the helper opens now; then the process gives up every right.
    return limitCapabilities(IcmpServiceReady ? 0 : rawEchoesAtOnce, kRawEchoRules);
}

void installIcmpService(const IcmpServiceEntries &entries)
{
    bindService(entries);
}

std::string pingRightsProblem()
{
    if (IcmpServiceReady || rawEchoHelperRunning() || TICMPBlockSocket::rawSocketAllowed(AF_INET))
        return {};
    return noRightToPingMessage();
}
