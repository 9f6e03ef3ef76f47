#pragma once
// A scripted ICMP echo service for the echo client's tests, the same on every platform: it
// answers as told and notes what it was asked. ScriptedService installs it for one test.

#include "icmpservice/icmp_service.h"
#include "pingsend/pingsend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// What the scripted service answers, and what it saw.
struct Script {
    bool createFails = false;
    IcmpULong count = 1;
    IcmpULong status = 0;
    IcmpULong roundTrip = 0;
    std::string from = "127.0.0.1"; // the answering node, IPv4 or IPv6 as the request
    int failure = 0; // the system's error of a failed create or send

    int opened = 0;
    int closed = 0;
    int sends = 0;
    int sends6 = 0;
    bool asyncArgumentsGiven = false;
    std::string request;
    uint8_t ttl = 0;
    IcmpULong timeout = 0;
    IcmpULong replySize = 0;
    IPAddr destination = 0;
    sockaddr_in6 destination6{};
    sockaddr_in6 source6{};
};
extern Script g_script;

// Every entry of the scripted service.
IcmpServiceEntries scriptedService();

class ScriptedService : public testing::Test {
protected:
    void SetUp() override
    {
        g_script = Script();
        installIcmpService(scriptedService());
    }
    void TearDown() override
    {
        EXPECT_EQ(g_script.opened, g_script.closed) << "every service handle is closed";
        installIcmpService({});
    }
};
