// What the process keeps of its capabilities at start-up. Each case runs in a child that takes a
// user id no account has, with the capabilities of the case as a file capability would give them,
// inside a network namespace of its own with only loopback up (its echoes reach nothing else).

#include "pingsend.h"
#include "icmp_block_socket.h"
#include "process_rights.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <grp.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr uint64_t kNetRaw = capabilityBit(CAP_NET_RAW);
constexpr uint64_t kSetPcap = capabilityBit(CAP_SETPCAP);
constexpr uint64_t kDacOverride = capabilityBit(CAP_DAC_OVERRIDE);
constexpr uint64_t kSysAdmin = capabilityBit(CAP_SYS_ADMIN);
constexpr uid_t kTestUser = 3917001; // no account has it; nothing is written as this user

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

// Becomes the test user while keeping the case's capabilities, as exec of a file capability
// would leave them.
std::string becomeTestUser(uint64_t effective, uint64_t permitted, uint64_t inheritable,
                           uint64_t ambient)
{
    if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setgroups(0, nullptr) != 0 ||
        setresgid(kTestUser, kTestUser, kTestUser) != 0 ||
        setresuid(kTestUser, kTestUser, kTestUser) != 0)
        return "cannot become the test user";
    if (!setOwnCapabilities(effective, permitted, inheritable))
        return "capset of the case's sets failed";
    for (int capability = 0; capability < 64; ++capability)
        if ((ambient & capabilityBit(capability)) &&
            prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, capability, 0, 0) != 0)
            return "cannot raise the ambient capability " + std::to_string(capability);
    return {};
}

struct RightsCase {
    const char *what;
    uint64_t effective, permitted, inheritable, ambient;
    size_t rawSocketsToReserve;
    size_t reserved;        // raw sockets the process holds afterwards
    bool boundingLowered;   // only with CAP_SETPCAP
};

constexpr RightsCase kCases[] = {
    {"cap_net_raw+ep, raw path", kNetRaw, kNetRaw, 0, 0, 3, 3, false},
    {"cap_net_raw+ep, ping sockets serve IPv4", kNetRaw, kNetRaw, 0, 0, 0, 0, false},
    {"cap_net_raw+p only, raised for the reserve", 0, kNetRaw, 0, 0, 3, 3, false},
    {"more rights than needed, raw path", kNetRaw | kSetPcap | kDacOverride | kSysAdmin,
     kNetRaw | kSetPcap | kDacOverride | kSysAdmin, 0, 0, 3, 3, true},
    {"more rights than needed, no raw path", kNetRaw | kSetPcap | kDacOverride | kSysAdmin,
     kNetRaw | kSetPcap | kDacOverride | kSysAdmin, 0, 0, 0, 0, true},
    {"inheritable and ambient rights", kNetRaw | kDacOverride, kNetRaw | kDacOverride,
     kNetRaw | kDacOverride, kDacOverride, 3, 3, false},
    {"no rights at all", 0, 0, 0, 0, 3, 0, false},
};

// Every case ends with no capability at all; the raw sockets it needs were opened before.
TEST(ProcessRightsTest, GivesUpEveryRightAfterOpeningTheRawSockets)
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
            const std::string problem = limitCapabilities(c.rawSocketsToReserve);
            if (!problem.empty())
                report.fail("limitCapabilities: " + problem);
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

            // The right itself is gone: a new raw socket is refused.
            if (const int fd = socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); fd >= 0) {
                close(fd);
                report.fail("a new raw socket still opens");
            }
            if (TICMPBlockSocket::rawSocketAllowed(AF_INET) != (c.reserved > 0))
                report.fail("rawSocketAllowed disagrees with the reserve");
            // The reserved sockets echo to loopback with TTL, filter, send and receive, one
            // exchange each; the next one, and any IPv6 one, is refused as the kernel would.
            for (size_t i = 0; i < c.reserved; ++i) {
                TPINGSend pinger;
                pinger.Timeout = 2000;
                if (!pinger.Ping("127.0.0.1") || pinger.ReplyError() != IE_NoError)
                    report.fail("echo " + std::to_string(i + 1) + " on a reserved socket: " +
                                pinger.ReplyErrorDesc() + ", errno " +
                                std::to_string(pinger.Sock().LastError()));
            }
            for (const char *target : {"127.0.0.1", "::1"}) {
                TICMPBlockSocket extra;
                extra.SetTarget(target, "0");
                if (extra.LastError() != EPERM)
                    report.fail(std::string("a socket beyond the reserve for ") + target +
                                ": error " + std::to_string(extra.LastError()) + ", expected EPERM");
            }
            if (TICMPBlockSocket::rawSocketAllowed(AF_INET))
                report.fail("rawSocketAllowed with the reserve used up");
        }));
    }
}

TEST(ProcessRightsTest, RootKeepsItsRights)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root";
    EXPECT_CHILD_PASSES(runInOwnNetwork([](ChildReport &report) {
        const Sets before = ownSets();
        if (const std::string problem = limitCapabilities(3); !problem.empty())
            report.fail("limitCapabilities: " + problem);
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
