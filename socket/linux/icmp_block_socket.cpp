#include "socket/icmp_block_socket.h"

#include "socket/echo_packet.h"
#include "socket/linux/arrival_stamp.h"
#include "socket/socket_internal.h"
#include "socket/tick.h"
#include "wire/wire.h"

#include <linux/filter.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {

constexpr int kMaxDatagram = 65536;

int icmpProtocolOf(int family)
{
    return family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
}

UniqueSocket openRawSocket(int family)
{
    UniqueSocket fd(socket(family, SOCK_RAW | SOCK_CLOEXEC, icmpProtocolOf(family)));
    // Without stamps a reply's time is that of its read: ignored, as the time still comes.
    if (fd.valid())
        (void)enableArrivalStamps(fd.get());
    return fd;
}

} // namespace

void yieldToOtherProbes()
{
    // Ignored on purpose: yielding is a courtesy to the other probes and cannot fail on Linux.
    (void)sched_yield();
}

int waitingBytes(NativeSocket socket)
{
    int waiting = 0;
    if (ioctl(socket, FIONREAD, &waiting) != 0 || waiting < 0)
        return 0;
    return waiting > kMaxDatagram ? kMaxDatagram : waiting;
}

int waitReadable(NativeSocket socket, int timeoutMs)
{
    // poll would skip a negative descriptor and wait out the whole time-out.
    if (socket < 0)
        return EBADF;
    // A signal does not shorten the wait.
    const int64_t deadline = timeoutMs < 0 ? 0 : monotonicMs() + timeoutMs;
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            const int64_t left = deadline - monotonicMs();
            wait = left > 0 ? int(left) : 0;
        }
        pollfd entry{socket, POLLIN, 0};
        const int ready = poll(&entry, 1, wait);
        if (ready > 0)
            return 0;
        if (ready == 0)
            return ETIMEDOUT;
        if (errno != EINTR)
            return errno;
    }
}

int receiveDatagram(NativeSocket socket, int waiting, std::string &packet, TVarSin &source,
                    std::optional<int64_t> &arrivedNs)
{
    packet.assign(size_t(waiting), '\0');
    const StampedDatagram received =
        receiveStamped(socket, packet.data(), packet.size(), &source, sizeof source);
    if (received.length < 0)
        return errno;
    packet.resize(size_t(received.length));
    arrivedNs = received.arrivedNs;
    return 0;
}

const int kNothingWaitingError = ECONNRESET;
const int kTimedOutError = ETIMEDOUT;

UniqueSocket openIcmpSocket(int family, int &error)
{
    UniqueSocket fd = openRawSocket(family);
    if (!fd.valid())
        error = errno;
    return fd;
}

const int kFamilyUnsupportedError = EAFNOSUPPORT;

void closeNativeSocket(NativeSocket socket)
{
    ::close(socket);
}

void TICMPBlockSocket::applyTTL(int ttl)
{
    const int level = m_ip6 ? IPPROTO_IPV6 : IPPROTO_IP;
    const int option = m_ip6 ? IPV6_UNICAST_HOPS : IP_TTL;
    // Ignored on purpose: a refused value leaves the system's default, and the echo still goes.
    (void)setsockopt(m_socket.get(), level, option, &ttl, sizeof ttl);
}

int TICMPBlockSocket::bindLocal(const TVarSin &local, TVarSin &bound)
{
    if (bind(m_socket.get(), reinterpret_cast<const sockaddr *>(&local), sinLength(local)) != 0)
        return errno;
    socklen_t length = sizeof bound;
    if (getsockname(m_socket.get(), reinterpret_cast<sockaddr *>(&bound), &length) != 0)
        return errno;
    return 0;
}

void TICMPBlockSocket::SetRecvBuffer(int size)
{
    // Ignored on purpose: the system's default buffer still works, only smaller.
    (void)setsockopt(m_socket.get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
}

namespace {

// The classic BPF program of setEchoFilter. Loads are relative to X, which holds where the
// ICMP message starts: after the IPv4 header (its length from byte 0), or at 0 on ICMPv6 sockets,
// which see the message alone. A load beyond the packet drops it: too short to be ours.
//
//   X := start of the message
//   type == echo reply?            identifier at X+4 ours? pass : drop
//   type one of the error types?   else drop
//   IPv4: quoted protocol (X+8+9) ICMP?  X := X + quoted header length (from X+8)
//   IPv6: quoted next header (X+8+6) ICMPv6?  X := X + 40
//   quoted type (X+8) echo request and quoted identifier (X+12) ours? pass : drop
std::vector<sock_filter> echoFilterProgram(bool ip6, uint8_t echoType, uint8_t echoReplyType,
                                           uint32_t wireIdentifier)
{
    constexpr uint32_t kPass = 0xffffffffu; // the whole packet
    constexpr uint32_t kDrop = 0;
    std::vector<sock_filter> p;
    auto stmt = [&p](uint16_t code, uint32_t k) { p.push_back(BPF_STMT(code, k)); };
    // A jump whose targets are filled in once known: jt and jf count from the next instruction.
    auto jump = [&p](uint16_t code, uint32_t k) {
        p.push_back(BPF_JUMP(code, k, 0, 0));
        return p.size() - 1;
    };
    auto toHere = [&p](size_t from) { return static_cast<uint8_t>(p.size() - from - 1); };

    stmt(ip6 ? BPF_LDX | BPF_W | BPF_IMM : BPF_LDX | BPF_B | BPF_MSH, 0);
    stmt(BPF_LD | BPF_B | BPF_IND, 0); // type
    const size_t isReply = jump(BPF_JMP | BPF_JEQ | BPF_K, echoReplyType);
    std::vector<size_t> isError;
    for (const uint8_t type : echoErrorTypes(ip6))
        isError.push_back(jump(BPF_JMP | BPF_JEQ | BPF_K, type));
    stmt(BPF_RET | BPF_K, kDrop);

    // An echo reply.
    p[isReply].jt = toHere(isReply);
    stmt(BPF_LD | BPF_H | BPF_IND, 4);
    const size_t replyIdentifier = jump(BPF_JMP | BPF_JEQ | BPF_K, wireIdentifier);
    stmt(BPF_RET | BPF_K, kDrop);
    p[replyIdentifier].jt = toHere(replyIdentifier);
    stmt(BPF_RET | BPF_K, kPass);

    // An error report: the quoted datagram starts 8 bytes into the message.
    for (const size_t at : isError)
        p[at].jt = toHere(at);
    if (ip6) {
        stmt(BPF_LD | BPF_B | BPF_IND, kIcmpHeaderSize + 6); // next header
        const size_t icmp = jump(BPF_JMP | BPF_JEQ | BPF_K, kIPv6NextHeaderIcmp);
        stmt(BPF_RET | BPF_K, kDrop);
        p[icmp].jt = toHere(icmp);
        stmt(BPF_MISC | BPF_TXA, 0);
        stmt(BPF_ALU | BPF_ADD | BPF_K, IPv6HeaderView::kSize);
    } else {
        stmt(BPF_LD | BPF_B | BPF_IND, kIcmpHeaderSize + 9); // protocol
        const size_t icmp = jump(BPF_JMP | BPF_JEQ | BPF_K, kIPProtocolIcmp);
        stmt(BPF_RET | BPF_K, kDrop);
        p[icmp].jt = toHere(icmp);
        stmt(BPF_LD | BPF_B | BPF_IND, kIcmpHeaderSize); // version and header length
        stmt(BPF_ALU | BPF_AND | BPF_K, 0x0f);
        stmt(BPF_ALU | BPF_LSH | BPF_K, 2);
        stmt(BPF_ALU | BPF_ADD | BPF_X, 0);
    }
    stmt(BPF_MISC | BPF_TAX, 0); // X := start of the quoted message, less 8
    stmt(BPF_LD | BPF_B | BPF_IND, kIcmpHeaderSize);
    const size_t quotedRequest = jump(BPF_JMP | BPF_JEQ | BPF_K, echoType);
    stmt(BPF_RET | BPF_K, kDrop);
    p[quotedRequest].jt = toHere(quotedRequest);
    stmt(BPF_LD | BPF_H | BPF_IND, kIcmpHeaderSize + 4);
    const size_t quotedIdentifier = jump(BPF_JMP | BPF_JEQ | BPF_K, wireIdentifier);
    stmt(BPF_RET | BPF_K, kDrop);
    p[quotedIdentifier].jt = toHere(quotedIdentifier);
    stmt(BPF_RET | BPF_K, kPass);
    return p;
}

} // namespace

bool TICMPBlockSocket::setEchoFilter(uint8_t echoType, uint8_t echoReplyType, uint16_t identifier)
{
    if (!m_socket.valid()) {
        m_lastError = EBADF;
        return false;
    }
    // ldh reads bytes 4 and 5 in network order: compare with what it reads of the identifier
    // as the request carries it, low byte first.
    unsigned char identifierBytes[2];
    storeLe16(identifierBytes, identifier);
    const uint32_t wireIdentifier = loadBe16(identifierBytes);
    // Everything else stays in the kernel: a flood of errors about other traffic, other
    // exchanges' replies, echo requests, costs this socket nothing.
    const std::vector<sock_filter> program =
        echoFilterProgram(m_ip6, echoType, echoReplyType, wireIdentifier);
    const sock_fprog filter{static_cast<unsigned short>(program.size()),
                            const_cast<sock_filter *>(program.data())};
    if (setsockopt(m_socket.get(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter) != 0) {
        m_lastError = errno;
        return false;
    }
    if (m_ip6) {
        // The ICMPv6 type filter drops what cannot be ours before the kernel copies it for us.
        icmp6_filter types;
        ICMP6_FILTER_SETBLOCKALL(&types);
        ICMP6_FILTER_SETPASS(echoReplyType, &types);
        for (const uint8_t type : echoErrorTypes(true))
            ICMP6_FILTER_SETPASS(type, &types);
        if (setsockopt(m_socket.get(), IPPROTO_ICMPV6, ICMP6_FILTER, &types, sizeof types) != 0) {
            m_lastError = errno;
            return false;
        }
    }
    // What queued before the filter was attached cannot answer a request that is not sent yet,
    // yet it fills the receive buffer: with many probes at once it crowds the reply out.
    char discard[1];
    while (recv(m_socket.get(), discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
    return true;
}

void TICMPBlockSocket::SendString(const std::string &data)
{
    const ssize_t sent = sendto(m_socket.get(), data.data(), data.size(), 0,
                                reinterpret_cast<const sockaddr *>(&m_remote), sinLength(m_remote));
    m_lastError = sent < 0 ? errno : 0;
}

std::optional<TVarSin> TICMPBlockSocket::sourceAddressTowardsRemote() const
{
    const int family = sinFamily(m_remote);
    if (family != AF_INET && family != AF_INET6)
        return std::nullopt;
    UniqueSocket probe(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!probe.valid())
        return std::nullopt;
    // Connecting a UDP socket only chooses the route and the source; nothing is sent. Port 0
    // is refused by some stacks, so any fixed port does.
    TVarSin target = m_remote;
    if (family == AF_INET)
        target.AddressV4.sin_port = htons(9);
    else
        target.AddressV6.sin6_port = htons(9);
    if (connect(probe.get(), reinterpret_cast<const sockaddr *>(&target), sinLength(target)) != 0)
        return std::nullopt;
    TVarSin source{};
    socklen_t length = sizeof source;
    if (getsockname(probe.get(), reinterpret_cast<sockaddr *>(&source), &length) != 0)
        return std::nullopt;
    return source;
}

bool TICMPBlockSocket::rawSocketAllowed(int family)
{
    if (family != AF_INET && family != AF_INET6)
        return false;
    return openRawSocket(family).valid();
}
