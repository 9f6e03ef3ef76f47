#include "socket/icmp_block_socket.h"

#include "socket/socket_internal.h"
#include "socket/windows/winsock.h"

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

} // namespace

void yieldToOtherProbes()
{
    Sleep(0);
}

int waitingBytes(NativeSocket socket)
{
    u_long waiting = 0;
    if (winsock().ioctlSocket(socket, FIONREAD, &waiting) != 0)
        return 0;
    return waiting > u_long(kMaxDatagram) ? kMaxDatagram : int(waiting);
}

int waitReadable(NativeSocket socket, int timeoutMs)
{
    const WinsockApi &api = winsock();
    fd_set readable;
    FD_ZERO(&readable);
    // FD_SET by hand: the macro calls no entry, but keeps the count itself.
    readable.fd_array[0] = socket;
    readable.fd_count = 1;
    timeval limit{};
    limit.tv_sec = timeoutMs / 1000;
    limit.tv_usec = (timeoutMs % 1000) * 1000;
    const int ready = api.select(0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &limit);
    if (ready == SOCKET_ERROR)
        return api.lastError();
    return ready == 0 ? WSAETIMEDOUT : 0;
}

int receiveDatagram(NativeSocket socket, int, std::string &packet, TVarSin &source,
                    std::optional<int64_t> &arrivedNs)
{
    arrivedNs.reset(); // WinSock stamps no raw datagram
    const WinsockApi &api = winsock();
    // Room for one largest datagram whatever FIONREAD said: WinSock may count all waiting
    // datagrams or the first alone, and a short buffer would cut the datagram (WSAEMSGSIZE).
    std::vector<char> buffer(kMaxDatagram);
    int sourceLength = sizeof source;
    const int length = api.recvFrom(socket, buffer.data(), kMaxDatagram, 0,
                                    reinterpret_cast<sockaddr *>(&source), &sourceLength);
    if (length == SOCKET_ERROR)
        return api.lastError();
    packet.assign(buffer.data(), static_cast<size_t>(length));
    return 0;
}

const int kNothingWaitingError = WSAECONNRESET;
const int kTimedOutError = WSAETIMEDOUT;

UniqueSocket openIcmpSocket(int family, int &error)
{
    UniqueSocket socket(winsock().socket(family, SOCK_RAW, icmpProtocolOf(family)));
    if (!socket.valid()) {
        error = winsock().lastError();
        return socket;
    }
    // Not inherited by programs this process might start.
    SetHandleInformation(reinterpret_cast<HANDLE>(socket.get()), HANDLE_FLAG_INHERIT, 0);
    return socket;
}

const int kFamilyUnsupportedError = WSAEAFNOSUPPORT;

void TICMPBlockSocket::applyTTL(int ttl)
{
    const int level = m_ip6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int option = m_ip6 ? IPV6_UNICAST_HOPS : IP_TTL;
    // Ignored on purpose: a refused value leaves the system's default, and the echo still goes.
    (void)winsock().setSockOpt(m_socket.get(), level, option, reinterpret_cast<const char *>(&ttl),
                               sizeof ttl);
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
