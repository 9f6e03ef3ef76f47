// The echo client over a scripted echo service, on every platform: defaults, the status table,
// what the request carries, the replies of both families, and the reset outcome. Nothing here
// touches the network.

#include "scripted_service.h"

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <arpa/inet.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

Script g_script;

namespace {

// The handle the scripted service hands out.
const IcmpHandle kScriptedHandle = reinterpret_cast<IcmpHandle>(intptr_t{7});

// Leaves `error` where the platform keeps the system's error of the last failed service call.
void setServiceError(int error)
{
#if defined(_WIN32)
    SetLastError(DWORD(error));
#else
    errno = error;
#endif
}

// Opens the handle for both families, since scriptedService() puts it in both create entries. A
// refused creation sets the system error and returns before the counter, so `opened` counts only
// handles really handed out.
IcmpHandle ICMP_SERVICE_API scriptedCreate()
{
    if (g_script.createFails) {
        setServiceError(g_script.failure);
        return kInvalidIcmpHandle;
    }
    ++g_script.opened;
    return kScriptedHandle;
}

// Closes handles of either family. Clearing the error here makes the order in the client matter:
// if it read the system error only after closing, it would find 0 and
// FailedEchoKeepsTheSystemError would fail.
IcmpBool ICMP_SERVICE_API scriptedClose(IcmpHandle handle)
{
    EXPECT_EQ(handle, kScriptedHandle);
    ++g_script.closed;
    setServiceError(0); // a close may leave the error as it likes: the caller has read it by now
    return true;
}

// Keeps what both send functions have in common. The request bytes are copied, so a test can still
// compare them after the client's own buffer is gone.
void recordRequest(void *event, void *apcRoutine, void *apcContext, const void *data,
                   uint16_t size, IP_OPTION_INFORMATION *options, IcmpULong replySize,
                   IcmpULong timeout)
{
    // True as soon as one of the three pointers is set; a plain waiting call leaves them all null.
    g_script.asyncArgumentsGiven = event || apcRoutine || apcContext;
    g_script.request.assign(static_cast<const char *>(data), size);
    // Missing options are recorded as a TTL of 0, which matches neither the default 128 nor the 5
    // that the tests expect, so a request sent without options is noticed.
    g_script.ttl = options ? options->Ttl : 0;
    g_script.replySize = replySize;
    g_script.timeout = timeout;
}

// Answers an IPv4 echo from the script. With a count of 0 it leaves the reply buffer untouched,
// sets the scripted error and returns 0; otherwise it writes a single reply record and returns the
// count.
IcmpULong ICMP_SERVICE_API scriptedSend(IcmpHandle, void *event, void *apcRoutine,
                                        void *apcContext, IPAddr destination, const void *data,
                                        uint16_t size, IP_OPTION_INFORMATION *options,
                                        void *replyBuffer, IcmpULong replySize, IcmpULong timeout)
{
    ++g_script.sends;
    recordRequest(event, apcRoutine, apcContext, data, size, options, replySize, timeout);
    g_script.destination = destination;
    if (g_script.count == 0) {
        setServiceError(g_script.failure);
        return 0;
    }
    // The record is filled in a zeroed local and then copied as bytes, so the fields that the
    // script does not cover are zero and the buffer's alignment does not matter.
    ICMP_ECHO_REPLY reply{};
    inet_pton(AF_INET, g_script.from.c_str(), &reply.Address);
    reply.Status = g_script.status;
    reply.RoundTripTime = g_script.roundTrip;
    std::memcpy(replyBuffer, &reply, sizeof reply);
    return g_script.count;
}

// Where the service's IPv6 reply keeps its fields, as published: written byte by byte, so that
// the echo client's own declaration of the record is checked too.
constexpr size_t kEcho6AddressOffset = 6; // after the port (2 bytes) and the flow information (4)
// The address ends at 6 + 16 = 22 and a 4-byte scope follows up to 26; the status is aligned to 4
// bytes and so starts at 28.
constexpr size_t kEcho6StatusOffset = 28;
constexpr size_t kEcho6RoundTripOffset = 32;
constexpr size_t kEcho6ReplySize = 36;

// The IPv6 counterpart of scriptedSend, with the same rule for a count of 0. Both socket addresses
// are copied into the script, because the pointers belong to the caller and the tests look at them
// after the call.
IcmpULong ICMP_SERVICE_API scriptedSend6(IcmpHandle, void *event, void *apcRoutine,
                                         void *apcContext, sockaddr_in6 *source,
                                         sockaddr_in6 *destination, const void *data,
                                         uint16_t size, IP_OPTION_INFORMATION *options,
                                         void *replyBuffer, IcmpULong replySize,
                                         IcmpULong timeout)
{
    ++g_script.sends6;
    recordRequest(event, apcRoutine, apcContext, data, size, options, replySize, timeout);
    g_script.source6 = *source;
    g_script.destination6 = *destination;
    if (g_script.count == 0) {
        setServiceError(g_script.failure);
        return 0;
    }
    auto *bytes = static_cast<unsigned char *>(replyBuffer);
    // Clears the whole 36-byte record first, so that the port, flow information, scope and padding
    // do not keep whatever the caller's buffer held.
    std::memset(bytes, 0, kEcho6ReplySize);
    in6_addr address{};
    inet_pton(AF_INET6, g_script.from.c_str(), &address);
    std::memcpy(bytes + kEcho6AddressOffset, &address, sizeof address);
    // Held in 32-bit variables so that the 4-byte copies take the whole value, whatever width or
    // byte order the script's own fields have on the platform.
    const uint32_t status = g_script.status, roundTrip = g_script.roundTrip;
    std::memcpy(bytes + kEcho6StatusOffset, &status, 4);
    std::memcpy(bytes + kEcho6RoundTripOffset, &roundTrip, 4);
    return g_script.count;
}

// The state after a Ping that got no answer. It differs from a new object, which has a time of 0,
// IE_NoError and an empty description, so these checks also prove that Ping ran its reset.
void expectResetOutcome(const TPINGSend &pinger)
{
    EXPECT_EQ(pinger.PingTime(), -1);
    EXPECT_EQ(pinger.ReplyFrom(), "");
    EXPECT_EQ(pinger.ReplyType(), 0);
    EXPECT_EQ(pinger.ReplyCode(), 0);
    EXPECT_EQ(pinger.ReplyError(), IE_Other);
    EXPECT_EQ(pinger.ReplyErrorDesc(), "Unknown error");
}

} // namespace

// One create function serves both families, and the table has a single close entry that they
// share. The client must therefore close an IPv6 handle through the same entry as an IPv4 one.
IcmpServiceEntries scriptedService()
{
    return {.IcmpCreateFile = scriptedCreate, .IcmpCloseHandle = scriptedClose,
            .IcmpSendEcho2 = scriptedSend, .Icmp6CreateFile = scriptedCreate,
            .Icmp6SendEcho2 = scriptedSend6};
}

TEST(TPINGSendObject, NewObjectDefaults)
{
    TPINGSend pinger;
    EXPECT_EQ(pinger.PacketSize, 32);
    EXPECT_EQ(pinger.TTL, 128);
    EXPECT_EQ(pinger.Timeout, 5000);
    EXPECT_EQ(pinger.IPInterface, "0.0.0.0");
    EXPECT_EQ(pinger.PingTime(), 0);
    EXPECT_EQ(pinger.ReplyError(), IE_NoError);
    EXPECT_EQ(pinger.ReplyErrorDesc(), "");
    EXPECT_EQ(pinger.ReplyFrom(), "");
    EXPECT_EQ(pinger.ReplyType(), 0);
    EXPECT_EQ(pinger.ReplyCode(), 0);
    EXPECT_EQ(pinger.FSequence, 0);
    EXPECT_TRUE(pinger.Sock().PreferIP4);
}

// A family is ready only when its create and send entries and the shared close entry are all
// present. Removing the close therefore switches off both families, while removing one send leaves
// the other family ready.
TEST(TPINGSendObject, ServiceFlagsFollowTheEntries)
{
    struct Case {
        const char *what;
        IcmpServiceEntries entries;
        bool ready4, ready6;
    };
    IcmpServiceEntries noClose = scriptedService();
    noClose.IcmpCloseHandle = nullptr;
    IcmpServiceEntries onlyV4 = scriptedService();
    onlyV4.Icmp6CreateFile = nullptr;
    onlyV4.Icmp6SendEcho2 = nullptr;
    IcmpServiceEntries onlyV6 = scriptedService();
    onlyV6.IcmpCreateFile = nullptr;
    onlyV6.IcmpSendEcho2 = nullptr;
    IcmpServiceEntries noSend4 = scriptedService();
    noSend4.IcmpSendEcho2 = nullptr;
    IcmpServiceEntries noCreate6 = scriptedService();
    noCreate6.Icmp6CreateFile = nullptr;
    const Case cases[] = {
        {"all entries", scriptedService(), true, true},
        {"none", {}, false, false},
        {"no close: neither family", noClose, false, false},
        {"IPv4 only", onlyV4, true, false},
        {"IPv6 only (closing with the IPv4 entry)", onlyV6, false, true},
        {"IPv4 send missing", noSend4, false, true},
        {"IPv6 create missing", noCreate6, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each installation replaces the one before, so the flags must also fall back: the row
        // without entries follows the one where both were true.
        installIcmpService(c.entries);
        EXPECT_EQ(IcmpServiceReady, c.ready4);
        EXPECT_EQ(Icmp6ServiceReady, c.ready6);
    }
    // The entries and flags outlive this test, so the table is emptied again at the end.
    installIcmpService({});
}

TEST_F(ScriptedService, StatusTable)
{
    struct Case {
        uint32_t status;
        TICMPError expected;
        const char *text;
    };
    const Case cases[] = {
        {0, IE_NoError, ""},
        {11000, IE_NoError, ""},
        {11002, IE_UnreachRoute, "No route to destination"},
        {11003, IE_UnreachAddr, "Address unreachable"},
        {11004, IE_UnreachAdmin, "Administratively prohibited"},
        {11005, IE_UnreachPort, "Port unreachable"},
        {11013, IE_TTLExceed, "TTL Exceeded"},
        {11001, IE_Other, "Unknown error"},
        {11009, IE_Other, "Unknown error"},
        {11010, IE_Other, "Unknown error"}, // the service's own time-out status
        {11014, IE_Other, "Unknown error"},
        {11040, IE_Other, "Unknown error"},
        {0xFFFFFFFF, IE_Other, "Unknown error"},
    };
    // One object takes all the rows, so each status has to overwrite the error and text left by
    // the previous one, as when 11001 follows the \"TTL Exceeded\" of 11013.
    TPINGSend pinger;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        pinger.MapServiceStatus(c.status);
        EXPECT_EQ(pinger.ReplyError(), c.expected);
        EXPECT_EQ(pinger.ReplyErrorDesc(), c.text);
    }
}

// A round trip of 0 ms is a valid measurement and must stay apart from -1, which stands for no
// result. The test changes nothing in the script and so relies on its initial answer.
TEST_F(ScriptedService, ReplyMeasuredAtZeroIsZero)
{
    TPINGSend pinger;
    EXPECT_TRUE(pinger.Ping("127.0.0.1"));
    EXPECT_EQ(pinger.PingTime(), 0);
    EXPECT_EQ(pinger.ReplyFrom(), "127.0.0.1");
    EXPECT_EQ(pinger.ReplyError(), IE_NoError);
    EXPECT_EQ(pinger.ReplyErrorDesc(), "");
    // The service path leaves type and code alone.
    EXPECT_EQ(pinger.ReplyType(), 0);
    EXPECT_EQ(pinger.ReplyCode(), 0);
    EXPECT_EQ(PingTimeOf("127.0.0.1"), 0);
}

// One echo answered with each status, over either family: the outcome, the answering node and
// the time as the service reports them; PingTimeOf counts only a success.
struct EchoCase {
    const char *host;
    // The node that answers, which may differ from the host, as when a router reports an expired
    // TTL.
    const char *from;
    IcmpULong status;
    TICMPError expected;
    const char *description;
    IcmpULong roundTrip;
    // Equals roundTrip for a success and is -1 for other statuses, even though PingTime still
    // gives the measured time: the row with 11013 after 17 ms expects 17 from PingTime and -1
    // here.
    int32_t pingTimeOf;
};

// GoogleTest finds this function through the namespace of EchoCase and uses it to describe a
// failing row, instead of dumping the struct's bytes.
void PrintTo(const EchoCase &c, std::ostream *os)
{
    *os << c.host << " answered by " << c.from << " with status " << c.status << " after "
        << c.roundTrip << " ms";
}

class EchoOutcome : public ScriptedService, public testing::WithParamInterface<EchoCase> {};

// Ping returns true for error statuses too: it tells that an answer came, while ReplyError tells
// what the answer was.
TEST_P(EchoOutcome, AsTheServiceReports)
{
    const EchoCase &c = GetParam();
    g_script.status = c.status;
    g_script.from = c.from;
    g_script.roundTrip = c.roundTrip;
    TPINGSend pinger;
    EXPECT_TRUE(pinger.Ping(c.host));
    EXPECT_EQ(pinger.ReplyFrom(), c.from);
    EXPECT_EQ(pinger.ReplyError(), c.expected);
    EXPECT_EQ(pinger.ReplyErrorDesc(), c.description);
    EXPECT_EQ(pinger.PingTime(), int32_t(c.roundTrip));
    // PingTimeOf sends an echo of its own, so the destination checked below is the one recorded
    // from this later call.
    EXPECT_EQ(PingTimeOf(c.host), c.pingTimeOf);
    // The request went to the host, over its own family.
    in6_addr host6{};
    if (inet_pton(AF_INET6, c.host, &host6) == 1) {
        EXPECT_EQ(g_script.destination6.sin6_family, AF_INET6);
        EXPECT_EQ(std::memcmp(&g_script.destination6.sin6_addr, &host6, sizeof host6), 0);
    } else {
        IPAddr host4 = 0;
        ASSERT_EQ(inet_pton(AF_INET, c.host, &host4), 1);
        EXPECT_EQ(g_script.destination, host4);
    }
}

INSTANTIATE_TEST_SUITE_P(
    ByStatus, EchoOutcome,
    testing::Values(
        EchoCase{"127.0.0.1", "192.168.1.7", 0, IE_NoError, "", 3, 3},
        EchoCase{"127.0.0.1", "127.0.0.1", 11000, IE_NoError, "", 3, 3},
        EchoCase{"10.0.0.1", "10.0.0.1", 11002, IE_UnreachRoute, "No route to destination", 3, -1},
        EchoCase{"10.0.0.1", "10.0.0.1", 11003, IE_UnreachAddr, "Address unreachable", 3, -1},
        EchoCase{"127.0.0.1", "10.1.2.3", 11004, IE_UnreachAdmin, "Administratively prohibited", 3, -1},
        EchoCase{"10.0.0.1", "10.0.0.1", 11005, IE_UnreachPort, "Port unreachable", 3, -1},
        EchoCase{"127.0.0.1", "127.0.0.1", 11010, IE_Other, "Unknown error", 3, -1},
        // Time to live expired at a router: the router answers.
        EchoCase{"127.0.0.1", "10.0.0.1", 11013, IE_TTLExceed, "TTL Exceeded", 17, -1},
        EchoCase{"10.0.0.1", "10.0.0.1", 11050, IE_Other, "Unknown error", 3, -1},
        EchoCase{"::1", "::1", 0, IE_NoError, "", 3, 3},
        EchoCase{"2001:db8::9", "2001:db8::9", 11003, IE_UnreachAddr, "Address unreachable", 12, -1},
        EchoCase{"::1", "::1", 11004, IE_UnreachAdmin, "Administratively prohibited", 3, -1},
        EchoCase{"::1", "fe80::1", 11013, IE_TTLExceed, "TTL Exceeded", 3, -1},
        EchoCase{"::1", "::1", 12345, IE_Other, "Unknown error", 3, -1}),
    [](const testing::TestParamInfo<EchoCase> &param) {
        // Yields names such as IPv6Status11013. GoogleTest requires unique names made of letters,
        // digits and underscores, so the host with its dots or colons is left out, and a second
        // row with the same family and status would clash.
        return std::string(std::strchr(param.param.host, ':') ? "IPv6" : "IPv4") + "Status" +
               std::to_string(param.param.status);
    });

TEST_F(ScriptedService, NoReplyLeavesTheResetOutcome)
{
    g_script.count = 0;
    for (const char *host : {"127.0.0.1", "::1"}) {
        SCOPED_TRACE(host);
        TPINGSend pinger;
        EXPECT_FALSE(pinger.Ping(host));
        expectResetOutcome(pinger);
        EXPECT_EQ(PingTimeOf(host), -1);
    }
    // Two for each family: one from Ping and one from PingTimeOf.
    EXPECT_EQ(g_script.sends, 2);
    EXPECT_EQ(g_script.sends6, 2);
}

TEST_F(ScriptedService, HandleThatCannotBeOpened)
{
    g_script.createFails = true;
    TPINGSend pinger;
    EXPECT_FALSE(pinger.Ping("127.0.0.1"));
    expectResetOutcome(pinger);
    EXPECT_EQ(g_script.sends, 0);
    // No handle was handed out, so there is nothing to close, and a close call here would pass on
    // the invalid handle.
    EXPECT_EQ(g_script.closed, 0);
}

// A failed service call keeps the system's error, as the raw path's socket keeps its own, so
// that a sweep of silent hosts can be explained; the next Ping starts without it. Waiting out
// the time-out is no failure to explain.
TEST_F(ScriptedService, FailedEchoKeepsTheSystemError)
{
    struct Case {
        const char *what;
        const char *host;
        bool createFails;
        int failure;
        // Set where the failure is the service's time-out, for which the client must report 0
        // instead of the error code.
        bool timedOut;
    };
    const Case cases[] = {
        {"no reply over IPv4 in time", "127.0.0.1", false, kIcmpServiceTimedOut, true},
        {"no reply over IPv6 in time", "::1", false, kIcmpServiceTimedOut, true},
        {"unreachable network over IPv6", "::1", false, ENETUNREACH, false},
        {"unreachable network over IPv4", "127.0.0.1", false, ENETUNREACH, false},
        {"no handle", "127.0.0.1", true, EACCES, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh script for each row drops the count of 1 and the round trip of 7 that the
        // previous row ended with.
        g_script = Script();
        g_script.count = 0;
        g_script.createFails = c.createFails;
        g_script.failure = c.failure;
        TPINGSend pinger;
        EXPECT_FALSE(pinger.Ping(c.host));
        expectResetOutcome(pinger);
        EXPECT_EQ(pinger.failureError(), c.timedOut ? 0 : c.failure);
        // pingResultOf makes its own exchange, so it has to run while the script still fails.
        const TPingResult result = pingResultOf(c.host);
        EXPECT_EQ(result.time, -1);
        EXPECT_EQ(result.failure, c.timedOut ? 0 : c.failure);
        // From here the service answers again, and the same object must drop the error it kept
        // from the failed Ping.
        g_script.count = 1;
        g_script.createFails = false;
        EXPECT_TRUE(pinger.Ping(c.host));
        EXPECT_EQ(pinger.failureError(), 0);
        g_script.roundTrip = 7;
        const TPingResult answered = pingResultOf(c.host);
        EXPECT_EQ(answered.time, 7);
        EXPECT_EQ(answered.failure, 0);
    }
}

// The request is 12 bytes longer than PacketSize, so the default of 32 gives 44. The second Ping
// shows that nothing carries over on a reused object: the bytes are the same, and each call opens
// and closes a handle of its own.
TEST_F(ScriptedService, DefaultRequest)
{
    TPINGSend pinger;
    ASSERT_TRUE(pinger.Ping("127.0.0.1"));
    // 44 bytes of "7".
    EXPECT_EQ(g_script.request, std::string(44, '7'));
    ASSERT_TRUE(pinger.Ping("127.0.0.1"));
    EXPECT_EQ(g_script.request, std::string(44, '7'));
    EXPECT_EQ(g_script.ttl, 128);
    EXPECT_EQ(g_script.timeout, 5000u);
    EXPECT_EQ(g_script.replySize, 4096u);
    EXPECT_FALSE(g_script.asyncArgumentsGiven);
    EXPECT_EQ(g_script.destination, htonl(0x7F000001));
    EXPECT_EQ(g_script.opened, 2);
    EXPECT_EQ(g_script.closed, 2);
    // Only the raw path numbers its requests.
    EXPECT_EQ(pinger.FSequence, 0);
}

TEST_F(ScriptedService, SettingsReachTheRequest)
{
    TPINGSend pinger;
    pinger.PacketSize = 0;
    pinger.TTL = 5;
    pinger.Timeout = 700;
    ASSERT_TRUE(pinger.Ping("::1"));
    // 0 + 12 bytes. The size is asserted because substr(8) throws on a request shorter than 8
    // bytes.
    ASSERT_EQ(g_script.request.size(), 12u);
    EXPECT_EQ(g_script.request.substr(8), std::string(4, '7'));
    EXPECT_EQ(g_script.ttl, 5);
    EXPECT_EQ(g_script.timeout, 700u);
    EXPECT_EQ(g_script.replySize, 4096u);
    EXPECT_EQ(g_script.destination6.sin6_family, AF_INET6);
    EXPECT_TRUE(IN6_IS_ADDR_LOOPBACK(&g_script.destination6.sin6_addr));
    const sockaddr_in6 zero{};
    // The source is left entirely zero, its family included, so the client names no sending
    // address.
    EXPECT_EQ(std::memcmp(&g_script.source6, &zero, sizeof zero), 0);

    pinger.PacketSize = 1001;
    ASSERT_TRUE(pinger.Ping("127.0.0.1"));
    // 1001 + 12 = 1013 bytes; after the first 8 come 1005 filler bytes. The same object has also
    // changed from IPv6 to IPv4 here.
    ASSERT_EQ(g_script.request.size(), 1013u);
    EXPECT_EQ(g_script.request.substr(8), std::string(1005, '7'));
}

TEST_F(ScriptedService, SecondPingResetsEveryField)
{
    g_script.status = 11013;
    g_script.from = "10.0.0.1";
    g_script.roundTrip = 3;
    TPINGSend pinger;
    // The first Ping has to leave values unlike the reset ones (an address, 3 ms, TTL exceeded),
    // or the check after the second Ping would prove nothing.
    ASSERT_TRUE(pinger.Ping("127.0.0.1"));
    ASSERT_EQ(pinger.ReplyFrom(), "10.0.0.1");

    g_script.count = 0;
    EXPECT_FALSE(pinger.Ping("127.0.0.1"));
    expectResetOutcome(pinger);
}

// Settings out of range must be refused before a handle is opened. The limits apply to PacketSize
// itself and not just to the total: -1 and -12 would still give totals of 11 and 0 bytes, and
// adding 12 to INT32_MAX would overflow.
TEST_F(ScriptedService, RefusedSettingsSendNothing)
{
    struct Case {
        const char *what;
        int32_t packetSize;
        int32_t timeout;
    };
    const Case cases[] = {
        {"PacketSize -1", -1, 5000},
        {"PacketSize -12", -12, 5000},
        {"PacketSize lowest", INT32_MIN, 5000},
        {"PacketSize beyond one request", TPINGSend::kMaxPacketSize + 1, 5000},
        {"PacketSize highest", INT32_MAX, 5000},
        {"Timeout -1", 32, -1},
        {"Timeout lowest", 32, INT32_MIN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TPINGSend pinger;
        pinger.PacketSize = c.packetSize;
        pinger.Timeout = c.timeout;
        const auto began = std::chrono::steady_clock::now();
        EXPECT_FALSE(pinger.Ping("127.0.0.1"));
        // Three seconds is below the 5000 ms time-out used in the PacketSize rows, so a refusal
        // that first waited out the time-out would fail here.
        EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(3));
        expectResetOutcome(pinger);
    }
    // The counters run over all rows, so a single handle or request from any of them would show.
    EXPECT_EQ(g_script.opened, 0);
    EXPECT_EQ(g_script.sends + g_script.sends6, 0);
}

// The upper edge of the range: kMaxPacketSize plus the 12 extra bytes makes 65535, the largest
// length that the service's 16-bit size argument can hold. One byte more would wrap to 0, which is
// why the test above expects that setting to be refused.
TEST_F(ScriptedService, LargestRequestGoesOut)
{
    TPINGSend pinger;
    pinger.PacketSize = TPINGSend::kMaxPacketSize;
    ASSERT_TRUE(pinger.Ping("127.0.0.1"));
    EXPECT_EQ(g_script.request.size(), 65535u);
}
