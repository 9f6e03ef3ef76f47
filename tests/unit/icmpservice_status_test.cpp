#include "icmpservice/icmp_service.h"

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
struct BadCall {
    const char *what;
    IcmpHandle handle;
    bool withEvent;
    bool withReplyBuffer;
    uint32_t replySize;
    bool withData;
    int error;
};

const BadCall kBadCalls[] = {
    {"an event (no asynchronous form)", 0, true, true, 4096, true, EOPNOTSUPP},
    {"an invalid handle", kInvalidIcmpHandle, false, true, 4096, true, EINVAL},
    {"a handle beyond any descriptor", IcmpHandle(1) << 40, false, true, 4096, true, EINVAL},
    {"no reply buffer", 0, false, false, 4096, true, EINVAL},
    {"no request data for a non-empty request", 0, false, true, 4096, false, EINVAL},
    {"a reply buffer smaller than one record", 0, false, true, 8, true, ENOBUFS},
    {"a reply buffer of nothing", 0, false, true, 0, true, ENOBUFS},
};

TEST(IcmpServiceTest, BadCallsFailWithAClearError)
{
    const IcmpServiceEntries entries = loadIcmpService();
    ASSERT_NE(entries.IcmpSendEcho2, nullptr);
    ASSERT_NE(entries.Icmp6SendEcho2, nullptr);
    std::vector<uint8_t> reply(4096);
    const char data[] = "7777";
    int event = 0;
    sockaddr_in6 destination6{};
    destination6.sin6_family = AF_INET6;
    destination6.sin6_addr = in6addr_loopback;
    for (const BadCall &c : kBadCalls) {
        SCOPED_TRACE(c.what);
        void *replyBuffer = c.withReplyBuffer ? reply.data() : nullptr;
        const void *requestData = c.withData ? data : nullptr;
        void *eventPointer = c.withEvent ? &event : nullptr;
        errno = 0;
        EXPECT_EQ(entries.IcmpSendEcho2(c.handle, eventPointer, nullptr, nullptr, 0x0100007f,
                                        requestData, 4, nullptr, replyBuffer, c.replySize, 10),
                  0u);
        EXPECT_EQ(errno, c.error);
        errno = 0;
        EXPECT_EQ(entries.Icmp6SendEcho2(c.handle, eventPointer, nullptr, nullptr, nullptr,
                                         &destination6, requestData, 4, nullptr, replyBuffer,
                                         c.replySize, 10),
                  0u);
        EXPECT_EQ(errno, c.error);
    }

    // The IPv6 entry wants an IPv6 destination.
    sockaddr_in6 wrongFamily = destination6;
    wrongFamily.sin6_family = AF_INET;
    for (sockaddr_in6 *destination : {&wrongFamily, static_cast<sockaddr_in6 *>(nullptr)}) {
        errno = 0;
        EXPECT_EQ(entries.Icmp6SendEcho2(0, nullptr, nullptr, nullptr, nullptr, destination, data,
                                         4, nullptr, reply.data(), 4096, 10),
                  0u);
        EXPECT_EQ(errno, EAFNOSUPPORT);
    }
}

} // namespace
