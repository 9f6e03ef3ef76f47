// What the process keeps of its capabilities at start-up. Each case runs in a child that takes a
// user id no account has, with the capabilities of the case as a file capability would give them,
// inside a network namespace of its own with only loopback up (its echoes reach nothing else).

#include "pingsend/pingsend.h"
#include "socket/icmp_block_socket.h"
#include "socket/process_rights.h"
#include "socket/linux/arrival_stamp.h"
#include "socket/raw_echo_helper.h"
#include "socket/unique_socket.h"
#include "test_support.h"
#include "wire/wire.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <linux/icmp.h>
#include <poll.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <set>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <fstream>
#include <utility>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kNetRaw = capabilityBit(CAP_NET_RAW);
constexpr uint64_t kSetPcap = capabilityBit(CAP_SETPCAP);
constexpr uint64_t kDacOverride = capabilityBit(CAP_DAC_OVERRIDE);
constexpr uint64_t kSysAdmin = capabilityBit(CAP_SYS_ADMIN);

struct Sets {
    uint64_t inheritable = 0, permitted = 0, effective = 0, bounding = 0, ambient = 0;
    bool noNewPrivs = false;
};

// Read back from /proc, not through the code under test.
Sets ownSets()
{
    Sets sets;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream fields(line);
        std::string key;
        std::string value;
        fields >> key >> value;
        const auto hex = [&] { return uint64_t(std::stoull(value, nullptr, 16)); };
        if (key == "CapInh:")
            sets.inheritable = hex();
        else if (key == "CapPrm:")
            sets.permitted = hex();
        else if (key == "CapEff:")
            sets.effective = hex();
        else if (key == "CapBnd:")
            sets.bounding = hex();
        else if (key == "CapAmb:")
            sets.ambient = hex();
        else if (key == "NoNewPrivs:")
            sets.noNewPrivs = value == "1";
    }
    return sets;
}

std::string hexOf(uint64_t value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

// Runs body in a child inside a network namespace of its own, with `lo` up. Needs root.
template <typename Body>
ChildReport runInOwnNetwork(Body body)
{
    return runInChild([&body](ChildReport &report) {
        if (const std::string error = enterNewNetwork(); !error.empty())
            report.fail(error);
        else
            body(report);
    });
}

// Raw sockets among this process's descriptors, found without /proc (a process started through a
// file capability may not read its own descriptor folder).
size_t rawSocketsHeld()
{
    size_t count = 0;
    for (int fd = 0; fd < 4096; ++fd) {
        int type = 0;
        socklen_t size = sizeof type;
        if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) == 0 && type == SOCK_RAW)
            ++count;
    }
    return count;
}

struct RightsCase {
    const char *what;
    uint64_t effective, permitted, inheritable, ambient;
    size_t rawEchoesAtOnce;
    bool helper;            // raw echoes go through the helper afterwards
    bool boundingLowered;   // only with CAP_SETPCAP
};

constexpr RightsCase kCases[] = {
    {"cap_net_raw+ep, raw path", kNetRaw, kNetRaw, 0, 0, 3, true, false},
    {"cap_net_raw+ep, ping sockets serve IPv4", kNetRaw, kNetRaw, 0, 0, 0, false, false},
    {"cap_net_raw+p only, raised in the helper", 0, kNetRaw, 0, 0, 3, true, false},
    {"more rights than needed, raw path", kNetRaw | kSetPcap | kDacOverride | kSysAdmin,
     kNetRaw | kSetPcap | kDacOverride | kSysAdmin, 0, 0, 3, true, true},
    {"more rights than needed, no raw path", kNetRaw | kSetPcap | kDacOverride | kSysAdmin,
     kNetRaw | kSetPcap | kDacOverride | kSysAdmin, 0, 0, 0, false, true},
    {"inheritable and ambient rights", kNetRaw | kDacOverride, kNetRaw | kDacOverride,
     kNetRaw | kDacOverride, kDacOverride, 3, true, false},
    {"no rights at all", 0, 0, 0, 0, 3, false, false},
};

// Every case ends with no capability and no raw socket in the process; the raw sockets it needs
// are the helper's.
TEST(ProcessRightsTest, GivesUpEveryRightAndEveryRawSocket)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's id with chosen capabilities";
    const uint64_t allBounding = ownSets().bounding;
    for (const RightsCase &c : kCases) {
        SCOPED_TRACE(c.what);
        EXPECT_CHILD_PASSES(runInOwnNetwork([&c, allBounding](ChildReport &report) {
            if (std::string e = becomeTestUser(c.effective, c.permitted, c.inheritable, c.ambient);
                !e.empty())
                return report.fail(e);
            // Ping sockets are refused in a new namespace: IPv4 takes the raw path.
            const std::string problem = pingSendStartup(c.rawEchoesAtOnce);
            if (!problem.empty())
                report.fail("pingSendStartup: " + problem);
            const Sets now = ownSets();
            const auto expect = [&report](const char *set, uint64_t got, uint64_t want) {
                if (got != want)
                    report.fail(std::string(set) + " " + hexOf(got) + ", expected " + hexOf(want));
            };
            expect("CapEff", now.effective, 0);
            expect("CapPrm", now.permitted, 0);
            expect("CapInh", now.inheritable, 0);
            expect("CapAmb", now.ambient, 0);
            expect("CapBnd", now.bounding, c.boundingLowered ? 0 : allBounding);
            if (!now.noNewPrivs)
                report.fail("no_new_privs not set");
            report.checkEq(rawSocketsHeld(), size_t(0), "raw sockets in the process");
            report.checkEq(rawEchoHelperRunning(), c.helper, "helper running");

            // The right itself is gone: a new raw socket is refused.
            if (const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); fd >= 0) {
                close(fd);
                report.fail("a new raw socket still opens");
            }
            if (!c.helper) {
                if (c.rawEchoesAtOnce > 0 && pingRightsProblem().empty())
                    report.fail("no rights, yet no problem reported");
                return;
            }
            report.checkEq(pingRightsProblem(), std::string(), "rights problem with the helper");
            // The helper's sockets serve one exchange after another, more than it holds.
            for (size_t i = 0; i < c.rawEchoesAtOnce + 2; ++i) {
                TPINGSend pinger;
                pinger.Timeout = 2000;
                if (!pinger.Ping("127.0.0.1") || pinger.ReplyError() != IE_NoError ||
                    pinger.ReplyFrom() != "127.0.0.1" || pinger.ReplyType() != 0)
                    report.fail("echo " + std::to_string(i + 1) + " through the helper: " +
                                pinger.ReplyErrorDesc() + ", errno " +
                                std::to_string(pinger.Sock().LastError()));
            }
            report.checkEq(rawSocketsHeld(), size_t(0), "raw sockets after the echoes");
        }));
    }
}

// This process as the test user holding CAP_NET_RAW, with its helper of `sockets` raw sockets
// running: "" or what failed.
std::string startHelperAsTestUser(size_t sockets)
{
    if (std::string problem = becomeTestUser(kNetRaw, kNetRaw, 0, 0); !problem.empty())
        return problem;
    if (const std::string problem = pingSendStartup(sockets); !problem.empty())
        return "pingSendStartup: " + problem;
    if (!rawEchoHelperRunning())
        return "no helper";
    return "";
}

// A request through the helper, as a hostile program would write it.
RawEchoAnswer ask(const std::string &bytes)
{
    return requestThroughHelper(bytes, 1000);
}

std::string field(char tag, const std::string &value)
{
    std::string out(1, tag);
    out += static_cast<char>(value.size() & 0xFF);
    out += static_cast<char>(value.size() >> 8);
    return out + value;
}

std::string int32Field(char tag, int32_t value)
{
    std::string bytes(4, '\0');
    storeLe32(bytes, 0, static_cast<uint32_t>(value));
    return field(tag, bytes);
}

// An exchange as the program asks for it: target, data size, time-out.
std::string exchangeWith(const std::string &target, int32_t dataSize = 32, int32_t timeoutMs = 1000,
                         const std::string &extra = {})
{
    return field('A', target) + int32Field('D', dataSize) + int32Field('W', timeoutMs) + extra;
}

const std::string kLoopback("\x7f\0\0\x01", 4);

std::string echoToLoopback(const std::string &extra = {})
{
    return exchangeWith(kLoopback, 32, 1000, extra);
}

std::string echoMessage(uint8_t type, size_t length)
{
    std::string message(length, '7');
    message[0] = static_cast<char>(type);
    message[1] = 0;
    message[4] = 0x34; // identifier
    message[5] = 0x12;
    message[6] = 1;    // sequence
    message[7] = 0;
    return message;
}

// An exchange to loopback answered, once the bucket has had a second to refill.
void stillServesAfterAFlood(ChildReport &report)
{
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const RawEchoAnswer answer = requestThroughHelper(echoToLoopback(), 1000);
    report.check(answer.error == 0 && answer.packet.size() == 20 + 44,
                 "no echo reply through the helper after the flood: error " + std::to_string(answer.error));
}

// The helper sends echo requests and nothing else, answers only with the accepted reply, and a
// refused or malformed request leaves it serving.
TEST(ProcessRightsTest, HelperServesEchoesAndRefusesEverythingElse)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's id with chosen capabilities";
    EXPECT_CHILD_PASSES(runInOwnNetwork([](ChildReport &report) {
        // A silent neighbour inside the namespace: nobody holds 10.9.9.2, so nothing answers.
        if (std::system("ip link add t17a type veth peer name t17b && "
                        "ip addr add 10.9.9.1/24 dev t17a && ip link set t17a up && "
                        "ip link set t17b up") != 0)
            return report.skip("cannot add a veth pair (ip)");
        if (const std::string problem = startHelperAsTestUser(4); !problem.empty())
            return report.fail(problem);

        const auto stillServes = [&report](const std::string &after) {
            const RawEchoAnswer answer = ask(echoToLoopback());
            if (answer.error != 0 || answer.packet.size() != 20 + 44 ||
                static_cast<uint8_t>(answer.packet[20]) != kEchoReplyV4 ||
                sinAddressBytes(answer.from) != std::string("\x7f\0\0\x01", 4))
                report.fail("no echo reply through the helper after " + after + ": error " +
                            std::to_string(answer.error) + " " + answer.refusal);
        };
        stillServes("start");

        const struct {
            const char *what;
            std::string bytes;
            const char *says;
        } refused[] = {
            {"an echo request of the caller's own", echoToLoopback(field('M', echoMessage(8, 44))),
             "builds its echo requests itself"},
            {"a data size above the program's", exchangeWith(kLoopback, 33), "data size of 33"},
            {"65000 bytes of data", exchangeWith(kLoopback, 65000), "data size of 65000"},
            {"a time-out above the program's", exchangeWith(kLoopback, 32, 5001), "time-out of 5001"},
            {"a message above the program's size", echoToLoopback(field('M', std::string(60000, 'x'))),
             "too long"},
            {"a second target", echoToLoopback(field('A', std::string("\x7f\0\0\x02", 4))),
             "second target"},
            {"garbage", std::string("Z\x01\x00Z", 4) + " garbage", "unknown field"},
            {"an empty request", std::string(), "missing"},
            {"a field past the end", std::string("D\xff\xff\x08", 4), "past the end"},
        };
        for (const auto &c : refused) {
            const RawEchoAnswer answer = ask(c.bytes);
            if (answer.error != EINVAL || answer.refusal.find(c.says) == std::string::npos ||
                !answer.packet.empty())
                report.fail(std::string(c.what) + ": error " + std::to_string(answer.error) +
                            ", refusal \"" + answer.refusal + "\"");
            stillServes(c.what);
        }
        // An exchange whose program stops waiting, and more exchanges at once than sockets:
        // the rest are told so, and the helper goes on.
        std::vector<std::thread> waiting;
        std::atomic<int> busy{0};
        for (int i = 0; i < 8; ++i)
            waiting.emplace_back([&busy] {
                // Nothing answers: the time-out ends each exchange.
                const std::string bytes = exchangeWith(std::string("\x0a\x09\x09\x02", 4), 32, 500);
                if (requestThroughHelper(bytes, 500).error == EAGAIN)
                    ++busy;
            });
        for (std::thread &thread : waiting)
            thread.join();
        report.check(busy > 0, "more exchanges than sockets, yet none was told so");
        stillServes("a full pool");
        report.checkEq(rawSocketsHeld(), size_t(0), "raw sockets in the program");
    }));
}

// The receive queues of this network's raw ICMP sockets, by socket inode, read from
// /proc/net/raw (which shows another process's sockets too).
std::vector<std::pair<unsigned long, unsigned long>> rawReceiveQueues()
{
    std::vector<std::pair<unsigned long, unsigned long>> queues;
    std::ifstream table("/proc/net/raw");
    std::string line;
    std::getline(table, line); // the heading
    while (std::getline(table, line)) {
        // sl local rem st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode ...
        std::istringstream fields(line);
        std::string slot, local, remote, state, queuesText, timer, retransmits;
        unsigned long uid = 0, timeout = 0, inode = 0;
        fields >> slot >> local >> remote >> state >> queuesText >> timer >> retransmits >> uid >>
            timeout >> inode;
        const size_t colon = queuesText.find(':');
        if (colon != std::string::npos)
            queues.emplace_back(inode, std::stoul(queuesText.substr(colon + 1), nullptr, 16));
    }
    return queues;
}

// A host on the LAN floods the machine with ICMP while the helper's sockets wait between
// exchanges (here from a raw socket in the namespace): every raw ICMP socket of the host sees
// every message, yet the waiting ones queue nothing (at most one message, for the types above
// 31 that the raw socket's own type filter cannot block), used or not, and the helper goes on.
TEST(ProcessRightsTest, WaitingHelperSocketsQueueNothingOfAFlood)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's id with chosen capabilities";
    EXPECT_CHILD_PASSES(runInOwnNetwork([](ChildReport &report) {
        const int flooder = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
        if (flooder < 0)
            return report.fail("no raw socket for the flood");
        struct stat own{};
        if (fstat(flooder, &own) != 0)
            return report.fail("fstat of the flood's socket");
        if (std::string e = becomeTestUser(kNetRaw, kNetRaw, 0, 0); !e.empty())
            return report.fail(e);
        if (const std::string problem = pingSendStartup(4); !problem.empty())
            return report.fail("pingSendStartup: " + problem);
        const auto serves = [&report](const std::string &when) {
            const RawEchoAnswer answer = ask(echoToLoopback());
            report.check(answer.error == 0 && answer.packet.size() == 20 + 44,
                         "no echo reply through the helper " + when + ": error " +
                             std::to_string(answer.error));
        };
        serves("before the flood"); // one socket has served an exchange, three have not

        sockaddr_in loopback{};
        loopback.sin_family = AF_INET;
        loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // Echo requests (the kernel answers each), echo replies with the identifier of the
        // exchange just served (which its socket's filter still lets through), timestamp
        // requests and a type above 31, all to our own address: each reaches every raw ICMP
        // socket of the host.
        for (int i = 0; i < 400; ++i) {
            const uint8_t type = std::array<uint8_t, 4>{8, 0, 13, 42}[size_t(i % 4)];
            std::string message = echoMessage(type, 40);
            if (type != kEchoReplyV4)
                message[4] = static_cast<char>(i);
            EchoHeader(message).setChecksumLe(0);
            EchoHeader(message).setChecksumLe(internetChecksumOf(message));
            (void)sendto(flooder, message.data(), message.size(), 0,
                         reinterpret_cast<const sockaddr *>(&loopback), sizeof loopback);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        size_t seen = 0;
        for (const auto &[inode, queued] : rawReceiveQueues()) {
            if (inode == own.st_ino) {
                report.check(queued > 4096, "the flood did not arrive at all");
                continue;
            }
            ++seen;
            report.check(queued <= 4096, "a waiting socket of the helper queued " +
                                             std::to_string(queued) + " bytes of the flood");
        }
        report.checkEq(seen, size_t(4), "raw ICMP sockets of the helper");
        serves("after the flood");
        close(flooder);
    }));
}

// A raw socket of root's, opened before the case takes the test user's id, that sees the
// echo requests (type 8 only) that leave for loopback, with their kernel stamps.
struct RequestWatch {
    UniqueSocket socket;

    bool open()
    {
        socket.reset(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
        const int on = 1, buffer = 8 << 20;
        const icmp_filter onlyRequests{~(1u << kEchoRequestV4)};
        return socket.valid()
            && setsockopt(socket.get(), SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) == 0
            && setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) == 0
            && setsockopt(socket.get(), SOL_RAW, ICMP_FILTER, &onlyRequests, sizeof onlyRequests) == 0;
    }

    // Each request waiting now: its packet (IPv4 header first) and its stamp in ns.
    std::vector<std::pair<std::string, int64_t>> take()
    {
        std::vector<std::pair<std::string, int64_t>> seen;
        for (;;) {
            char buffer[2048];
            const StampedDatagram datagram =
                receiveStamped(socket.get(), buffer, sizeof buffer, nullptr, 0);
            if (datagram.length <= 0)
                return seen;
            seen.emplace_back(std::string(buffer, size_t(datagram.length)),
                              datagram.arrivedNs.value_or(0));
        }
    }
};

// A hostile program holds the helper's control socket: it may ask for exchanges, nothing more.
// It cannot put a chosen identifier on the wire: another process's ping socket bound to a
// known identifier (world-readable in /proc/net/icmp) receives nothing of its echoes, which the
// kernel would hand it by identifier. It cannot send faster than the helper's bucket, and it
// cannot make one exchange carry a TTL over to the next one. The helper serves on.
TEST(ProcessRightsTest, HostileProgramGetsNoMoreThanAPingSocket)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's id with chosen capabilities";
    EXPECT_CHILD_PASSES(runInOwnNetwork([](ChildReport &report) {
        // Ping sockets for root's group only: the test user takes the helper.
        writeSysctl("net/ipv4/ping_group_range", "0 0");
        RequestWatch watch;
        if (!watch.open())
            return report.fail(std::string("watching socket: ") + std::strerror(errno));
        // Another user's ping sockets on known identifiers, in a process of its own: 4096 of them,
        // an eighth of the identifiers the helper draws from, so that 40 exchanges that drew
        // blindly would hit one with a chance of 99.5 %.
        int ready[2], done[2], counted[2];
        if (pipe(ready) != 0 || pipe(done) != 0 || pipe(counted) != 0)
            return report.fail("pipe");
        constexpr uint16_t kVictimPort = 0x2345;
        constexpr int kVictimSockets = 4096;
        const auto victimPort = [](int i) {
            const uint16_t onWire = static_cast<uint16_t>(1 + 8 * i); // as the helper writes it
            return i == 0 ? kVictimPort : static_cast<uint16_t>(onWire >> 8 | onWire << 8);
        };
        const pid_t victim = fork();
        if (victim == 0) {
            const rlimit files{8192, 8192};
            std::vector<int> sockets;
            bool bound = setrlimit(RLIMIT_NOFILE, &files) == 0;
            for (int i = 0; bound && i < kVictimSockets; ++i) {
                const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
                sockaddr_in address{};
                address.sin_family = AF_INET;
                address.sin_port = htons(victimPort(i));
                bound = fd >= 0 && bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
                sockets.push_back(fd);
            }
            const char ok = bound ? 'R' : 'E';
            (void)!write(ready[1], &ok, 1);
            char go = 0;
            (void)!read(done[0], &go, 1);
            int received = 0;
            for (const int fd : sockets) {
                char buffer[2048];
                while (recv(fd, buffer, sizeof buffer, MSG_DONTWAIT) > 0)
                    ++received;
            }
            (void)!write(counted[1], &received, sizeof received);
            _exit(0);
        }
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1 || byte != 'R')
            return report.fail("the victim's ping sockets could not be bound");
        // The helper reads /proc/net/icmp anew after a short while: not the same instant.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));

        if (const std::string problem = startHelperAsTestUser(1); !problem.empty())
            return report.fail(problem);

        // The victim's identifier, as its ping socket's echoes carry it, in a request of our own:
        // refused, as every message is.
        std::string chosen = echoMessage(kEchoRequestV4, 44);
        chosen[4] = static_cast<char>(kVictimPort >> 8);
        chosen[5] = static_cast<char>(kVictimPort & 0xFF);
        const RawEchoAnswer refusedAnswer = ask(echoToLoopback(field('M', chosen)));
        report.check(refusedAnswer.error == EINVAL && refusedAnswer.refusal.find("itself") != std::string::npos,
                     "a chosen echo request was not refused: " + refusedAnswer.refusal);
        // Exchanges the helper numbers itself: answered (the kernel of the namespace replies),
        // each with an identifier of its own, none the victim's.
        (void)watch.take();
        std::set<std::string> identifiers;
        for (int i = 0; i < 40; ++i) {
            const RawEchoAnswer answer = ask(echoToLoopback());
            report.check(answer.error == 0, "exchange " + std::to_string(i) + ": error "
                                                + std::to_string(answer.error) + " " + answer.refusal);
        }
        std::set<std::string> victims; // their identifiers as the wire carries them
        for (int i = 0; i < kVictimSockets; ++i)
            victims.insert({char(victimPort(i) >> 8), char(victimPort(i) & 0xFF)});
        for (const auto &[packet, stamp] : watch.take()) {
            const std::string id = packet.substr(20 + 4, 2);
            identifiers.insert(id);
            report.check(!victims.count(id), "a request carried a victim's identifier");
        }
        report.check(identifiers.size() >= 30, "identifiers not drawn anew: " + std::to_string(identifiers.size()) + " of 40");

        int received = -1;
        (void)!write(done[1], "D", 1);
        if (read(counted[0], &received, sizeof received) != sizeof received)
            return report.fail("the victim did not report");
        waitpid(victim, nullptr, 0);
        report.checkEq(received, 0, "messages the victim's ping sockets received");

        // Each exchange the same pooled socket: TTL 1 asked, then none and 0: the system's default.
        const auto ttlOf = [&watch](const std::string &bytes) {
            (void)watch.take();
            (void)ask(bytes);
            const auto seen = watch.take();
            return seen.empty() ? -1 : int(static_cast<uint8_t>(seen.front().first[8]));
        };
        const std::string ttl1 = echoToLoopback(int32Field('H', 1));
        report.checkEq(ttlOf(ttl1), 1, "TTL of the exchange that asked for 1");
        report.checkEq(ttlOf(echoToLoopback()), 64, "TTL of the next, which asked for none");
        (void)ttlOf(ttl1);
        report.checkEq(ttlOf(echoToLoopback(int32Field('H', 0))), 64, "TTL of one that asked for 0");

        // As fast as it can, exchanges of time-out 0: the wire sees no more than the bucket.
        (void)watch.take();
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
        int asked = 0;
        while (std::chrono::steady_clock::now() < until) {
            (void)requestThroughHelper(exchangeWith(kLoopback, 32, 0), 0);
            ++asked;
        }
        const auto seen = watch.take();
        // The most requests inside any 3 s: the full bucket and three seconds of refill.
        size_t most = 0;
        for (size_t first = 0, last = 0; first < seen.size(); ++first) {
            while (last < seen.size() && seen[last].second - seen[first].second < 3'000'000'000)
                ++last;
            most = std::max(most, last - first);
        }
        std::fprintf(stderr, "asked %d exchanges in 3.5 s; the wire saw %zu requests, at most %zu in 3 s\n",
                     asked, seen.size(), most);
        report.check(most <= 300 + 3 * 300 + 1, "requests in 3 s: " + std::to_string(most));
        // And no fewer than a sweep needs: all that was asked, up to two seconds of the rate (a
        // loaded machine may ask for fewer in its 3.5 s).
        report.check(seen.size() >= std::min<size_t>(size_t(asked), 600),
                     "the bucket let too few through: " + std::to_string(seen.size()) + " of "
                         + std::to_string(asked));
        stillServesAfterAFlood(report);

    }));
}

// Killed, the program takes its helper with it: no orphan keeps the raw sockets.
TEST(ProcessRightsTest, HelperEndsWhenTheProgramIsKilled)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take another user's id with chosen capabilities";
    EXPECT_CHILD_PASSES(runInOwnNetwork([](ChildReport &report) {
        // Orphans come to us, so that the helper's end can be seen here.
        if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0)
            return report.fail("PR_SET_CHILD_SUBREAPER");
        int ready[2];
        if (pipe(ready) != 0)
            return report.fail("pipe");
        const pid_t program = fork();
        if (program == 0) {
            close(ready[0]);
            if (startHelperAsTestUser(3).empty())
                (void)!write(ready[1], "R", 1);
            for (;;)
                pause();
        }
        close(ready[1]);
        char byte = 0;
        if (read(ready[0], &byte, 1) != 1)
            return report.fail("the program did not start its helper");
        std::ifstream children("/proc/" + std::to_string(program) + "/task/" +
                               std::to_string(program) + "/children");
        pid_t helper = 0;
        if (!(children >> helper) || helper <= 0)
            return report.fail("no helper among the program's children");
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
        const auto killed = std::chrono::steady_clock::now();
        const int status = waitForChild(helper, std::chrono::seconds(1));
        // Killed by the parent-death signal, or ended by itself on the pair's hang-up.
        if (status == -1)
            report.fail("the helper outlived the killed program by a second");
        else if (!(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) &&
                 !(WIFEXITED(status) && WEXITSTATUS(status) == 0))
            report.fail("the helper ended by " + describeStatus(status));
        const auto after = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - killed);
        std::fprintf(stderr, "helper gone %lld ms after the program was killed\n",
                    static_cast<long long>(after.count()));
    }));
}

// A set-id start is refused, and the way out goes back to the real ids without any right.
TEST(ProcessRightsTest, SetIdStartIsRefusedWithoutAnyRightLeft)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to take chosen ids";
    EXPECT_CHILD_PASSES(runInChild([](ChildReport &report) {
        report.checkEq(setIdProblem(), std::string(), "problem of a plain start");
        // As a set-user-id root copy started by the test user would be.
        if (setgroups(0, nullptr) != 0 || setresgid(kTestUser, kTestUser, kTestUser) != 0 ||
            setresuid(kTestUser, 0, 0) != 0)
            return report.fail("cannot take the ids of a set-id start");
        const std::string problem = setIdProblem();
        report.check(problem.find("set-user-id or set-group-id") != std::string::npos &&
                         problem.find("setcap cap_net_raw+ep") != std::string::npos,
                     "refusal: " + problem);
        giveUpEveryRight();
        uid_t r = 0, e = 0, s = 0;
        getresuid(&r, &e, &s);
        report.check(r == kTestUser && e == kTestUser && s == kTestUser, "user ids after giving up");
        const Sets now = ownSets();
        report.checkEq(now.effective | now.permitted, uint64_t(0), "capabilities after giving up");
    }));
}

TEST(ProcessRightsTest, RootKeepsItsRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    EXPECT_CHILD_PASSES(runInOwnNetwork([](ChildReport &report) {
        const Sets before = ownSets();
        if (const std::string problem = pingSendStartup(3); !problem.empty())
            report.fail("pingSendStartup: " + problem);
        if (rawEchoHelperRunning())
            report.fail("a helper for root");
        const Sets after = ownSets();
        if (after.effective != before.effective || after.permitted != before.permitted ||
            after.bounding != before.bounding)
            report.fail("root's capabilities changed");
        if (after.noNewPrivs != before.noNewPrivs)
            report.fail("no_new_privs changed for root");
        if (!TICMPBlockSocket::rawSocketAllowed(AF_INET))
            report.fail("root cannot open a raw socket");
    }));
}

} // namespace
