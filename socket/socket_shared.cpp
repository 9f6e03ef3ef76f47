// The socket layer's platform-free logic: record sizes, the resolver's family order, the tick's
// arithmetic, and the parts of the raw ICMP socket that only call the platform's own parts.

#include "icmp_block_socket.h"
#include "socket_internal.h"
#include "tick.h"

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

int resolveInFamilyOrder(int family, bool preferIP4, TVarSin &sin, int familyError,
                         const std::function<int(int family, TVarSin &sin)> &resolveOnce)
{
    sin = TVarSin{};
    if (family == AF_INET || family == AF_INET6) {
        const int error = resolveOnce(family, sin);
        if (error != 0)
            sin = TVarSin{};
        return error;
    }
    if (family != AF_UNSPEC)
        return familyError;

    const int first = preferIP4 ? AF_INET : AF_INET6;
    const int second = preferIP4 ? AF_INET6 : AF_INET;
    if (resolveOnce(first, sin) == 0)
        return 0;
    sin = TVarSin{};
    const int error = resolveOnce(second, sin);
    if (error != 0)
        sin = TVarSin{};
    return error;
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

int64_t millisecondsOfCounter(int64_t counter, int64_t frequency)
{
    // Whole seconds and the rest apart, so that counter * 1000 cannot overflow.
    const int64_t seconds = counter / frequency;
    const int64_t rest = counter % frequency;
    return static_cast<int64_t>(static_cast<uint64_t>(seconds) * 1000u
                                + static_cast<uint64_t>(rest * 1000 / frequency));
}

uint32_t tickOfCounter(int64_t counter, int64_t frequency)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(millisecondsOfCounter(counter, frequency)));
}

void TICMPBlockSocket::SetTTL(int ttl)
{
    if (!m_socket.valid()) {
        m_queuedTTL = ttl;
        return;
    }
    applyTTL(ttl);
}

void TICMPBlockSocket::Bind(const std::string &ip, const std::string &port)
{
    if (!m_socket.valid() && ip == "0.0.0.0")
        return;
    TVarSin local{};
    const int error =
        resolveToVarSin(ip, port, AF_UNSPEC, SOCK_DGRAM, IPPROTO_UDP, PreferIP4, local);
    if (error != 0) {
        m_lastError = error;
        return;
    }
    if (!m_socket.valid() && !createSocket(sinFamily(local)))
        return;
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
    if (!m_socket.valid())
        createSocket(sinFamily(m_remote));
}

std::string TICMPBlockSocket::GetRemoteSinIP() const
{
    return GetSinIP(m_remote);
}
