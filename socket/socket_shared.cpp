// The socket layer's platform-free logic: record sizes, the resolver, the tick's arithmetic,
// and the parts of the raw ICMP socket that only call the platform's own parts
// (socket_internal.h).

#include "socket/icmp_block_socket.h"
#include "socket/raw_echo_helper.h"
#include "socket/socket_internal.h"
#include "socket/tick.h"
#include "wire/wire.h"

#include <algorithm>
#include <cstring>

int sinFamily(const TVarSin &sin)
{
    return sin.AddressV4.sin_family;
}

socklen_t sinLength(const TVarSin &sin)
{
    switch (sinFamily(sin)) {
    case AF_INET:
        return sizeof(sockaddr_in);
    case AF_INET6:
        return sizeof(sockaddr_in6);
    default:
        return 0;
    }
}

std::string sinAddressBytes(const TVarSin &sin)
{
    switch (sinFamily(sin)) {
    case AF_INET:
        return {reinterpret_cast<const char *>(&sin.AddressV4.sin_addr), 4};
    case AF_INET6:
        return {reinterpret_cast<const char *>(&sin.AddressV6.sin6_addr), 16};
    default:
        return {};
    }
}

namespace {

// One family into a cleared record: the first address getaddrinfo gives. 0 or its error.
int resolveOnce(const std::string &host, const std::string &port, int family, int sockType,
                int protocol, TVarSin &sin)
{
    addrinfo hints{};
    hints.ai_family = family;
    hints.ai_socktype = sockType;
    hints.ai_protocol = protocol;
    addrinfo *found = nullptr;
    const int error = nativeGetAddrInfo(host.c_str(), port.c_str(), &hints, &found);
    if (error != 0)
        return error;
    if (found == nullptr || found->ai_addr == nullptr) {
        nativeFreeAddrInfo(found);
        return kResolveNoNameError;
    }
    std::memcpy(&sin, found->ai_addr, std::min<size_t>(found->ai_addrlen, sizeof(TVarSin)));
    nativeFreeAddrInfo(found);
    return 0;
}

} // namespace

int resolveToVarSin(const std::string &host, const std::string &port, int family, int sockType,
                    int protocol, bool preferIP4, TVarSin &sin)
{
    sin = TVarSin{};
    // A text with an embedded NUL would be resolved as its prefix: refuse it outright.
    if (host.find('\0') != std::string::npos || port.find('\0') != std::string::npos)
        return kResolveNoNameError;
    // One reading of an address: the platform's would take 010 for eight and 0x0a for ten. Its
    // own dotted text reads the same in every reading.
    std::string text = host;
    if (const std::optional<uint32_t> address = decimalIPv4(host))
        text = dottedText(&*address);
    else if (classicOnlyIPv4(host))
        return kResolveNoNameError;
    if (const std::optional<int> error = resolveWithoutGetAddrInfo(text, port, family, sin))
        return *error;

    const auto resolveFamily = [&](int one) {
        const int error = resolveOnce(text, port, one, sockType, protocol, sin);
        if (error != 0)
            sin = TVarSin{};
        return error;
    };
    if (family == AF_INET || family == AF_INET6)
        return resolveFamily(family);
    if (family != AF_UNSPEC)
        return kResolveFamilyError;
    // Both families: IPv4 first unless preferIP4 is false, then the other.
    if (resolveFamily(preferIP4 ? AF_INET : AF_INET6) == 0)
        return 0;
    return resolveFamily(preferIP4 ? AF_INET6 : AF_INET);
}

std::string GetSinIP(const TVarSin &sin)
{
    const socklen_t length = sinLength(sin);
    if (length == 0)
        return {};
    char host[NI_MAXHOST];
    if (nativeNumericHost(sin, length, host, sizeof host) != 0)
        return {};
    return host;
}

std::optional<uint32_t> InetAddr(const std::string &text)
{
    const std::optional<uint32_t> address = decimalIPv4(text);
    if (address == INADDR_NONE)
        return std::nullopt;
    return address;
}

uint32_t GetTick()
{
    return static_cast<uint32_t>(static_cast<uint64_t>(monotonicMs()));
}

uint32_t TickDelta(uint32_t oldTick, uint32_t newTick)
{
    constexpr uint32_t kHalf = 0x80000000u;
    if (newTick == oldTick)
        return 0;
    if (newTick > oldTick)
        return newTick - oldTick;
    // The count passed 2^32 between the two readings: unsigned subtraction adds the 2^32 back.
    if (oldTick >= kHalf && newTick < kHalf)
        return newTick - oldTick;
    // ... or stepped backwards, which counts by its size.
    return oldTick - newTick;
}

SendMoment sendMomentNow()
{
    // The packet clock last: it is the one the round trip is read from.
    SendMoment moment;
    moment.monotonicMs = monotonicMs();
    moment.packetNs = packetClockNs();
    return moment;
}

uint32_t roundTripMs(const SendMoment &sent, std::optional<int64_t> arrivedNs,
                     int64_t readMonotonicMs)
{
    const int64_t waited = readMonotonicMs > sent.monotonicMs ? readMonotonicMs - sent.monotonicMs : 0;
    // Whole ms on the monotonic clock can fall short of the true wait by up to 1 ms, and the two
    // clocks are read one after the other.
    constexpr int64_t kSlackMs = 2;
    int64_t milliseconds = waited;
    if (arrivedNs && *arrivedNs >= sent.packetNs
        && (*arrivedNs - sent.packetNs) / 1000000 <= waited + kSlackMs)
        milliseconds = (*arrivedNs - sent.packetNs) / 1000000;
    return milliseconds > int64_t(UINT32_MAX) ? UINT32_MAX : static_cast<uint32_t>(milliseconds);
}

int64_t millisecondsOfCounter(int64_t counter, int64_t frequency)
{
    // Whole seconds and the rest apart, so that counter * 1000 cannot overflow.
    const int64_t seconds = counter / frequency;
    const int64_t rest = counter % frequency;
    return static_cast<int64_t>(static_cast<uint64_t>(seconds) * 1000u
                                + static_cast<uint64_t>(rest * 1000 / frequency));
}

void TICMPBlockSocket::SetTTL(int ttl)
{
    // Through the helper the TTL travels with each request.
    if (!m_socket.valid()) {
        m_queuedTTL = ttl;
        return;
    }
    applyTTL(ttl);
}

bool TICMPBlockSocket::createSocket(int family)
{
    if (family != AF_INET && family != AF_INET6) {
        m_lastError = kFamilyUnsupportedError;
        return false;
    }
    m_ip6 = family == AF_INET6;
    // The helper holds the raw sockets: this object only keeps what each request needs.
    if (rawEchoHelperRunning()) {
        m_throughHelper = true;
        return true;
    }
    int error = 0;
    UniqueSocket socket = openIcmpSocket(family, error);
    if (!socket.valid()) {
        m_lastError = error;
        return false;
    }
    m_socket = std::move(socket);
    if (m_queuedTTL) {
        applyTTL(*m_queuedTTL);
        m_queuedTTL.reset();
    }
    return true;
}

void TICMPBlockSocket::Bind(const std::string &ip, const std::string &port)
{
    if (!hasSocket() && ip == "0.0.0.0")
        return;
    TVarSin local{};
    const int error =
        resolveToVarSin(ip, port, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP, PreferIP4, local);
    if (error != 0) {
        m_lastError = error;
        return;
    }
    if (!hasSocket() && !createSocket(sinFamily(local)))
        return;
    if (m_throughHelper) { // the helper binds for each request
        m_local = local;
        m_lastError = 0;
        return;
    }
    TVarSin bound{};
    if (const int failed = bindLocal(local, bound)) {
        m_lastError = failed;
        return;
    }
    m_local = bound;
    m_lastError = 0;
}

void TICMPBlockSocket::SetTarget(const std::string &host, const std::string &port)
{
    m_lastError = 0;
    const int error =
        resolveToVarSin(host, port, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP, PreferIP4, m_remote);
    if (error != 0) {
        m_lastError = error;
        return;
    }
    if (!hasSocket())
        createSocket(sinFamily(m_remote));
}

bool TICMPBlockSocket::openRaw(int family)
{
    m_lastError = 0;
    return createSocket(family);
}

std::string TICMPBlockSocket::exchangeThroughHelper(int32_t dataSize, int32_t timeoutMs,
                                                    uint32_t &elapsed, bool &sent)
{
    elapsed = 0;
    sent = false;
    // As a raw socket of one family refuses a destination of the other.
    if (sinFamily(m_remote) != (m_ip6 ? AF_INET6 : AF_INET)) {
        m_lastError = kFamilyUnsupportedError;
        return {};
    }
    RawEchoRequest request;
    request.ttl = m_queuedTTL;
    request.target = m_remote;
    if (sinFamily(m_local) == sinFamily(m_remote))
        request.source = m_local;
    request.dataSize = dataSize;
    request.timeoutMs = timeoutMs;
    RawEchoAnswer answer = echoThroughHelper(request);
    m_lastError = answer.error;
    sent = answer.sent;
    if (answer.error != 0)
        return {};
    m_remote = answer.from;
    elapsed = answer.elapsed;
    return std::move(answer.packet);
}

bool TICMPBlockSocket::LastReadFoundNothing() const
{
    return m_lastError == kTimedOutError || m_lastError == kNothingWaitingError;
}

std::string TICMPBlockSocket::RecvPacket(int timeoutMs)
{
    m_lastError = 0;
    yieldToOtherProbes();
    int waiting = waitingBytes(m_socket.get());
    if (waiting == 0) {
        if (const int error = waitReadable(m_socket.get(), timeoutMs)) {
            m_lastError = error;
            return {};
        }
        waiting = waitingBytes(m_socket.get());
        if (waiting == 0) {
            m_lastError = kNothingWaitingError;
            return {};
        }
    }
    std::string packet;
    TVarSin source{};
    m_lastArrival.reset();
    if (const int error = receiveDatagram(m_socket.get(), waiting, packet, source, m_lastArrival)) {
        m_lastError = error;
        return {};
    }
    m_remote = source;
    return packet;
}

std::string TICMPBlockSocket::GetRemoteSinIP() const
{
    return GetSinIP(m_remote);
}
