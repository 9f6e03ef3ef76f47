#include "icmpservice/icmp_service.h"

#include "socket/echo_exchange.h"
#include "socket/identifier_pool.h"
#include "socket/linux/arrival_stamp.h"
#include "socket/system_random.h"
#include "socket/tick.h"
#include "socket/unique_socket.h"
#include "wire/wire.h"

#include <linux/errqueue.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

// One echo exchange (socket/echo_exchange.h) on a Linux ping socket, its transport here. The
// kernel writes the identifier (the socket's port) and the checksum, and hands this socket the
// replies carrying its identifier, from whatever sender; the exchange's rule then wants our
// sequence number, our data and the destination as sender. ICMP errors about the request reach
// us only through the error queue (IP_RECVERR), which poll reports as POLLERR, with the request
// they quote.
//
// Who could fool that, and what stops them: a host on the LAN that sees the requests to its
// own addresses and forges replies or errors for the others. The kernel would hand out
// identifiers from a counter and we would number from a constant, so one seen request told all
// the others; instead each socket is bound to a random identifier and each exchange starts at a
// random sequence number: a blind forger must guess both, 32 bits. A host on the LAN or the
// path that answers for a silent address from its own address is not the destination: skipped.
// Redirects and source quench, the kernel queues as errors too: they are advice about the
// route, not an answer, and are skipped so that the reply after them still counts. A host on
// the path that sees our request and answers with the destination's own address cannot be told
// from the destination.
//
// Another process of the same user may bind a ping socket to one of our identifiers; the kernel
// then hands it our replies (the newer socket wins), so it can make our hosts look silent.

namespace {

constexpr size_t kEchoHeaderSize = EchoHeaderView::kSize;
// Largest ICMP message a ping socket can hand us.
constexpr size_t kMaxMessage = 65536;

// The identifiers (ports) that this process's ping sockets are bound to: the kernel accepts a
// second socket on a taken one and gives the replies to the newer, so ours stay distinct.
IdentifierPool g_identifiers(1, 65535); // port 0 asks the kernel for one

// The identifier (port) each of our ping sockets is bound to, by descriptor, so that neither an
// echo nor the close has to ask the kernel for it.
class BoundSockets {
public:
    // 0 when the socket is not bound.
    uint16_t identifierOf(int fd)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_identifiers.find(fd);
        return found == m_identifiers.end() ? 0 : found->second;
    }
    void note(int fd, uint16_t identifier)
    {
        const std::lock_guard lock(m_mutex);
        m_identifiers[fd] = identifier;
    }
    // Before the descriptor is closed, so that its number is free of us when the kernel hands
    // it out again.
    uint16_t forget(int fd)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_identifiers.find(fd);
        if (found == m_identifiers.end())
            return 0;
        const uint16_t identifier = found->second;
        m_identifiers.erase(found);
        return identifier;
    }

private:
    std::mutex m_mutex;
    std::unordered_map<int, uint16_t> m_identifiers;
};

BoundSockets g_bound;

// Binds the socket to a random identifier of its own. Left to the kernel, it would take the next
// of a counter. False with errno set.
bool bindRandomIdentifier(int fd, int family)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        const std::optional<uint16_t> identifier = g_identifiers.take();
        if (!identifier) {
            errno = EAGAIN;
            return false;
        }
        int result;
        if (family == AF_INET) {
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_port = htons(*identifier);
            result = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        } else {
            sockaddr_in6 address{};
            address.sin6_family = AF_INET6;
            address.sin6_port = htons(*identifier);
            result = bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address);
        }
        if (result == 0) {
            g_bound.note(fd, *identifier);
            return true;
        }
        const int error = errno;
        g_identifiers.give(*identifier);
        errno = error;
        if (error != EADDRINUSE)
            return false;
    }
    return false;
}

// What one family needs to know.
struct FamilyTraits {
    int family;
    int level;          // IPPROTO_IP or IPPROTO_IPV6
    int ttlOption;      // IP_TTL or IPV6_UNICAST_HOPS
    int recvErrOption;  // IP_RECVERR or IPV6_RECVERR
    uint8_t errOrigin;  // SO_EE_ORIGIN_ICMP or SO_EE_ORIGIN_ICMP6
    uint8_t echoRequest;
    uint8_t echoReply;
    // ICMP types of advice that the kernel queues like errors but that answer nothing:
    // redirect and (IPv4 only) source quench. 0 stands for none: type 0 is the IPv4 echo
    // reply, never queued as an error. (Linux keeps ICMPv6 redirects from ping sockets, being
    // informational; should one come, it is skipped all the same.)
    uint8_t redirect;
    uint8_t sourceQuench;
};

constexpr FamilyTraits kV4{AF_INET,           IPPROTO_IP,     IP_TTL,       IP_RECVERR,
                           SO_EE_ORIGIN_ICMP, kEchoRequestV4, kEchoReplyV4, kRedirectV4, kSourceQuenchV4};
constexpr FamilyTraits kV6{AF_INET6,           IPPROTO_IPV6,   IPV6_UNICAST_HOPS, IPV6_RECVERR,
                           SO_EE_ORIGIN_ICMP6, kEchoRequestV6, kEchoReplyV6, kRedirectV6, 0};

// The answer to one of our requests: who sent it and what it means.
struct Answer {
    sockaddr_storage from{};
    uint32_t status = IcmpStatus::Success;
    std::string data; // the echoed request data (echo replies only)
};

// The address of an IPv4 or IPv6 socket address, its bytes in network order; empty for another
// family.
std::string addressBytesOf(const sockaddr *address)
{
    if (address->sa_family == AF_INET)
        return {reinterpret_cast<const char *>(&reinterpret_cast<const sockaddr_in *>(address)->sin_addr), 4};
    if (address->sa_family == AF_INET6)
        return {reinterpret_cast<const char *>(&reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr), 16};
    return {};
}
std::string addressBytesOf(const sockaddr_storage &address)
{
    return addressBytesOf(reinterpret_cast<const sockaddr *>(&address));
}

// A ping socket as the exchange's transport. The kernel has matched the identifier already;
// an echo reply comes on the socket's queue, an ICMP error about a request through its error
// queue (IP_RECVERR), which poll reports as POLLERR, with the request it quotes as data.
class PingSocketTransport : public EchoTransport {
public:
    PingSocketTransport(int fd, const FamilyTraits &traits, const sockaddr *destination,
                        socklen_t destinationLength, size_t capacity)
        : m_fd(fd), m_traits(traits), m_destination(destination),
          m_destinationLength(destinationLength), m_capacity(capacity)
    {
    }

    int send(std::string_view message) override
    {
        // The kernel writes identifier and checksum.
        if (sendto(m_fd, message.data(), message.size(), 0, m_destination, m_destinationLength) < 0)
            return errno;
        return 0;
    }

    EchoRead receive(int32_t waitMs, ReceivedIcmp &message, int &error) override
    {
        pollfd entry{m_fd, POLLIN, 0};
        const int ready = poll(&entry, 1, waitMs);
        if (ready < 0 && errno != EINTR) {
            error = errno;
            return EchoRead::Failed;
        }
        if (ready <= 0)
            return EchoRead::TimedOut;
        // A queued error sets POLLERR whatever was asked; it stays until read.
        if (entry.revents & POLLERR)
            return readQueuedError(message, error);
        if (entry.revents & POLLIN)
            return readReply(message, error);
        error = EIO; // POLLHUP or POLLNVAL: the socket is of no further use
        return EchoRead::Failed;
    }

    // The answer that the exchange accepted: the last message read.
    Answer answer() const
    {
        Answer answer;
        answer.from = m_from;
        answer.status = m_type == m_traits.echoReply ? IcmpStatus::Success
                                                     : icmpStatusOf(m_traits.family, m_type, m_code);
        if (m_type == m_traits.echoReply)
            answer.data = m_buffer.substr(kEchoHeaderSize);
        return answer;
    }

private:
    // Reads one report from the error queue; anything that is not an ICMP report of our family
    // (or our own stack's refusal) is no message.
    EchoRead readQueuedError(ReceivedIcmp &message, int &error)
    {
        m_buffer.assign(kEchoHeaderSize + 64, '\0');
        alignas(cmsghdr) uint8_t control[512 + kArrivalStampSpace];
        iovec io{m_buffer.data(), m_buffer.size()};
        // The destination of the datagram that the report quotes (of the request, for a local one).
        sockaddr_storage quotedDestination{};
        msghdr header{};
        header.msg_name = &quotedDestination;
        header.msg_namelen = sizeof quotedDestination;
        header.msg_iov = &io;
        header.msg_iovlen = 1;
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(m_fd, &header, MSG_ERRQUEUE | MSG_DONTWAIT);
        if (length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return EchoRead::Other;
            error = errno;
            return EchoRead::Failed;
        }
        m_buffer.resize(size_t(length));
        for (cmsghdr *entry = CMSG_FIRSTHDR(&header); entry; entry = CMSG_NXTHDR(&header, entry)) {
            if (entry->cmsg_level != m_traits.level || entry->cmsg_type != m_traits.recvErrOption)
                continue;
            sock_extended_err report;
            std::memcpy(&report, CMSG_DATA(entry), sizeof report);
            const bool local = report.ee_origin == SO_EE_ORIGIN_LOCAL;
            if (!local && report.ee_origin != m_traits.errOrigin)
                return EchoRead::Other;
            // The offender (SO_EE_OFFENDER) follows the report inside the control message.
            m_from = sockaddr_storage{};
            const uint8_t *offender = CMSG_DATA(entry) + sizeof report;
            const uint8_t *end = reinterpret_cast<const uint8_t *>(entry) + entry->cmsg_len;
            const size_t wanted =
                m_traits.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
            sa_family_t offenderFamily = AF_UNSPEC;
            if (end - offender >= ptrdiff_t(wanted))
                std::memcpy(&offenderFamily, offender, sizeof offenderFamily);
            if (offenderFamily == m_traits.family)
                std::memcpy(&m_from, offender, wanted);
            m_type = report.ee_type;
            m_code = report.ee_code;
            m_source = addressBytesOf(m_from);
            m_quotedDestination = addressBytesOf(quotedDestination);
            message = ReceivedIcmp{};
            message.type = local ? 0 : report.ee_type;
            message.code = local ? 0 : report.ee_code;
            message.source = m_source;
            message.echo = m_buffer;
            message.quotedDestination = m_quotedDestination;
            // Our own stack refused the request after the send returned: nothing went out to be
            // answered. (A refusal at send time fails sendto itself.)
            message.localError = local ? int(report.ee_errno) : 0;
            if (local && message.localError == 0)
                message.localError = EIO;
            message.arrivedNs = arrivalStampOf(header);
            return EchoRead::Message;
        }
        return EchoRead::Other;
    }

    // The buffer holds the header and no more data than ours and a byte: a zeroed 64 KiB buffer
    // per echo cost 254 probes about 4 MiB of page faults. A longer reply counts all the same
    // (its data decide nothing); what it brings back is cut to the buffer.
    EchoRead readReply(ReceivedIcmp &message, int &error)
    {
        m_buffer.resize(m_capacity);
        sockaddr_storage from{};
        const StampedDatagram received =
            receiveStamped(m_fd, m_buffer.data(), m_buffer.size(), &from, sizeof from);
        if (received.length < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK)
                return EchoRead::Other;
            error = errno;
            return EchoRead::Failed;
        }
        if (size_t(received.length) < kEchoHeaderSize)
            return EchoRead::Other;
        m_buffer.resize(size_t(received.length));
        m_from = from;
        m_type = EchoHeaderView(m_buffer).type();
        m_code = EchoHeaderView(m_buffer).code();
        m_source = addressBytesOf(from);
        message = ReceivedIcmp{};
        message.type = m_type;
        message.code = m_code;
        message.source = m_source;
        message.echo = m_buffer;
        message.arrivedNs = received.arrivedNs;
        return EchoRead::Message;
    }

    int m_fd;
    const FamilyTraits &m_traits;
    const sockaddr *m_destination;
    socklen_t m_destinationLength;
    size_t m_capacity;
    std::string m_buffer, m_source, m_quotedDestination;
    sockaddr_storage m_from{};
    uint8_t m_type = 0, m_code = 0;
};

// Sends one echo on the ping socket, and again on the schedule of echo_schedule.h while nothing
// answers, and waits for the answer to any of them (echo_exchange.h). Returns the round trip in
// ms from the send of the request answered to the kernel's arrival stamp, or -1 with errno set
// (ETIMEDOUT when nothing came in time).
int64_t exchange(int fd, const FamilyTraits &traits, const sockaddr *destination,
                 socklen_t destinationLength, std::string_view data, uint8_t ttl, uint32_t timeout,
                 Answer &answer)
{
    if (ttl != 0) {
        const int value = ttl;
        if (setsockopt(fd, traits.level, traits.ttlOption, &value, sizeof value) != 0)
            return -1;
    }
    const int on = 1;
    if (setsockopt(fd, traits.level, traits.recvErrOption, &on, sizeof on) != 0)
        return -1;
    // Without stamps the time is that of the read: still a time.
    (void)enableArrivalStamps(fd);
    if (g_bound.identifierOf(fd) == 0 && !bindRandomIdentifier(fd, traits.family))
        return -1;
    // The kernel writes the socket's port as the identifier, in network order.
    const uint16_t port = g_bound.identifierOf(fd);

    EchoExchangeSettings settings;
    settings.ip6 = traits.family == AF_INET6;
    settings.target = addressBytesOf(destination);
    settings.identifier = beFieldAsLe16(port);
    settings.data.assign(data);
    settings.timeoutMs = timeout > uint32_t(INT32_MAX) ? INT32_MAX : int32_t(timeout);
    EchoExchange echo(std::move(settings));
    // Room for the header and our data, and a byte more.
    const size_t capacity = kEchoHeaderSize + std::min(data.size() + 1, kMaxMessage - kEchoHeaderSize);
    PingSocketTransport transport(fd, traits, destination, destinationLength, capacity);
    const EchoOutcome outcome = runEchoExchange(echo, transport);
    if (!outcome.answered) {
        errno = outcome.error != 0 ? outcome.error : ETIMEDOUT;
        return -1;
    }
    answer = transport.answer();
    return outcome.roundTripMs;
}

IcmpHandle openPingSocket(int family)
{
    const int protocol = family == AF_INET6 ? int(IPPROTO_ICMPV6) : int(IPPROTO_ICMP);
    const int fd = socket(family, SOCK_DGRAM | SOCK_CLOEXEC, protocol);
    if (fd < 0)
        return kInvalidIcmpHandle;
    // A new socket is bound to nothing, whatever an earlier one under this number was (one
    // closed without closeHandle would otherwise pass for bound, and the kernel would pick its
    // identifier from a counter).
    if (const uint16_t stale = g_bound.forget(fd))
        g_identifiers.give(stale);
    return IcmpHandle(fd);
}

IcmpHandle createV4()
{
    return openPingSocket(AF_INET);
}

IcmpHandle createV6()
{
    return openPingSocket(AF_INET6);
}

bool closeHandle(IcmpHandle handle)
{
    if (handle < 0 || handle > INT_MAX) {
        errno = EBADF;
        return false;
    }
    // Every bound socket of ours holds its identifier in the registry.
    const uint16_t identifier = g_bound.forget(int(handle));
    const bool closed = close(int(handle)) == 0;
    if (identifier != 0)
        g_identifiers.give(identifier);
    return closed;
}

// One echo on the ping socket, answered directly: who answered, the status, the round trip.
IcmpEchoResult echo(IcmpHandle handle, const IcmpEchoCall &call)
{
    IcmpEchoResult result;
    if (handle < 0 || handle > INT_MAX) {
        errno = EBADF;
        return result;
    }
    const int family = sinFamily(call.target);
    if (family != AF_INET && family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return result;
    }
    Answer answer;
    const int64_t roundTrip = exchange(int(handle), family == AF_INET6 ? kV6 : kV4,
                                       reinterpret_cast<const sockaddr *>(&call.target),
                                       sinLength(call.target), call.data, call.ttl, call.timeoutMs,
                                       answer);
    if (roundTrip < 0)
        return result;
    result.answered = true;
    std::memcpy(&result.from, &answer.from, std::min(sizeof result.from, sizeof answer.from));
    result.status = answer.status;
    result.roundTripMs = uint32_t(std::min<int64_t>(roundTrip, UINT32_MAX));
    result.data = std::move(answer.data);
    return result;
}

// Whether the kernel refuses this process ping sockets of the family altogether (rather than
// failing for a passing reason such as a full descriptor table).
bool pingSocketsRefused(int family)
{
    const UniqueSocket probe(int(openPingSocket(family)));
    if (probe.valid())
        return false;
    // EACCES: net.ipv4.ping_group_range leaves out our group (it governs IPv6 too).
    // EAFNOSUPPORT / EPROTONOSUPPORT: the kernel lacks ping sockets or the family.
    return errno == EACCES || errno == EAFNOSUPPORT || errno == EPROTONOSUPPORT;
}

} // namespace

IcmpServiceEntries loadIcmpService()
{
    IcmpServiceEntries entries;
    // Sending and closing stay available whatever happens below: the readiness of each family
    // rests on its create entry, and IPv6 needs the shared close entry even when IPv4 is refused.
    entries.IcmpCloseHandle = closeHandle;
    entries.IcmpEcho = echo;
    if (!pingSocketsRefused(AF_INET))
        entries.IcmpCreateFile = createV4;
    if (!pingSocketsRefused(AF_INET6))
        entries.Icmp6CreateFile = createV6;
    return entries;
}

const int kIcmpServiceTimedOut = ETIMEDOUT;

int icmpServiceLastError()
{
    return errno;
}

std::string noRightToPingMessage()
{
    return "This process may not send ICMP echo requests: the kernel refuses it both ping "
           "sockets and raw sockets. Either allow ping sockets for the user's group, for "
           "example with sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (the range must "
           "include the user's group), or give the program the raw-socket right with setcap "
           "cap_net_raw+ep Varkesh (or run it as root).";
}
