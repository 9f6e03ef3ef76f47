// The raw-socket helper (raw_echo_helper.h): a child forked before any thread, joined to the
// program by one SOCK_SEQPACKET pair. Each exchange brings a socket pair end of its own with its
// request (SCM_RIGHTS); the helper answers on it and closes it, so 254 probes wait at once
// without any lock or thread of the program's. The helper itself is one thread and one poll loop.

#include "socket/raw_echo_helper.h"

#include "socket/echo_exchange.h"
#include "socket/echo_schedule.h"
#include "socket/identifier_pool.h"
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

#include <algorithm>
#include <bitset>
#include <memory>
#include <cerrno>
#include <cstdio>
#include <climits>
#include <csignal>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Echoes of a sweep are IPv4; a few ICMPv6 sockets serve a program that asks for IPv6.
constexpr size_t kIPv6Sockets = 16;
// Fields and their heads around the longest message.
// A request is a few fields of a few bytes; anything longer is refused whole (MSG_TRUNC).
constexpr size_t kLongestRequest = 256;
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

// What the helper sends at most, whoever asks: a bucket of kSendBurst requests that refills
// kSendsPerSecond a second. One sweep needs at most 254 first requests at once, then 254
// repeats a second (echo_schedule.h): it goes out on its schedule, and a program that is not ours
// sends no faster than a sweep, with the program's own small requests (RawEchoRules).
constexpr int64_t kSendBurst = 300;
constexpr int64_t kSendsPerSecond = 300;
class SendBucket {
public:
    explicit SendBucket(int64_t nowMs) : m_lastMs(nowMs) {}

    bool take(int64_t nowMs)
    {
        refill(nowMs);
        if (m_milliTokens < 1000)
            return false;
        m_milliTokens -= 1000;
        return true;
    }
    // Until the next request may leave, in ms (0 when one may now).
    int64_t msUntilNext(int64_t nowMs)
    {
        refill(nowMs);
        const int64_t missing = 1000 - m_milliTokens;
        return missing <= 0 ? 0 : (missing + kSendsPerSecond - 1) / kSendsPerSecond;
    }

private:
    void refill(int64_t nowMs)
    {
        if (nowMs <= m_lastMs)
            return;
        m_milliTokens = std::min(kSendBurst * 1000, m_milliTokens + (nowMs - m_lastMs) * kSendsPerSecond);
        m_lastMs = nowMs;
    }

    int64_t m_milliTokens = kSendBurst * 1000;
    int64_t m_lastMs;
};

// The identifiers of the ping sockets of this network namespace, as the wire carries them (the
// port in network order, read low byte first as our requests write it). World-readable, and the
// kernel hands an echo reply to the ping socket whose identifier it carries: ours must be none
// of them, or another user's ping would see our replies. Read anew at most every kFreshMs.
class PingSocketIdentifiers {
public:
    static constexpr int64_t kFreshMs = 20;

    bool contains(uint16_t identifier, int64_t nowMs)
    {
        if (nowMs - m_readMs >= kFreshMs || nowMs < m_readMs) {
            m_held.reset();
            for (const char *table : {"/proc/net/icmp", "/proc/net/icmp6"})
                readTable(table);
            m_readMs = nowMs;
        }
        return m_held.test(identifier);
    }

private:
    void readTable(const char *path)
    {
        const std::unique_ptr<FILE, int (*)(FILE *)> file(std::fopen(path, "re"), &std::fclose);
        if (!file)
            return;
        // The kernel walks its ping sockets anew for every read of the table: few large reads
        // keep thousands of them (another user may open that many) from costing quadratic time.
        static char buffer[1 << 16];
        std::setvbuf(file.get(), buffer, _IOFBF, sizeof buffer);
        char line[512];
        bool heading = true;
        while (std::fgets(line, sizeof line, file.get())) {
            if (std::exchange(heading, false))
                continue;
            // "  sl  local_address:port ...": the port follows the first ':' after the slot's.
            const char *local = std::strchr(line, ':');
            const char *port = local ? std::strchr(local + 1, ':') : nullptr;
            unsigned value = 0;
            if (port && std::sscanf(port + 1, "%4x", &value) == 1 && value <= 0xFFFF)
                m_held.set(beFieldAsLe16(uint16_t(value)));
        }
    }

    std::bitset<65536> m_held;
    int64_t m_readMs = INT64_MIN / 2;
};

// A pooled raw socket as the exchange's transport.
class PooledTransport : public EchoTransport {
public:
    PooledTransport(TICMPBlockSocket &socket, const TVarSin &target) : m_socket(socket), m_target(target) {}

    int send(std::string_view message) override
    {
        if (sendto(m_socket.Handle(), message.data(), message.size(), 0,
                   reinterpret_cast<const sockaddr *>(&m_target), sinLength(m_target))
            < 0)
            return errno;
        return 0;
    }

    EchoRead receive(int32_t waitMs, ReceivedIcmp &message, int &error) override
    {
        packet = m_socket.RecvPacket(waitMs);
        if (m_socket.LastError() != 0) {
            if (m_socket.LastReadFoundNothing())
                return EchoRead::TimedOut;
            error = m_socket.LastError();
            return EchoRead::Failed;
        }
        m_source = sinAddressBytes(m_socket.RemoteSin());
        const std::optional<ReceivedIcmp> read = readRawIcmp(packet, m_socket.IsIP6(), m_source);
        if (!read)
            return EchoRead::Other;
        message = *read;
        message.arrivedNs = m_socket.lastArrivalNs();
        return EchoRead::Message;
    }

    std::string packet; // the last packet read

private:
    TICMPBlockSocket &m_socket;
    const TVarSin &m_target;
    std::string m_source;
};

struct Exchange {
    UniqueSocket reply;
    size_t socket = 0; // index into the pool
    TVarSin target{};
    uint16_t identifier = 0;
    EchoExchange echo;
};

class Helper {
public:
    Helper(UniqueSocket control, const RawEchoRules &rules)
        : m_control(std::move(control)), m_rules(rules), m_bucket(monotonicMs())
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
            sendDue();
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
                else if (m_exchanges[i].echo.timedOut(monotonicMs()))
                    fail(i, ETIMEDOUT);
            }
            // Every request waiting, so that a sweep's 254 begin together (each at its own pace
            // offset from now). The program has ended: the pair hangs up once its last message
            // is read.
            const short control = watched[0].revents;
            if (control & POLLIN) {
                bool took = false;
                while (takeRequest())
                    took = true;
                if (!took && (control & POLLHUP))
                    _exit(0);
            } else if (control != 0) {
                _exit(0);
            }
        }
    }

private:
    // The requests that are due, first ones and repeats, as far as the bucket allows; a first
    // request that does not leave ends its exchange, a repeat that does not leave its repeats.
    void sendDue()
    {
        for (size_t i = m_exchanges.size(); i-- > 0;) {
            Exchange &exchange = m_exchanges[i];
            const std::optional<int64_t> at = exchange.echo.nextSendAt();
            const int64_t now = monotonicMs();
            if (!at || *at > now || !m_bucket.take(now))
                continue;
            PooledTransport transport(m_pool[exchange.socket], exchange.target);
            const bool first = exchange.echo.requestsSent() == 0;
            if (const int error = exchange.echo.sendNext(transport); error != 0 && first) {
                RawEchoAnswer unsent;
                unsent.error = error;
                unsent.sent = false;
                finish(i, &unsent);
            }
        }
    }

    // Until the earliest time-out or send that is due, in ms; -1 with nothing in flight. Sends
    // that are not yet due wait for a pace slot (kEchoPaceSlotMs) at least, so that the paced
    // requests of many exchanges (254 offsets a second) leave a few at a time rather than with a
    // wake-up each; each leaves up to a slot after its time.
    int nextWait()
    {
        int64_t wait = -1;
        const int64_t now = monotonicMs();
        const auto atMost = [&wait](int64_t one) {
            one = std::max<int64_t>(one, 0);
            wait = wait < 0 ? one : std::min(wait, one);
        };
        for (const Exchange &exchange : m_exchanges) {
            if (exchange.echo.started())
                atMost(exchange.echo.deadlineMs() - now);
            if (const std::optional<int64_t> at = exchange.echo.nextSendAt())
                atMost(*at > now ? std::max<int64_t>(*at - now, kEchoPaceSlotMs) : m_bucket.msUntilNext(now));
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
        start(std::move(reply), request);
        return true;
    }

    // An identifier that none of our exchanges and no ping socket of the host holds.
    std::optional<uint16_t> drawIdentifier()
    {
        std::vector<uint16_t> passedOver;
        std::optional<uint16_t> drawn;
        for (int attempt = 0; attempt < 16 && !drawn; ++attempt) {
            drawn = m_identifiers.take();
            if (drawn && m_pingSockets.contains(*drawn, monotonicMs())) {
                passedOver.push_back(*drawn);
                drawn.reset();
            }
        }
        for (const uint16_t identifier : passedOver)
            m_identifiers.give(identifier);
        return drawn;
    }

    void start(UniqueSocket reply, const RawEchoRequest &request)
    {
        const bool ip6 = sinFamily(request.target) == AF_INET6;
        std::vector<size_t> &free = ip6 ? m_free6 : m_free4;
        RawEchoAnswer refused;
        refused.sent = false;
        if (free.empty()) {
            refused.error = ip6 && m_count6 == 0 ? EAFNOSUPPORT : EAGAIN;
            refused.refusal = ip6 && m_count6 == 0 ? "no ICMPv6 socket: the kernel refused them"
                                                   : "every raw socket of the family is in an exchange";
            send(reply, refused);
            return;
        }
        const std::optional<uint16_t> identifier = drawIdentifier();
        if (!identifier) {
            refused.error = EAGAIN;
            refused.refusal = "no identifier free";
            send(reply, refused);
            return;
        }
        const size_t index = free.back();
        free.pop_back();
        TICMPBlockSocket &socket = m_pool[index];

        // Nothing of the exchange before: the TTL asked for, else the system's default (-1),
        // bound to the source asked for, else to none.
        socket.SetTTL(request.ttl && *request.ttl > 0 ? *request.ttl : -1);
        TVarSin local{};
        local.AddressV4.sin_family = static_cast<sa_family_t>(ip6 ? AF_INET6 : AF_INET);
        // A source the kernel refuses leaves the request unbound, as the program's own path does.
        if (!request.source
            || bind(socket.Handle(), reinterpret_cast<const sockaddr *>(&*request.source),
                    sinLength(*request.source)) != 0)
            (void)bind(socket.Handle(), reinterpret_cast<const sockaddr *>(&local), sinLength(local));
        socket.SetRecvBuffer(m_rules.receiveBuffer);
        (void)socket.setEchoFilter(ip6 ? kEchoRequestV6 : kEchoRequestV4,
                                   ip6 ? kEchoReplyV6 : kEchoReplyV4, *identifier);
        // What came in before this filter is not this exchange's.
        drain(socket);
        (void)letThrough(socket, true);

        EchoExchangeSettings settings;
        settings.ip6 = ip6;
        settings.target = sinAddressBytes(request.target);
        settings.identifier = *identifier;
        settings.data.assign(kEchoRequestHead - EchoHeader::kSize + size_t(request.dataSize), '7');
        settings.tickInData = true;
        settings.timeoutMs = request.timeoutMs;
        m_exchanges.push_back(
            Exchange{std::move(reply), index, request.target, *identifier, EchoExchange(std::move(settings))});
        // Its time-out and its schedule (the first request at the target's pace offset) from now.
        m_exchanges.back().echo.begin(monotonicMs());
    }

    void readOne(size_t i)
    {
        Exchange &exchange = m_exchanges[i];
        TICMPBlockSocket &socket = m_pool[exchange.socket];
        PooledTransport transport(socket, exchange.target);
        ReceivedIcmp message;
        int error = 0;
        switch (transport.receive(0, message, error)) {
        case EchoRead::TimedOut:
        case EchoRead::Other:
            // Past the time-out, a socket kept readable by what is no answer ends it.
            if (exchange.echo.timedOut(monotonicMs()))
                fail(i, ETIMEDOUT);
            return;
        case EchoRead::Failed:
            return fail(i, error);
        case EchoRead::Message:
            break;
        }
        switch (exchange.echo.consider(message, monotonicMs())) {
        case EchoExchange::Verdict::Skip:
            return;
        case EchoExchange::Verdict::Late:
            return fail(i, ETIMEDOUT);
        case EchoExchange::Verdict::Failed:
            return fail(i, exchange.echo.outcome.error);
        case EchoExchange::Verdict::Accept:
            break;
        }
        RawEchoAnswer accepted;
        accepted.elapsed = exchange.echo.outcome.roundTripMs;
        accepted.from = socket.RemoteSin();
        accepted.packet = std::move(transport.packet);
        finish(i, &accepted);
    }

    void fail(size_t i, int error)
    {
        RawEchoAnswer failed;
        failed.error = error;
        finish(i, &failed);
    }

    // Answers (unless nobody waits), gives the socket back to the pool emptied and the
    // identifier back, forgets the exchange.
    void finish(size_t i, const RawEchoAnswer *answer)
    {
        Exchange &exchange = m_exchanges[i];
        if (answer)
            send(exchange.reply, *answer);
        TICMPBlockSocket &socket = m_pool[exchange.socket];
        park(socket, true);
        (socket.IsIP6() ? m_free6 : m_free4).push_back(exchange.socket);
        m_identifiers.give(exchange.identifier);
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
    SendBucket m_bucket;
    // The echo client's identifiers: 0 stays out, as error reports about unrelated traffic
    // carry 0 where we look for it.
    IdentifierPool m_identifiers{1, 32766};
    PingSocketIdentifiers m_pingSockets;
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
