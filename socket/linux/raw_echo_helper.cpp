// The raw-socket helper (raw_echo_helper.h): a child forked before any thread, joined to the
// program by one SOCK_SEQPACKET pair. Each exchange brings a socket pair end of its own with its
// request (SCM_RIGHTS); the helper answers on it and closes it, so 254 probes wait at once
// without any lock or thread of the program's. The helper itself is one thread and one poll loop.

#include "socket/raw_echo_helper.h"

#include "socket/echo_schedule.h"
#include "socket/icmp_block_socket.h"
#include "socket/linux/capabilities.h"
#include "socket/socket_internal.h"
#include "socket/tick.h"
#include "wire/wire.h"

#include <linux/filter.h>
#include <linux/icmp.h>
#include <netinet/icmp6.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

namespace {

// Echoes of a sweep are IPv4; a few ICMPv6 sockets serve a program that asks for IPv6.
constexpr size_t kIPv6Sockets = 16;
// Fields and their heads around the longest message.
constexpr size_t kLongestRequest = 65535 + 128;
constexpr size_t kLongestAnswer = 65536 + 1024;
// The helper answers by the time-out; past this margin the program counts it gone.
constexpr int64_t kAnswerGraceMs = 2000;
constexpr int kStartLimitMs = 10000;
constexpr char kReady = 'R', kFailed = 'E';

// The program's end of the pair: set before any thread exists, read-only afterwards.
int g_control = -1;

std::string failure(const char *what, int error)
{
    return std::string(what) + ": " + std::strerror(error);
}

// ---- The helper's side -------------------------------------------------------------------

// Whether the kernel hands the socket ICMP messages at all: the raw socket's own type filter,
// applied before a message is copied to the socket. Switching it costs next to nothing, where
// the kernel compiles each socket filter attached anew: parking with one took 778 compilations
// a sweep (the pool's 270 at the start, two per exchange), now it is one per exchange. IPv4's
// type filter covers the types below 32 only; the exchange's socket filter, which stays
// attached, drops the others. False when the kernel refuses it.
bool letThrough(TICMPBlockSocket &socket, bool pass)
{
    if (socket.IsIP6()) {
        icmp6_filter filter;
        if (pass) {
            ICMP6_FILTER_SETPASSALL(&filter);
        } else {
            ICMP6_FILTER_SETBLOCKALL(&filter);
        }
        return setsockopt(socket.Handle(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter)
            == 0;
    }
    const icmp_filter filter{pass ? 0u : ~0u};
    return setsockopt(socket.Handle(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) == 0;
}

void drain(TICMPBlockSocket &socket)
{
    char discard[1];
    while (recv(socket.Handle(), discard, sizeof discard, MSG_DONTWAIT | MSG_TRUNC) >= 0) {
    }
}

// A pooled socket between exchanges keeps nothing: every ICMP message of the host reaches every
// raw socket. A socket not yet used has no socket filter, so IPv4 types from 32 up would still
// come in: its buffer is the smallest there is (one such message) until an exchange takes it.
void park(TICMPBlockSocket &socket, bool used)
{
    if (!letThrough(socket, false)) {
        static const sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
        const sock_fprog filter{1, const_cast<sock_filter *>(dropAll)};
        (void)setsockopt(socket.Handle(), SOL_SOCKET, SO_ATTACH_FILTER, &filter, sizeof filter);
    } else if (!used) {
        socket.SetRecvBuffer(0); // the kernel's least
    }
    drain(socket);
}

struct Exchange {
    UniqueSocket reply;
    size_t socket = 0; // index into the pool
    RawEchoRequest request;
    uint32_t start = 0;              // tick of the first send
    std::vector<SendMoment> sentAt;  // one for each request sent so far, in order

    const std::string &message(size_t k) const
    {
        return k == 0 ? request.message : request.repeats[k - 1];
    }
    // When the next repeat is due, in ms after the first send; nullopt when none is left.
    std::optional<uint32_t> nextRepeatAt() const
    {
        if (sentAt.size() > request.repeats.size())
            return std::nullopt;
        return echoSendAt(static_cast<int>(sentAt.size()), request.timeoutMs);
    }
};

// Sends request k of the exchange from the socket: 0, or the send's error.
int sendRequest(TICMPBlockSocket &socket, Exchange &exchange, size_t k)
{
    std::string message = exchange.message(k);
    // The checksum is ours to write: the kernel writes ICMPv6's itself.
    if (!socket.IsIP6()) {
        EchoHeader(message).setChecksumLe(0);
        EchoHeader(message).setChecksumLe(internetChecksumOf(message));
    }
    const SendMoment moment = sendMomentNow();
    if (sendto(socket.Handle(), message.data(), message.size(), 0,
               reinterpret_cast<const sockaddr *>(&exchange.request.target),
               sinLength(exchange.request.target))
        < 0)
        return errno;
    exchange.sentAt.push_back(moment);
    return 0;
}

class Helper {
public:
    Helper(UniqueSocket control, const RawEchoRules &rules)
        : m_control(std::move(control)), m_rules(rules)
    {
    }

    // Opens the pool while CAP_NET_RAW is raised; empty or what failed.
    std::string open(size_t ipv4Sockets)
    {
        for (size_t i = 0; i < ipv4Sockets + kIPv6Sockets; ++i) {
            const bool ip6 = i >= ipv4Sockets;
            TICMPBlockSocket socket;
            if (!socket.openRaw(ip6 ? AF_INET6 : AF_INET)) {
                if (ip6) // a kernel without IPv6: IPv4 alone
                    break;
                return failure("socket(AF_INET, SOCK_RAW)", socket.LastError());
            }
            park(socket, false);
            m_count6 += ip6;
            (ip6 ? m_free6 : m_free4).push_back(m_pool.size());
            m_pool.push_back(std::move(socket));
        }
        return {};
    }

    [[noreturn]] void serve()
    {
        std::vector<pollfd> watched;
        for (;;) {
            watched.assign(1, pollfd{m_control.get(), POLLIN, 0});
            for (const Exchange &exchange : m_exchanges) {
                watched.push_back({m_pool[exchange.socket].Handle(), POLLIN, 0});
                // Only its hang-up: what the program writes there is never read.
                watched.push_back({exchange.reply.get(), 0, 0});
            }
            if (poll(watched.data(), watched.size(), nextWait()) < 0 && errno != EINTR)
                _exit(1);
            // Exchanges first, back to front, so that ending one moves none still to be seen.
            for (size_t i = m_exchanges.size(); i-- > 0;) {
                const pollfd &raw = watched[1 + 2 * i], &reply = watched[2 + 2 * i];
                if (reply.revents != 0)
                    finish(i, nullptr); // the program gave up waiting: nobody to answer
                else if (raw.revents != 0)
                    readOne(i);
                else if (TickDelta(m_exchanges[i].start, GetTick())
                         > static_cast<uint32_t>(m_exchanges[i].request.timeoutMs))
                    fail(i, ETIMEDOUT);
            }
            // Repeats that are due, to every address that has not answered yet.
            for (Exchange &exchange : m_exchanges) {
                const std::optional<uint32_t> at = exchange.nextRepeatAt();
                if (at && TickDelta(exchange.start, GetTick()) >= *at) {
                    // One that does not leave is not waited for; the exchange goes on.
                    if (sendRequest(m_pool[exchange.socket], exchange, exchange.sentAt.size()) != 0)
                        exchange.request.repeats.resize(exchange.sentAt.size() - 1);
                }
            }
            // The program has ended: the pair hangs up once its last message is read.
            const short control = watched[0].revents;
            if (control & POLLIN) {
                if (!takeRequest() && (control & POLLHUP))
                    _exit(0);
            } else if (control != 0) {
                _exit(0);
            }
        }
    }

private:
    // Until the earliest time-out or repeat, in ms; -1 with nothing in flight.
    int nextWait() const
    {
        int64_t wait = -1;
        const uint32_t now = GetTick();
        for (const Exchange &exchange : m_exchanges) {
            const int64_t waited = TickDelta(exchange.start, now);
            int64_t left = exchange.request.timeoutMs - waited;
            if (const std::optional<uint32_t> at = exchange.nextRepeatAt())
                left = std::min(left, int64_t(*at) - waited);
            const int64_t one = left < 0 ? 0 : left;
            wait = wait < 0 ? one : std::min(wait, one);
        }
        return wait > INT_MAX ? INT_MAX : static_cast<int>(wait);
    }

    // False when nothing was read: no message, or an empty one without a descriptor (which is
    // also what the end of the pair reads as).
    bool takeRequest()
    {
        std::string bytes(kLongestRequest, '\0');
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))];
        iovec io{bytes.data(), bytes.size()};
        msghdr message{};
        message.msg_iov = &io;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t length = recvmsg(m_control.get(), &message, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (length < 0 || (length == 0 && message.msg_controllen == 0))
            return false;
        // Exactly one descriptor, a socket pair end; more than fit were closed by the kernel.
        UniqueSocket reply;
        for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
            if (entry->cmsg_level != SOL_SOCKET || entry->cmsg_type != SCM_RIGHTS)
                continue;
            const size_t count = (entry->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (size_t k = 0; k < count; ++k) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(entry) + k * sizeof(int), sizeof fd);
                UniqueSocket got(fd);
                if (!reply.valid())
                    reply = std::move(got);
            }
        }
        int type = 0, domain = 0;
        socklen_t size = sizeof type;
        if (!reply.valid() || getsockopt(reply.get(), SOL_SOCKET, SO_TYPE, &type, &size) != 0
            || type != SOCK_SEQPACKET
            || getsockopt(reply.get(), SOL_SOCKET, SO_DOMAIN, &domain, &(size = sizeof domain)) != 0
            || domain != AF_UNIX)
            return true; // nowhere to answer
        RawEchoAnswer answer;
        RawEchoRequest request;
        if (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC))
            answer.refusal = "the request is too long, or carries more than one descriptor";
        else
            answer.refusal = readRawEchoRequest({bytes.data(), size_t(length)}, m_rules, request);
        if (!answer.refusal.empty()) {
            answer.error = EINVAL;
            answer.sent = false;
            send(reply, answer);
            return true;
        }
        start(std::move(reply), std::move(request));
        return true;
    }

    void start(UniqueSocket reply, RawEchoRequest request)
    {
        const bool ip6 = sinFamily(request.target) == AF_INET6;
        std::vector<size_t> &free = ip6 ? m_free6 : m_free4;
        if (free.empty()) {
            RawEchoAnswer busy;
            busy.sent = false;
            busy.error = ip6 && m_count6 == 0 ? EAFNOSUPPORT : EAGAIN;
            busy.refusal = ip6 && m_count6 == 0 ? "no ICMPv6 socket: the kernel refused them"
                                                : "every raw socket of the family is in an exchange";
            send(reply, busy);
            return;
        }
        const size_t index = free.back();
        free.pop_back();
        TICMPBlockSocket &socket = m_pool[index];

        // As the program's own raw path does it, in the same order.
        if (request.ttl)
            socket.SetTTL(*request.ttl);
        TVarSin local{};
        local.AddressV4.sin_family = static_cast<sa_family_t>(ip6 ? AF_INET6 : AF_INET);
        // A source the kernel refuses leaves the request unbound, as there.
        if (!request.source
            || bind(socket.Handle(), reinterpret_cast<const sockaddr *>(&*request.source),
                    sinLength(*request.source)) != 0)
            (void)bind(socket.Handle(), reinterpret_cast<const sockaddr *>(&local), sinLength(local));
        socket.SetRecvBuffer(m_rules.receiveBuffer);
        const uint8_t echoType = ip6 ? kEchoRequestV6 : kEchoRequestV4;
        const uint8_t replyType = ip6 ? kEchoReplyV6 : kEchoReplyV4;
        (void)socket.setEchoFilter(echoType, replyType,
                                   EchoHeaderView(request.message).identifierLe());
        // What came in before this filter is not this exchange's.
        drain(socket);
        (void)letThrough(socket, true);
        Exchange exchange{std::move(reply), index, std::move(request), GetTick(), {}};
        if (const int error = sendRequest(socket, exchange, 0)) {
            RawEchoAnswer unsent;
            unsent.error = error;
            unsent.sent = false;
            send(exchange.reply, unsent);
            park(socket, true);
            free.push_back(index);
            return;
        }
        m_exchanges.push_back(std::move(exchange));
    }

    void readOne(size_t i)
    {
        Exchange &exchange = m_exchanges[i];
        TICMPBlockSocket &socket = m_pool[exchange.socket];
        const std::string packet = socket.RecvPacket(0);
        if (socket.LastError() != 0)
            return fail(i, socket.LastError());
        const int64_t readAt = monotonicMs();
        const bool ip6 = socket.IsIP6();
        const uint32_t elapsed = TickDelta(exchange.start, GetTick());
        const std::string source = sinAddressBytes(socket.RemoteSin());
        const std::string target = sinAddressBytes(exchange.request.target);
        // An answer to any request sent so far counts; its time is from that request's send.
        std::optional<size_t> answered;
        for (size_t k = 0; k < exchange.sentAt.size() && !answered; ++k) {
            switch (m_rules.classify(packet, source, ip6, exchange.message(k), target, elapsed,
                                     exchange.request.timeoutMs)) {
            case RawEchoVerdict::Skip:
                break;
            case RawEchoVerdict::Late:
                return fail(i, ETIMEDOUT);
            case RawEchoVerdict::Accept:
                answered = k;
                break;
            }
        }
        if (!answered)
            return;
        RawEchoAnswer accepted;
        accepted.elapsed = roundTripMs(exchange.sentAt[*answered], socket.lastArrivalNs(), readAt);
        accepted.from = socket.RemoteSin();
        accepted.packet = packet;
        finish(i, &accepted);
    }

    void fail(size_t i, int error)
    {
        RawEchoAnswer failed;
        failed.error = error;
        finish(i, &failed);
    }

    // Answers (unless nobody waits), gives the socket back to the pool emptied, forgets the
    // exchange.
    void finish(size_t i, const RawEchoAnswer *answer)
    {
        Exchange &exchange = m_exchanges[i];
        if (answer)
            send(exchange.reply, *answer);
        TICMPBlockSocket &socket = m_pool[exchange.socket];
        park(socket, true);
        (socket.IsIP6() ? m_free6 : m_free4).push_back(exchange.socket);
        m_exchanges.erase(m_exchanges.begin() + static_cast<ptrdiff_t>(i));
    }

    // Never blocks: the answer is the only message on a pair end of its own.
    static void send(const UniqueSocket &reply, const RawEchoAnswer &answer)
    {
        const std::string bytes = encodeRawEchoAnswer(answer);
        (void)::send(reply.get(), bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    UniqueSocket m_control;
    RawEchoRules m_rules;
    std::vector<TICMPBlockSocket> m_pool;
    std::vector<size_t> m_free4, m_free6;
    size_t m_count6 = 0;
    std::vector<Exchange> m_exchanges;
};

// Every descriptor but the pair's end and the standard three goes: the helper holds nothing
// of the program's.
void closeOtherDescriptors(int keep)
{
    if (keep > 3)
        (void)syscall(SYS_close_range, 3u, static_cast<unsigned>(keep - 1), 0u);
    (void)syscall(SYS_close_range, static_cast<unsigned>(keep + 1), ~0u, 0u);
}

// What the helper does after the fork; never returns.
[[noreturn]] void runHelper(UniqueSocket control, pid_t program, size_t ipv4Sockets,
                            const RawEchoRules &rules)
{
    // The helper object owns the pair's end from its creation on; the number stays.
    const int pairEnd = control.get();
    const auto report = [pairEnd](char status, const std::string &text) {
        const std::string message = status + text;
        (void)::send(pairEnd, message.data(), message.size(), MSG_NOSIGNAL);
    };
    const auto giveUp = [&report](const std::string &what) {
        caps::clearAll();
        report(kFailed, what);
        _exit(1);
    };
    // Ends with the program, even when the program is killed; a program that ended before
    // this line is seen by getppid.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0)
        giveUp(failure("prctl(PR_SET_PDEATHSIG)", errno));
    if (getppid() != program)
        _exit(0);
    // Neither the user's debugger nor the program may read it or take its sockets.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0)
        giveUp(failure("prctl(PR_SET_DUMPABLE)", errno));
    // The terminal's signals are the program's to act on; it ends us when it ends.
    for (const int signalNumber : {SIGINT, SIGHUP, SIGPIPE})
        (void)signal(signalNumber, SIG_IGN);
    (void)signal(SIGTERM, SIG_DFL);
    closeOtherDescriptors(control.get());

    caps::Sets held;
    if (!caps::read(held))
        giveUp(failure("capget", errno));
    const uint64_t netRaw = held.permitted & caps::bitOf(CAP_NET_RAW);
    if (netRaw == 0 || !caps::write(caps::Sets{netRaw, netRaw, 0}))
        giveUp(failure("capset(CAP_NET_RAW)", netRaw == 0 ? EPERM : errno));
    Helper helper(std::move(control), rules);
    const std::string opened = helper.open(ipv4Sockets);
    caps::clearAll();
    caps::Sets now;
    if (!caps::read(now) || now.effective != 0 || now.permitted != 0 || now.inheritable != 0)
        giveUp("capset: the helper still holds a capability");
    if (prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1)
        giveUp(failure("prctl(PR_SET_NO_NEW_PRIVS)", errno));
    if (!opened.empty())
        giveUp(opened);
    report(kReady, {});
    helper.serve();
}

// Blocks until the helper says whether it serves: empty, or what failed.
std::string awaitReady(int control, pid_t helper)
{
    char status[512];
    pollfd ready{control, POLLIN, 0};
    ssize_t length = -1;
    if (poll(&ready, 1, kStartLimitMs) > 0)
        length = recv(control, status, sizeof status, MSG_DONTWAIT);
    if (length >= 1 && status[0] == kReady)
        return {};
    // It ended, or could not start: it is killed and reaped so that it holds nothing.
    kill(helper, SIGKILL);
    while (waitpid(helper, nullptr, 0) < 0 && errno == EINTR) {
    }
    if (length >= 1 && status[0] == kFailed)
        return "raw-socket helper: " + std::string(status + 1, size_t(length - 1));
    return "raw-socket helper: ended before it served";
}

} // namespace

std::string startRawEchoHelper(size_t ipv4Sockets, const RawEchoRules &rules)
{
    if (g_control >= 0)
        return {};
    if (rules.classify == nullptr)
        return "raw-socket helper: no acceptance rule";
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
        return failure("socketpair", errno);
    UniqueSocket ours(pair[0]), theirs(pair[1]);
    const pid_t program = getpid();
    const pid_t helper = fork();
    if (helper < 0)
        return failure("fork", errno);
    if (helper == 0) {
        ours.reset();
        runHelper(std::move(theirs), program, ipv4Sockets, rules);
    }
    theirs.reset();
    if (std::string problem = awaitReady(ours.get(), helper); !problem.empty())
        return problem;
    g_control = ours.release();
    return {};
}

bool rawEchoHelperRunning()
{
    return g_control >= 0;
}

RawEchoAnswer echoThroughHelper(const RawEchoRequest &request)
{
    return requestThroughHelper(encodeRawEchoRequest(request), request.timeoutMs);
}

RawEchoAnswer requestThroughHelper(std::string_view requestBytes, int32_t timeoutMs)
{
    // Until the helper says otherwise, nothing was sent.
    RawEchoAnswer answer;
    answer.sent = false;
    answer.error = ENOTCONN;
    if (g_control < 0)
        return answer;
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) {
        answer.error = errno;
        return answer;
    }
    UniqueSocket ours(pair[0]), theirs(pair[1]);
    std::string bytes(requestBytes);
    iovec io{bytes.data(), bytes.size()};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr message{};
    message.msg_iov = &io;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr *entry = CMSG_FIRSTHDR(&message);
    entry->cmsg_level = SOL_SOCKET;
    entry->cmsg_type = SCM_RIGHTS;
    entry->cmsg_len = CMSG_LEN(sizeof(int));
    const int fd = theirs.get();
    std::memcpy(CMSG_DATA(entry), &fd, sizeof fd);
    if (sendmsg(g_control, &message, MSG_NOSIGNAL) < 0) {
        answer.error = errno;
        return answer;
    }
    theirs.reset();

    const int64_t limit = int64_t(timeoutMs < 0 ? 0 : timeoutMs) + kAnswerGraceMs;
    if (const int error = waitReadable(ours.get(), limit > INT_MAX ? -1 : int(limit))) {
        answer.error = error;
        return answer;
    }
    std::string received(kLongestAnswer, '\0');
    const ssize_t length = recv(ours.get(), received.data(), received.size(), MSG_DONTWAIT);
    if (length <= 0 || !readRawEchoAnswer({received.data(), size_t(length)}, answer)) {
        answer = RawEchoAnswer{};
        answer.sent = false;
        answer.error = length < 0 ? errno : ECONNRESET; // the helper is gone
    }
    return answer;
}
