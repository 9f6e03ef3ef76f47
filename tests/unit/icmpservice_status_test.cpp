#include "icmpservice/icmp_service.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <vector>

namespace {

struct StatusCase {
    int family;
    uint8_t type;
    uint8_t code;
    uint32_t status;
};

constexpr StatusCase kStatusCases[] = {
    {AF_INET, 0, 0, 0},      // echo reply
    {AF_INET, 0, 7, 0},      // the code of a reply does not matter
    {AF_INET, 3, 0, 11002},  // network unreachable
    {AF_INET, 3, 1, 11003},  // host unreachable
    {AF_INET, 3, 2, 11004},  // protocol unreachable
    {AF_INET, 3, 9, 11004},  // network prohibited
    {AF_INET, 3, 10, 11004}, // host prohibited
    {AF_INET, 3, 13, 11004}, // communication prohibited
    {AF_INET, 3, 3, 11005},  // port unreachable
    {AF_INET, 3, 4, 11009},  // fragmentation needed
    {AF_INET, 3, 5, 11040},  // source route failed: no number of its own
    {AF_INET, 3, 15, 11040},
    {AF_INET, 3, 255, 11040},
    {AF_INET, 11, 0, 11013}, // time to live exceeded in transit
    {AF_INET, 11, 1, 11014}, // reassembly time exceeded
    {AF_INET, 11, 2, 11050},
    {AF_INET, 12, 0, 11015}, // parameter problem
    {AF_INET, 12, 2, 11015},
    {AF_INET, 8, 0, 11050},  // a request is no answer
    {AF_INET, 5, 0, 11050},  // redirect
    {AF_INET, 129, 0, 11050}, // the IPv6 reply type means nothing here
    {AF_INET6, 129, 0, 0},   // echo reply
    {AF_INET6, 1, 0, 11002}, // no route
    {AF_INET6, 1, 1, 11004}, // administratively prohibited
    {AF_INET6, 1, 5, 11004}, // source address failed policy
    {AF_INET6, 1, 6, 11004}, // reject route
    {AF_INET6, 1, 3, 11003}, // address unreachable
    {AF_INET6, 1, 4, 11005}, // port unreachable
    {AF_INET6, 1, 2, 11040}, // beyond the scope of the source
    {AF_INET6, 1, 7, 11040},
    {AF_INET6, 2, 0, 11009}, // packet too big
    {AF_INET6, 3, 0, 11013}, // hop limit exceeded
    {AF_INET6, 3, 1, 11014}, // reassembly time exceeded
    {AF_INET6, 4, 0, 11015}, // parameter problem
    {AF_INET6, 4, 1, 11015},
    {AF_INET6, 0, 0, 11050}, // the IPv4 reply type means nothing here
    {AF_INET6, 128, 0, 11050},
    {AF_UNIX, 0, 0, 11050},
};

TEST(IcmpStatusTest, OneNumberPerTypeAndCode)
{
    for (const StatusCase &c : kStatusCases) {
        SCOPED_TRACE("family " + std::to_string(c.family) + " type " + std::to_string(c.type) +
                     " code " + std::to_string(c.code));
        EXPECT_EQ(icmpStatusOf(c.family, c.type, c.code), c.status);
    }
}

TEST(IcmpServiceTest, NoRightToPingMessageNamesBothWays)
{
    EXPECT_EQ(noRightToPingMessage(),
              "This process may not send ICMP echo requests: the kernel refuses it both ping "
              "sockets and raw sockets. Either allow ping sockets for the user's group, for "
              "example with sysctl -w net.ipv4.ping_group_range=\"0 2147483647\" (the range must "
              "include the user's group), or give the program the raw-socket right with setcap "
              "cap_net_raw+ep Varkesh (or run it as root).");
}

TEST(IcmpServiceTest, ClosingABadHandleFails)
{
    const IcmpServiceEntries entries = loadIcmpService();
    ASSERT_NE(entries.IcmpCloseHandle, nullptr);
    errno = 0;
    EXPECT_FALSE(entries.IcmpCloseHandle(kInvalidIcmpHandle));
    EXPECT_EQ(errno, EBADF);
}

// Calls that are wrong before anything is sent: no socket is needed, so -1 or a harmless
// descriptor serves as handle.
TEST(IcmpServiceTest, BadCallsFailWithAClearError)
{
    const IcmpServiceEntries entries = loadIcmpService();
    ASSERT_NE(entries.IcmpEcho, nullptr);
    IcmpEchoCall loopback;
    loopback.target.AddressV4.sin_family = AF_INET;
    loopback.target.AddressV4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    loopback.data = "7777";
    loopback.timeoutMs = 10;
    const struct {
        const char *what;
        IcmpHandle handle;
        int family;
        int error;
    } cases[] = {
        {"an invalid handle", kInvalidIcmpHandle, AF_INET, EBADF},
        {"a handle beyond any descriptor", IcmpHandle(1) << 40, AF_INET, EBADF},
        {"a target of no family", 0, AF_UNSPEC, EAFNOSUPPORT},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        IcmpEchoCall call = loopback;
        call.target.AddressV4.sin_family = static_cast<sa_family_t>(c.family);
        errno = 0;
        EXPECT_FALSE(entries.IcmpEcho(c.handle, call).answered);
        EXPECT_EQ(errno, c.error);
    }
}

} // namespace
