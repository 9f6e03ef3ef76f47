#include "icmpservice/icmp_service.h"

#include "socket/echo_schedule.h"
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

// One echo on a Linux ping socket. The kernel writes the identifier (the socket's port) and the
// checksum, and hands this socket the replies carrying its identifier, from whatever sender;
// so a reply is ours when it has our sequence number and our data and comes from the
// destination. ICMP errors about the request reach us only through the error queue
// (IP_RECVERR), which poll reports as POLLERR; one is ours when the datagram it quotes went to
// the destination with our sequence number.
//
// Who could fool that, and what stops them: a host on the LAN that sees the requests to its
// own addresses and forges replies or errors for the others. The kernel would hand out
// identifiers from a counter and we would number from a constant, so one seen request told all
// the others; instead each socket is bound to a random identifier and each echo starts at a
// random sequence number, and the request's data begin with a secret that a reply must carry
// back (a reply without data, as some stacks send, still needs identifier and sequence number:
// 2^32 guesses). A host on the LAN or the path that answers for a silent address from its own
// address is not the destination: skipped. Redirects and source quench, the kernel queues as
// errors too: they are advice about the route, not an answer, and are skipped so that the
// reply after them still counts. A host on the path that sees our request and answers with the
// destination's own address cannot be told from the destination.
//
// Another process of the same user may bind a ping socket to one of our identifiers; the kernel
// then hands it our replies (the newer socket wins), so it can make our hosts look silent,
// never alive: it cannot answer for us without our secret either.

namespace {

constexpr size_t kEchoHeaderSize = EchoHeaderView::kSize;
// The secret at the start of the request's data: drawn anew for each repeat.
constexpr size_t kEchoSecretBytes = 8;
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

// Binds the socket to a random identifier of its own, at `local` (the any-address when null).
// Left to the kernel, it would take the next of a counter. False with errno set.
bool bindRandomIdentifier(int fd, int family, const sockaddr_in6 *local)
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
            if (local != nullptr)
                address = *local;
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
    std::vector<uint8_t> data; // the echoed request data (echo replies only)
    size_t request = 0;        // which request of the exchange it answers
    std::optional<int64_t> arrivedNs; // the kernel's receive stamp (tick.h's packet clock)
};

// One request of an exchange as it left.
struct SentRequest {
    uint16_t sequence = 0;
    std::string data; // the echo data, which begin with the request's secret
    SendMoment at;
};

// The request of the exchange whose sequence number the echo header carries; nullopt for none.
std::optional<size_t> requestWithSequence(const std::vector<SentRequest> &sent, uint16_t sequence)
{
    for (size_t k = 0; k < sent.size(); ++k)
        if (sent[k].sequence == sequence)
            return k;
    return std::nullopt;
}

enum class ReadResult { Answered, NotOurs, Failed };

// Which of our requests the echo header quoted by a report (or returned with a local one) is:
// the kernel has matched the identifier already, type and sequence number are left to us (and
// the quoted destination to the caller). nullopt for none of them.
std::optional<size_t> quotedRequest(const uint8_t *message, size_t length,
                                    const FamilyTraits &traits, const std::vector<SentRequest> &sent)
{
    if (length < kEchoHeaderSize)
        return std::nullopt;
    const EchoHeaderView header(message);
    if (header.type() != traits.echoRequest)
        return std::nullopt;
    return requestWithSequence(sent, header.sequenceBe());
}

bool isAdvice(const FamilyTraits &traits, uint8_t type)
{
    return type == traits.redirect || (traits.sourceQuench != 0 && type == traits.sourceQuench);
}

// Whether a reply's sender (or the destination that a report quotes) is the node we sent the
// echo to.
bool sameNode(const sockaddr_storage &from, const sockaddr *destination)
{
    if (from.ss_family != destination->sa_family)
        return false;
    if (from.ss_family == AF_INET)
        return reinterpret_cast<const sockaddr_in &>(from).sin_addr.s_addr
            == reinterpret_cast<const sockaddr_in *>(destination)->sin_addr.s_addr;
    if (from.ss_family == AF_INET6)
        return IN6_ARE_ADDR_EQUAL(&reinterpret_cast<const sockaddr_in6 &>(from).sin6_addr,
                                  &reinterpret_cast<const sockaddr_in6 *>(destination)->sin6_addr);
    return false;
}

// Reads one report from the error queue. Reports about other requests on this handle,
// redirects and source quench, and anything that is not an ICMP report of our family, are
// consumed and skipped.
ReadResult readQueuedError(int fd, const FamilyTraits &traits, const sockaddr *destination,
                           const std::vector<SentRequest> &sent, Answer &answer)
{
    uint8_t quoted[kEchoHeaderSize + 64];
    alignas(cmsghdr) uint8_t control[512 + kArrivalStampSpace];
    iovec io{quoted, sizeof quoted};
    // The destination of the datagram that the report quotes (of the request, for a local one).
    sockaddr_storage quotedDestination{};
    msghdr message{};
    message.msg_name = &quotedDestination;
    message.msg_namelen = sizeof quotedDestination;
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    const ssize_t length = recvmsg(fd, &message, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (length < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::NotOurs : ReadResult::Failed;

    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != traits.level || entry->cmsg_type != traits.recvErrOption)
            continue;
        sock_extended_err report;
        std::memcpy(&report, CMSG_DATA(entry), sizeof report);
        // The quoted request is returned as data; one whose sequence is not ours concerns an
        // earlier echo on this handle.
        const std::optional<size_t> request = quotedRequest(quoted, size_t(length), traits, sent);
        if (!request)
            return ReadResult::NotOurs;
        if (report.ee_origin == SO_EE_ORIGIN_LOCAL) {
            // Our own stack refused this request after the send returned: nothing went out to
            // be answered. (A refusal at send time fails sendto itself; the report it also
            // queues quotes nothing and is skipped above by a later echo on the handle.)
            errno = int(report.ee_errno);
            return ReadResult::Failed;
        }
        if (report.ee_origin != traits.errOrigin || isAdvice(traits, report.ee_type))
            return ReadResult::NotOurs;
        // A report that quotes a request to another node is about another request, or forged
        // by someone who guessed our numbers but saw another request.
        if (!sameNode(quotedDestination, destination))
            return ReadResult::NotOurs;
        // Classified by type and code: ee_errno differs between families for one meaning.
        answer.status = icmpStatusOf(traits.family, report.ee_type, report.ee_code);
        answer.request = *request;
        answer.arrivedNs = arrivalStampOf(message);
        // The offender (SO_EE_OFFENDER) follows the report inside the control message.
        const uint8_t *offender = CMSG_DATA(entry) + sizeof report;
        const uint8_t *end = reinterpret_cast<const uint8_t *>(entry) + entry->cmsg_len;
        const size_t wanted = traits.family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
        sa_family_t offenderFamily = AF_UNSPEC;
        if (end - offender >= ptrdiff_t(wanted))
            std::memcpy(&offenderFamily, offender, sizeof offenderFamily);
        if (offenderFamily == traits.family)
            std::memcpy(&answer.from, offender, wanted);
        return ReadResult::Answered;
    }
    return ReadResult::NotOurs;
}

// The requests' data must come back in the reply (echoDataAnswer). dataRoom:
// how much echoed data the caller's record can take. The buffer holds the header and no more
// than the larger of the two: longer data could not be ours anyway, and a zeroed 64 KiB buffer
// per echo cost 254 probes about 4 MiB of page faults. A reply longer than the buffer is
// skipped when it must be compared, else it counts without its data.
ReadResult readReply(int fd, const FamilyTraits &traits, const sockaddr *destination,
                     const std::vector<SentRequest> &sent, size_t dataRoom, Answer &answer)
{
    // All requests of an exchange carry data of one length.
    const size_t requestSize = sent.front().data.size();
    const size_t capacity = kEchoHeaderSize
        + std::min(std::max(dataRoom, requestSize + 1), kMaxMessage - kEchoHeaderSize);
    const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(capacity);
    sockaddr_storage from{};
    const StampedDatagram received = receiveStamped(fd, buffer.get(), capacity, &from, sizeof from);
    const ssize_t length = received.length;
    if (length < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK ? ReadResult::NotOurs : ReadResult::Failed;
    if (size_t(length) < kEchoHeaderSize)
        return ReadResult::NotOurs;
    const EchoHeaderView header(buffer.get());
    if (header.type() != traits.echoReply || !sameNode(from, destination))
        return ReadResult::NotOurs;
    const std::optional<size_t> request = requestWithSequence(sent, header.sequenceBe());
    if (!request)
        return ReadResult::NotOurs;
    // Truncated, it holds more than our data: not an echo of our request.
    const std::string_view data(reinterpret_cast<const char *>(buffer.get()) + kEchoHeaderSize,
                                size_t(length) - kEchoHeaderSize);
    if (received.truncated || !echoDataAnswer(data, sent[*request].data))
        return ReadResult::NotOurs;
    answer.from = from;
    answer.status = IcmpStatus::Success;
    answer.request = *request;
    answer.arrivedNs = received.arrivedNs;
    answer.data.assign(buffer.get() + kEchoHeaderSize, buffer.get() + length);
    return ReadResult::Answered;
}

// A request of the exchange, the first or a repeat: a sequence number none of the earlier ones
// has, random so that none tells another's (written in network order like iputils' ping; only
// this module reads it back), and the caller's data, whose first bytes (the secret, as many of
// kEchoSecretBytes as there are) are drawn anew for each repeat. False when the random source
// fails.
bool nextRequest(const std::vector<SentRequest> &sent, const void *requestData,
                 uint16_t requestSize, SentRequest &request)
{
    request.data.assign(static_cast<const char *>(requestData), requestSize);
    if (!sent.empty() && !systemRandomBytes(request.data.data(),
                                            std::min(request.data.size(), kEchoSecretBytes)))
        return false;
    for (;;) {
        const std::optional<uint16_t> drawn = systemRandom16();
        if (!drawn)
            return false;
        if (!requestWithSequence(sent, *drawn)) {
            request.sequence = *drawn;
            return true;
        }
    }
}

// Sends the request: 0 or the send's errno.
int sendRequest(int fd, const FamilyTraits &traits, const sockaddr *destination,
                socklen_t destinationLength, SentRequest &request)
{
    // Type, code 0, checksum 0 and identifier 0: the kernel writes checksum and identifier.
    std::vector<uint8_t> packet(kEchoHeaderSize + request.data.size(), 0);
    EchoHeader header(packet.data());
    header.setType(traits.echoRequest);
    header.setSequenceBe(request.sequence);
    if (!request.data.empty())
        std::memcpy(packet.data() + kEchoHeaderSize, request.data.data(), request.data.size());
    request.at = sendMomentNow();
    if (sendto(fd, packet.data(), packet.size(), 0, destination, destinationLength) < 0)
        return errno;
    return 0;
}

// Sends one echo on the ping socket, and again on the schedule of echo_schedule.h while nothing
// answers, and waits for the answer to any of them. Returns the round trip in ms from the send
// of the request answered to the kernel's arrival stamp, or -1 with errno set (ETIMEDOUT when
// nothing came in time).
int64_t exchange(int fd, const FamilyTraits &traits, const sockaddr *destination,
                 socklen_t destinationLength, const void *requestData, uint16_t requestSize,
                 const IP_OPTION_INFORMATION *options, uint32_t timeout, size_t dataRoom,
                 Answer &answer)
{
    if (options != nullptr && options->Ttl != 0) {
        const int ttl = options->Ttl;
        if (setsockopt(fd, traits.level, traits.ttlOption, &ttl, sizeof ttl) != 0)
            return -1;
    }
    const int on = 1;
    if (setsockopt(fd, traits.level, traits.recvErrOption, &on, sizeof on) != 0)
        return -1;
    // Without stamps the time is that of the read: still a time.
    (void)enableArrivalStamps(fd);
    if (g_bound.identifierOf(fd) == 0 && !bindRandomIdentifier(fd, traits.family, nullptr))
        return -1;

    const int64_t limit = timeout > uint32_t(INT_MAX) ? INT_MAX : int64_t(timeout);
    std::vector<SentRequest> sent;
    SentRequest first;
    if (!nextRequest(sent, requestData, requestSize, first)) {
        errno = EIO;
        return -1;
    }
    const int64_t start = monotonicMs();
    if (const int error = sendRequest(fd, traits, destination, destinationLength, first)) {
        errno = error;
        return -1;
    }
    sent.push_back(std::move(first));
    bool repeating = true;

    // Look at least once, so that a time-out of 0 still takes an answer already waiting; after
    // that, stray packets arriving without pause cannot stretch the wait beyond the limit.
    for (bool looked = false;; looked = true) {
        const int64_t waited = monotonicMs() - start;
        const std::optional<uint32_t> repeatAt =
            repeating ? echoSendAt(int(sent.size()), int32_t(limit)) : std::nullopt;
        if (repeatAt && waited >= int64_t(*repeatAt)) {
            // A repeat that does not leave ends the repeats; the exchange waits on.
            SentRequest repeat;
            repeating = nextRequest(sent, requestData, requestSize, repeat)
                && sendRequest(fd, traits, destination, destinationLength, repeat) == 0;
            if (repeating)
                sent.push_back(std::move(repeat));
            continue;
        }
        const int64_t left = limit - waited;
        if (looked && left <= 0) {
            errno = ETIMEDOUT;
            return -1;
        }
        int64_t wait = left > 0 ? left : 0;
        if (repeatAt)
            wait = std::min(wait, int64_t(*repeatAt) - waited);
        pollfd entry{fd, POLLIN, 0};
        const int ready = poll(&entry, 1, int(wait));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (ready == 0) {
            if (repeatAt)
                continue; // time for the repeat
            errno = ETIMEDOUT;
            return -1;
        }
        // A queued error sets POLLERR whatever was asked; it stays until read.
        ReadResult result = ReadResult::NotOurs;
        if (entry.revents & POLLERR)
            result = readQueuedError(fd, traits, destination, sent, answer);
        else if (entry.revents & POLLIN)
            result = readReply(fd, traits, destination, sent, dataRoom, answer);
        else {
            errno = EIO; // POLLHUP or POLLNVAL: the socket is of no further use
            return -1;
        }
        if (result == ReadResult::Failed)
            return -1;
        if (result == ReadResult::Answered)
            return roundTripMs(sent[answer.request].at, answer.arrivedNs, monotonicMs());
    }
}

bool checkCall(IcmpHandle handle, void *event, void *apcRoutine, const void *requestData,
               uint16_t requestSize, void *replyBuffer, uint32_t replySize, size_t recordSize)
{
    if (event != nullptr || apcRoutine != nullptr) {
        errno = EOPNOTSUPP; // only the synchronous form exists here
        return false;
    }
    if (handle < 0 || handle > INT_MAX || replyBuffer == nullptr ||
        (requestData == nullptr && requestSize > 0)) {
        errno = EINVAL;
        return false;
    }
    if (replySize < recordSize) {
        errno = ENOBUFS;
        return false;
    }
    return true;
}

uint32_t roundTripOf(int64_t milliseconds)
{
    return milliseconds > int64_t(UINT32_MAX) ? UINT32_MAX : uint32_t(milliseconds);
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

uint32_t sendEchoV4(IcmpHandle handle, void *event, void *apcRoutine, void * /*apcContext*/,
                    IPAddr destination, const void *requestData, uint16_t requestSize,
                    IP_OPTION_INFORMATION *requestOptions, void *replyBuffer, uint32_t replySize,
                    uint32_t timeout)
{
    if (!checkCall(handle, event, apcRoutine, requestData, requestSize, replyBuffer, replySize,
                   sizeof(ICMP_ECHO_REPLY)))
        return 0;
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = destination;
    Answer answer;
    const int64_t roundTrip =
        exchange(int(handle), kV4, reinterpret_cast<const sockaddr *>(&target), sizeof target,
                 requestData, requestSize, requestOptions, timeout,
                 replySize - sizeof(ICMP_ECHO_REPLY), answer);
    if (roundTrip < 0)
        return 0;

    ICMP_ECHO_REPLY reply{};
    sockaddr_in from{};
    std::memcpy(&from, &answer.from, sizeof from);
    reply.Address = from.sin_addr.s_addr;
    reply.Status = answer.status;
    reply.RoundTripTime = roundTripOf(roundTrip);
    // The echoed data follows the record when it fits, as the record's pointer says.
    auto *bytes = static_cast<uint8_t *>(replyBuffer);
    if (!answer.data.empty() && answer.data.size() <= UINT16_MAX &&
        replySize - sizeof reply >= answer.data.size()) {
        std::memcpy(bytes + sizeof reply, answer.data.data(), answer.data.size());
        reply.Data = bytes + sizeof reply;
        reply.DataSize = uint16_t(answer.data.size());
    }
    std::memcpy(bytes, &reply, sizeof reply);
    return 1;
}

uint32_t sendEchoV6(IcmpHandle handle, void *event, void *apcRoutine, void * /*apcContext*/,
                    sockaddr_in6 *source, sockaddr_in6 *destination, const void *requestData,
                    uint16_t requestSize, IP_OPTION_INFORMATION *requestOptions,
                    void *replyBuffer, uint32_t replySize, uint32_t timeout)
{
    if (!checkCall(handle, event, apcRoutine, requestData, requestSize, replyBuffer, replySize,
                   sizeof(ICMPV6_ECHO_REPLY)))
        return 0;
    if (destination == nullptr || destination->sin6_family != AF_INET6) {
        errno = EAFNOSUPPORT;
        return 0;
    }
    const int fd = int(handle);
    if (source != nullptr && !IN6_IS_ADDR_UNSPECIFIED(&source->sin6_addr)) {
        sockaddr_in6 local = *source;
        local.sin6_family = AF_INET6; // callers may leave it zero, as for the any-address
        local.sin6_port = 0;
        sockaddr_in6 bound{};
        socklen_t boundLength = sizeof bound;
        // A handle used before is bound already; only a different address is an error.
        const bool alreadyThere =
            getsockname(fd, reinterpret_cast<sockaddr *>(&bound), &boundLength) == 0 &&
            IN6_ARE_ADDR_EQUAL(&bound.sin6_addr, &local.sin6_addr);
        if (!alreadyThere && !bindRandomIdentifier(fd, AF_INET6, &local))
            return 0;
    }
    Answer answer;
    const int64_t roundTrip =
        exchange(fd, kV6, reinterpret_cast<const sockaddr *>(destination), sizeof *destination,
                 requestData, requestSize, requestOptions, timeout, 0, answer);
    if (roundTrip < 0)
        return 0;

    ICMPV6_ECHO_REPLY reply{};
    // The record's address block is a sockaddr_in6 without its family field.
    static_assert(sizeof(IPV6_ADDRESS_EX) == sizeof(sockaddr_in6) - sizeof(sa_family_t));
    std::memcpy(&reply.Address, reinterpret_cast<const uint8_t *>(&answer.from) + sizeof(sa_family_t),
                sizeof reply.Address);
    reply.Status = answer.status;
    reply.RoundTripTime = roundTripOf(roundTrip);
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return 1;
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
    entries.IcmpSendEcho2 = sendEchoV4;
    entries.Icmp6SendEcho2 = sendEchoV6;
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
