#include "icmp_block_socket.h"

#include "windows/winsock.h"

#include <windows.h>

#include <vector>

namespace {

constexpr int kMaxDatagram = 65536;
// What a whole sweep's replies take in every raw socket's receive buffer (setEchoFilter).
constexpr int kSweepRecvBufferSize = 1024 * 1024;

int icmpProtocolOf(int family)
{
    return family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
}

// Waits with select until the socket is readable or the time-out has passed (negative: no
// limit). Returns select's result: 1 readable, 0 timed out, SOCKET_ERROR failed.
int waitReadable(SOCKET socket, int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    // FD_SET by hand: the macro calls no entry, but keeps the count itself.
    readable.fd_array[0] = socket;
    readable.fd_count = 1;
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    return winsock().select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
}

// Bytes waiting, capped at one largest datagram. A failed query counts as nothing waiting.
int waitingBytes(SOCKET socket)
{
    u_long waiting = 0;
    if (winsock().ioctlSocket(socket, FIONREAD, &waiting) != 0)
        return 0;
    return waiting > u_long(kMaxDatagram) ? kMaxDatagram : int(waiting);
}

} // namespace

void TICMPBlockSocket::applyTTL(int ttl)
{
    const int level = m_ip6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int option = m_ip6 ? IPV6_UNICAST_HOPS : IP_TTL;
    // Ignored on purpose: a refused value leaves the system's default, and the echo still goes.
    (void)winsock().setSockOpt(m_socket.get(), level, option, reinterpret_cast<const char *>(&ttl),
                               sizeof ttl);
}

bool TICMPBlockSocket::createSocket(int family)
{
    if (family != AF_INET && family != AF_INET6) {
        m_lastError = WSAEAFNOSUPPORT;
        return false;
    }
    m_ip6 = family == AF_INET6;
    UniqueSocket socket(winsock().socket(family, SOCK_RAW, icmpProtocolOf(family)));
    if (!socket.valid()) {
        m_lastError = winsock().lastError();
        return false;
    }
    // Not inherited by programs this process might start.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT, 0);
    m_socket = std::move(socket);
    if (m_queuedTTL) {
        applyTTL(*m_queuedTTL);
        m_queuedTTL.reset();
    }
    return true;
}

int TICMPBlockSocket::bindLocal(const TVarSin &local, TVarSin &bound)
{
    const WinsockApi &api = winsock();
    if (api.bind(m_socket.get(), reinterpret_cast<const sockaddr *>(&local), sinLength(local))
        != 0)
        return api.lastError();
    int length = sizeof bound;
    if (api.getSockName(m_socket.get(), reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return api.lastError();
    return 0;
}

void TICMPBlockSocket::SetRecvBuffer(int size)
{
    // Ignored on purpose: the system's default buffer still works, only smaller.
    (void)winsock().setSockOpt(m_socket.get(), SOL_SOCKET, SO_RCVBUF,
                               reinterpret_cast<const char *>(&size), sizeof size);
}

bool TICMPBlockSocket::setEchoFilter(uint8_t, uint8_t, uint16_t)
{
    // Every raw ICMP socket receives a copy of every ICMP message that reaches the host; in a
    // sweep, 254 sockets each see the replies of all 254 hosts. With no filter to drop the
    // others' replies, room for all of them keeps our own from being dropped.
    SetRecvBuffer(kSweepRecvBufferSize);
    return true;
}

void TICMPBlockSocket::SendString(const std::string &data)
{
    const WinsockApi &api = winsock();
    const int sent = api.sendTo(m_socket.get(), data.data(), static_cast<int>(data.size()), 0,
                                reinterpret_cast<const sockaddr *>(&m_remote),
                                sinLength(m_remote));
    m_lastError = sent == SOCKET_ERROR ? api.lastError() : 0;
}

std::string TICMPBlockSocket::RecvPacket(int timeoutMs)
{
    const WinsockApi &api = winsock();
    m_lastError = 0;
    Sleep(0);
    int waiting = waitingBytes(m_socket.get());
    if (waiting == 0) {
        const int ready = waitReadable(m_socket.get(), timeoutMs);
        if (ready == SOCKET_ERROR) {
            m_lastError = api.lastError();
            return {};
        }
        if (ready == 0) {
            m_lastError = WSAETIMEDOUT;
            return {};
        }
        waiting = waitingBytes(m_socket.get());
        if (waiting == 0) {
            m_lastError = WSAECONNRESET;
            return {};
        }
    }
    // Room for one largest datagram whatever FIONREAD said: WinSock may count all waiting
    // datagrams or the first alone, and a short buffer would cut the datagram (WSAEMSGSIZE).
    std::vector<char> buffer(kMaxDatagram);
    TVarSin from{};
    int fromLength = sizeof from;
    const int length = api.recvFrom(m_socket.get(), buffer.data(), kMaxDatagram, 0,
                                    reinterpret_cast<sockaddr *>(&from), &fromLength);
    if (length == SOCKET_ERROR) {
        m_lastError = api.lastError();
        return {};
    }
    m_remote = from;
    return std::string(buffer.data(), static_cast<size_t>(length));
}

std::optional<TVarSin> TICMPBlockSocket::sourceAddressTowardsRemote() const
{
    if (!m_socket.valid())
        return std::nullopt;
    // Input and output are 28-byte records whatever the family, as the checksum reads a
    // sockaddr_in6's address bytes from the output.
    TVarSin source{};
    DWORD returned = 0;
    TVarSin remote = m_remote;
    if (winsock().ioctl(m_socket.get(), SIO_ROUTING_INTERFACE_QUERY, &remote, sizeof remote,
                        &source, sizeof source, &returned, nullptr, nullptr)
        != 0)
        return std::nullopt;
    return source;
}

bool TICMPBlockSocket::rawSocketAllowed(int family)
{
    UniqueSocket probe(winsock().socket(family, SOCK_RAW, icmpProtocolOf(family)));
    return probe.valid();
}

int TICMPBlockSocket::reserveRawSockets(int, size_t)
{
    // Nothing to reserve: no right is given up at start-up, sockets are opened as needed.
    return 0;
}
