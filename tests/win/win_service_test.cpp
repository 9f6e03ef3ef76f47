// The echo client over the Windows ICMP service: the records as the service writes them, loading
// iphlpapi.dll, and the real service towards loopback only. The scripted service's cases, the
// same as on Linux, are in tests/shared/pingsend_service_test.cpp.

#include "icmpservice/icmp_service.h"
#include "icmpservice/windows/service_library.h"
#include "pingsend/pingsend.h"
#include "scripted_service.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(IcmpRecords, HaveThePublishedLayout)
{
    EXPECT_EQ(sizeof(IPV6_ADDRESS_EX), 26u);
    EXPECT_EQ(offsetof(ICMPV6_ECHO_REPLY, Status), 28u);
    EXPECT_EQ(sizeof(ICMP_ECHO_REPLY), sizeof(void *) == 8 ? 40u : 28u);
    EXPECT_EQ(AF_INET6, 23); // the family the IPv6 request carries
    // The echo client leaves the options to their initialisers.
    IP_OPTION_INFORMATION options;
    EXPECT_EQ(options.Tos, 0);
    EXPECT_EQ(options.Flags, 0);
    EXPECT_EQ(options.OptionsSize, 0);
    EXPECT_EQ(options.OptionsData, nullptr);
}

TEST_F(ScriptedService, UnresolvableHostOpensNoHandle)
{
    TPINGSend ping;
    EXPECT_FALSE(ping.Ping("no such host.invalid"));
    EXPECT_EQ(g_script.opened, 0);
    EXPECT_EQ(g_script.sends + g_script.sends6, 0);
}

TEST(IcmpServiceLoading, FindsEveryEntryOfTheSystemLibrary)
{
    const IcmpServiceEntries entries = loadIcmpService();
    EXPECT_NE(entries.IcmpCreateFile, nullptr);
    EXPECT_NE(entries.IcmpCloseHandle, nullptr);
    EXPECT_NE(entries.IcmpSendEcho2, nullptr);
    EXPECT_NE(entries.Icmp6CreateFile, nullptr);
    EXPECT_NE(entries.Icmp6SendEcho2, nullptr);
}

TEST(IcmpServiceLoading, MissingLibraryLeavesEveryEntryEmpty)
{
    const IcmpServiceEntries entries = loadIcmpServiceFrom(L"no_such_iphlpapi.dll");
    EXPECT_EQ(entries.IcmpCreateFile, nullptr);
    EXPECT_EQ(entries.IcmpSendEcho2, nullptr);
    EXPECT_EQ(entries.Icmp6SendEcho2, nullptr);
    installIcmpService(entries);
    EXPECT_FALSE(IcmpServiceReady);
    EXPECT_FALSE(Icmp6ServiceReady);
    installIcmpService({});
}

// The real service, towards loopback only.
TEST(IcmpServiceLoopback, EchoesFrom127001)
{
    ASSERT_EQ(pingSendStartup(0), "");
    ASSERT_TRUE(IcmpServiceReady);
    TPINGSend ping;
    ASSERT_TRUE(ping.Ping("127.0.0.1"));
    EXPECT_EQ(ping.ReplyError(), IE_NoError);
    EXPECT_EQ(ping.ReplyFrom(), "127.0.0.1");
    EXPECT_GE(ping.PingTime(), 0);
    installIcmpService({});
}

} // namespace
